/*
 * Turns a command's operands and options into the corpus file names it reads, and adds up the
 * sizes of those files. A CorpusInputs holds either explicit names or a prefix and a count;
 * total_size serves the first form and numbered_size the second, forming each name only as it gets
 * there.
 */
#include "jobs/corpus_files.h"

#include <sys/stat.h>

#include <optional>

#include "common/unique_fd.h"
#include "text/corpus_names.h"

namespace gk::cli {

std::string corpus_file_name(std::string_view prefix, std::int32_t number) {
  return text::numbered_corpus_file(prefix, number);
}

std::string single_corpus_file_name(std::string_view prefix, std::int32_t number) {
  return number == 0 ? text::start_corpus_file(prefix) : corpus_file_name(prefix, number);
}

CorpusInputs corpus_inputs(const Args& args) {
  const auto& files = args.operands();
  // Either option alone selects the numbered form, so FILE operands next to a lone --file-count
  // are refused too.
  bool by_prefix = args.has("corpus-prefix") || args.has("file-count");
  if (!files.empty() && by_prefix)
    throw UsageError("give corpus files or --corpus-prefix with --file-count, not both");
  if (!files.empty()) return {files, "", 0};
  if (!by_prefix) throw UsageError("missing corpus files: FILE... or --corpus-prefix PREFIX --file-count N");
  return {{}, std::string(args.text("corpus-prefix")), args.int32("file-count", 1, INT32_MAX)};
}

namespace {

// The size of the file at path, or nullopt when it is missing and missing
// files count as empty; a Failure naming it otherwise.
std::optional<std::uint64_t> file_size(const std::string& path, Missing missing) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.st_size);
  if (missing == Missing::counts_empty) return std::nullopt;
  throw Failure(system_error_text(path));
}

}  // namespace

std::uint64_t total_size(const std::vector<std::string>& paths, Missing missing) {
  std::uint64_t total = 0;
  // A missing file that counts as empty adds 0 and the sum goes on: sizes 10, missing, 5 give 15,
  // where numbered_size would stop at 10.
  for (const auto& p : paths) total += file_size(p, missing).value_or(0);
  return total;
}

std::uint64_t numbered_size(std::string_view prefix, std::int32_t count, Missing missing) {
  std::uint64_t total = 0;
  for (std::int32_t m = 0; m < count; ++m) {
    const std::optional<std::uint64_t> size = file_size(corpus_file_name(prefix, m), missing);
    if (!size) break;  // the job stops at the missing file too
    total += *size;
  }
  return total;
}

}  // namespace gk::cli
