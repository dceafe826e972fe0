/*
 * Opens, commits and discards a graph file in two layers: the buffered output must close cleanly
 * before the file beneath is committed, and failure of either discards both.
 */
#include "graph/graph_file.h"

namespace gk::graph {

bool GraphFileWriter::open(const std::string& path) {
  discard();
  error_.clear();
  if (!file_.open(path)) {
    error_ = file_.error();
    return false;
  }
  out_.attach(file_.fd(), path);
  return true;
}

bool GraphFileWriter::commit() {
  if (!out_.is_open()) return false;
  if (!out_.close()) {
    error_ = out_.error();
  } else if (!file_.commit()) {
    error_ = file_.error();
  } else {
    return true;
  }
  discard();
  return false;
}

void GraphFileWriter::discard() {
  out_.close();
  file_.discard();
}

}  // namespace gk::graph
