#include "jobs/corpus_files.h"

#include <sys/stat.h>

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
  bool by_prefix = args.has("corpus-prefix") || args.has("file-count");
  if (!files.empty() && by_prefix)
    throw UsageError("give corpus files or --corpus-prefix with --file-count, not both");
  if (!files.empty()) return {files, "", 0};
  if (!by_prefix) throw UsageError("missing corpus files: FILE... or --corpus-prefix PREFIX --file-count N");
  return {{}, std::string(args.text("corpus-prefix")), args.int32("file-count", 1, INT32_MAX)};
}

std::uint64_t total_size(const std::vector<std::string>& paths, Missing missing) {
  std::uint64_t total = 0;
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      if (missing == Missing::counts_empty) continue;
      throw Failure(system_error_text(p));
    }
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

std::uint64_t numbered_size(std::string_view prefix, std::int32_t count, Missing missing) {
  std::uint64_t total = 0;
  for (std::int32_t m = 0; m < count; ++m) {
    const std::string name = corpus_file_name(prefix, m);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
      if (missing == Missing::counts_empty) break;
      throw Failure(system_error_text(name));
    }
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace gk::cli
