/*
 * Runs the library's exported jobs into chosen failures and successes and checks what
 * graph_korvish_result_text says of each returned value. A table row pairs a job's name with a
 * closure that calls the job and the text expected for its result, or null. One loop runs the rows
 * in order and passes the name and the fresh result to the lookup, so no result number is written
 * into the table. The rows share one temporary folder, whose files decide which jobs can read
 * their input. A second test passes names for which the lookup must return null.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "graph_korvish.h"
#include "support/temp_dir.h"

namespace {

using gk::testing::TempDir;
using gk::testing::write_file;

// Each job run for real into a failure or a success, and what the table says
// of the result it returned: a failure result has a text, anything else
// (a count, success) none. The jobs' own lines are captured away.
TEST(ResultText, EveryFailureResultOfAJobHasItsTextAndNothingElseHasOne) {
  TempDir dir;
  // missing is never created, so a job given it fails on opening its input. prefix is only the
  // start of a path: c_0.txt, written below, is the one file in the folder that begins with it.
  const std::string stop = dir / "stop.txt", missing = dir / "none.txt", prefix = dir / "c_";
  write_file(stop, "the,");
  write_file(dir / "c_0.txt", "river,bank,river,");
  write_file(dir / "vocabulary.txt", "river,bank,");
  // The extraction rows give this URI with a readable stop-word list and again with a missing one.
  // With both faults present the expected text is the list's, so those rows also pin that the
  // list's failure is the one returned.
  const char* bad_uri = "not a uri";
  struct Case {
    // Must name the function that run calls: nothing ties the two together, and a wrong name would
    // look the result up under another job.
    const char* job;
    std::function<int32_t()> run;
    const char* text;  // nullptr: no failure result
  };
  const std::string corpus = dir / "c_0.txt", vocabulary = dir / "vocabulary.txt", graph = dir / "g.txt";
  // These arrays hold raw pointers into corpus and missing, and the closures capture by reference,
  // so the strings must stay alive and unchanged until the loop has ended.
  const char* const files[] = {corpus.c_str()};
  const char* const missing_files[] = {missing.c_str()};
  const Case cases[] = {
      {"text_extract_main_handler",
       [&] { return text_extract_main_handler("d", "c", 0, bad_uri, stop.c_str(), prefix.c_str(), "text", 0, 0); },
       "the URI cannot be parsed"},
      {"text_extract_main_handler",
       [&] { return text_extract_main_handler("d", "c", 0, bad_uri, missing.c_str(), prefix.c_str(), "text", 0, 0); },
       "the stop-word list or a corpus file could not be used"},
      {"text_extract_one_doc_handler",
       [&] { return text_extract_one_doc_handler("d", "c", bad_uri, stop.c_str(), prefix.c_str(), "text"); },
       "the URI cannot be parsed"},
      {"text_extract_one_doc_handler",
       [&] { return text_extract_one_doc_handler("d", "c", bad_uri, missing.c_str(), prefix.c_str(), "text"); },
       "the stop-word list or a corpus file could not be used"},
      {"text_extract_main_handler_old_copy_works",
       [&] {
         return text_extract_main_handler_old_copy_works("d", "c", 0, bad_uri, stop.c_str(), prefix.c_str(), "text",
                                                         0, 0);
       },
       "the URI cannot be parsed"},
      {"text_extract_main_handler_old_copy_works",
       [&] {
         return text_extract_main_handler_old_copy_works("d", "c", 0, bad_uri, missing.c_str(), prefix.c_str(),
                                                         "text", 0, 0);
       },
       "the stop-word list or a corpus file could not be used"},
      {"graph_builder",
       [&] { return graph_builder(nullptr, nullptr, prefix.c_str(), missing.c_str(), 1, 10, 3, 2, 2, graph.c_str()); },
       "an input could not be read or the graph file written"},
      {"graph_builder",
       [&] { return graph_builder(nullptr, nullptr, prefix.c_str(), vocabulary.c_str(), 1, 10, 3, 2, 2, graph.c_str()); },
       nullptr},
      {"graph_builder_old_works",
       [&] {
         // Gets the path of c_0.txt itself, where graph_builder above gets the prefix. The corpus
         // can be read in both, so the missing vocabulary is what fails.
         return graph_builder_old_works(nullptr, nullptr, corpus.c_str(), missing.c_str(), 0, 10, 3, 2, 2,
                                        graph.c_str());
       },
       "an input could not be read or the graph file written"},
      {"bow_context_table_main", [&] { return bow_context_table_main("..", "library", 0, 0); },
       "a refused name, or a file that could not be read or written"},
      {"bulk_image_handler", [&] { return bulk_image_handler("d", "c", bad_uri, "/nonexistent/", 0, 0); },
       "the URI cannot be parsed"},
      {"graph_korvish_vocabulary",
       [&] { return graph_korvish_vocabulary(missing_files, 1, 5, nullptr, nullptr, nullptr, nullptr, nullptr); },
       "a corpus file could not be read or the vocabulary file written"},
      // A count that is another job's failure result (bulk_image_handler's 1)
      // is no failure of this one.
      {"graph_korvish_vocabulary",
       [&] { return graph_korvish_vocabulary(files, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr); }, nullptr},
      {"graph_korvish_vocabulary_numbered",
       [&] {
         // Takes a single string where graph_korvish_vocabulary takes an array of paths. No file
         // in the folder starts with none.txt, so there is nothing to read.
         return graph_korvish_vocabulary_numbered(missing.c_str(), 1, 5, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       "a corpus file could not be read or the vocabulary file written"},
      {"graph_korvish_count_corpus_files",
       [&] { return graph_korvish_count_corpus_files(prefix.c_str(), missing.c_str(), 1, 10, 0, 1, 3, 2, 2); },
       "a corpus file or the vocabulary could not be read"},
      {"graph_korvish_prepare_counts", [&] { return graph_korvish_prepare_counts(6001, 1, 0); },
       "the block is not within the matrix"},
      {"graph_korvish_prepare_counts", [&] { return graph_korvish_prepare_counts(1, 1, 0); }, nullptr},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both captures end before the checks, so that a failed expectation still prints, and before
    // the next row, because googletest allows one capture per stream at a time.
    const int32_t result = c.run();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // EXPECT_STREQ counts a null text as a mismatch, so a result without its text fails the row
    // and does not crash the test.
    const char* text = graph_korvish_result_text(c.job, result);
    if (c.text)
      EXPECT_STREQ(text, c.text) << c.job << " " << result;
    else
      EXPECT_EQ(text, nullptr) << c.job << " " << result << ": " << text;
  }
}

TEST(ResultText, NamesNoJobOutsideTheInterface) {
  // bow_context_table_main returns -1 on failure, so the number alone could have a text; null has
  // to come from the name.
  EXPECT_EQ(graph_korvish_result_text(nullptr, -1), nullptr);
  EXPECT_EQ(graph_korvish_result_text("", -1), nullptr);
  // One letter short of graph_builder: a lookup that compared only the length of the given name
  // would take it for that job.
  EXPECT_EQ(graph_korvish_result_text("graph_builde", -1), nullptr);
  EXPECT_EQ(graph_korvish_result_text("text_clean", -1), nullptr);
}

}  // namespace
