#pragma once
// Writer of graph files, the line form shared by the graph and context jobs:
//   row,<START>,word,count,word,count,...,<END>\n
// The file goes through the output policy (common/output_policy.h): written
// beside its path and renamed over it on commit, so a job that fails never
// leaves a half-written or emptied graph file.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/message.h"
#include "common/output_policy.h"
#include "graph/graph_file_field.h"

namespace gk::graph {

class GraphFileWriter {
 public:
  // Creates the temporary file; false with error() naming path and reason.
  bool open(const std::string& path) {
    path_ = path;
    error_.clear();
    oversized_ = false;
    return file_.open(path);
  }

  void begin_line(std::string_view row_word) {
    put_word(row_word);
    file_.out().write(",<START>,");
  }
  void neighbour(std::string_view word, int32_t count) {
    OutputFile& out = file_.out();
    put_word(word);
    out.put(',');
    out.write_int(count);
    out.put(',');
  }
  void end_line() { file_.out().write("<END>\n"); }

  // Completes the file and puts it in place; false with error() on failure,
  // in which case the earlier file at path is left as it was. A word longer
  // than a field may be is such a failure: no reader would take the file.
  bool commit() {
    if (oversized_) {
      file_.discard();
      error_ = msg::shown_path(path_) + ": a word longer than " + std::to_string(kMaxGraphField >> 20) +
               " MiB cannot be written into a graph file";
      return false;
    }
    return file_.commit();
  }
  // Drops the temporary file (also done by the destructor unless committed).
  void discard() { file_.discard(); }
  const std::string& error() const { return error_.empty() ? file_.error() : error_; }

 private:
  void put_word(std::string_view word) {
    oversized_ |= word.size() > kMaxGraphField;
    file_.out().write(word);
  }

  output::BufferedReplacedFile file_;
  std::string path_, error_;
  bool oversized_ = false;
};

}  // namespace gk::graph
