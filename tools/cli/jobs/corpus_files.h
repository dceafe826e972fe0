#pragma once
// Corpus files as the commands name them: numbered files under a prefix, the
// way the jobs form their names, or an explicit list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/cli.h"
#include "vocabulary/word_count.h"

namespace gk::cli {

// The first byte tells an item's kind: a letter for a token item, '<' for a
// document marker, '[' for a block marker (the vocabulary step's rule).
using vocab::starts_token_item;

// prefix + number + ".txt", as the jobs name corpus file number m.
std::string corpus_file_name(std::string_view prefix, std::int32_t number);

// The single-corpus job's file m: prefix + "bow.txt" first, then prefix + m + ".txt".
std::string single_corpus_file_name(std::string_view prefix, std::int32_t number);

// The files a command reads: its FILE operands, or the numbered files
// prefix0.txt to prefix(count - 1).txt, which are named only as they are
// reached (a count far past the files there are costs nothing).
struct CorpusInputs {
  std::vector<std::string> files;  // the operands; empty for numbered files
  std::string prefix;
  std::int32_t count = 0;
  bool numbered() const { return files.empty(); }
};

// FILE operands, or --corpus-prefix with --file-count. The command declares
// both options.
CorpusInputs corpus_inputs(const Args& args);

// Sum of the sizes of the files; a Failure naming the first that is missing,
// unless missing files are to count as empty (a job will name them itself).
enum class Missing { fails, counts_empty };
std::uint64_t total_size(const std::vector<std::string>& paths, Missing missing = Missing::fails);

// The same for the numbered files prefix0.txt, ..., each named only when
// reached: the sum stops at the first missing file, which is a Failure
// unless missing files count as empty.
std::uint64_t numbered_size(std::string_view prefix, std::int32_t count, Missing missing = Missing::fails);

}  // namespace gk::cli
