#include "graph/graph_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "common/unique_fd.h"

namespace gk::graph {

bool GraphFileWriter::open(const std::string& path) {
  discard();
  path_ = path;
  error_.clear();
  // The temporary name is the file's own name with a suffix, cut so that it
  // fits wherever the final name fits; a final name that cannot exist fails
  // here rather than at the rename, after all the work.
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() - base > NAME_MAX) {
    error_ = system_error_text(path, ENAMETOOLONG);
    return false;
  }
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const std::size_t keep = std::min(path.size() - base, NAME_MAX - suffix.size());
    temp_path_ = path.substr(0, base + keep) + suffix;
    // A stale or foreign file of that name is never reused.
    if (out_.open(temp_path_, OutputFile::Mode::create_new)) return true;
    if (out_.error_code() != EEXIST) break;
  }
  error_ = system_error_text(path, out_.error_code());
  temp_path_.clear();
  return false;
}

bool GraphFileWriter::commit() {
  if (temp_path_.empty()) return false;
  if (!out_.close()) {
    error_ = system_error_text(path_, out_.error_code());
    discard();
    return false;
  }
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    error_ = system_error_text(path_);
    discard();
    return false;
  }
  temp_path_.clear();
  return true;
}

void GraphFileWriter::discard() {
  out_.close();
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

}  // namespace gk::graph
