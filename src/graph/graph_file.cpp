#include "graph/graph_file.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "common/unique_fd.h"

namespace gk::graph {

bool GraphFileWriter::open(const std::string& path) {
  discard();
  path_ = path;
  error_.clear();
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path_ = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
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
