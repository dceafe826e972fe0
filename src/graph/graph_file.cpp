#include "graph/graph_file.h"

#include "common/unique_fd.h"

namespace gk::graph {

bool GraphFileWriter::open(const std::string& path) {
  discard();
  path_ = path;
  error_.clear();
  const int err = pending_.create(path, [&](const std::string& temp) {
    return out_.open(temp, OutputFile::Mode::create_new) ? 0 : out_.error_code();
  });
  if (err == 0) return true;
  error_ = system_error_text(path, err);
  return false;
}

bool GraphFileWriter::commit() {
  if (!out_.is_open()) return false;
  int err = out_.close() ? pending_.commit() : out_.error_code();
  if (err == 0) return true;
  error_ = system_error_text(path_, err);
  discard();
  return false;
}

void GraphFileWriter::discard() {
  out_.close();
  pending_.discard();
}

}  // namespace gk::graph
