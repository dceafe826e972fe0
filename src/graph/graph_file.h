#pragma once
// Writer of graph files, the line form shared by the graph and context jobs:
//   row,<START>,word,count,word,count,...,<END>\n
// The file goes through the output policy (common/output_policy.h): written
// beside its path and renamed over it on commit, so a job that fails never
// leaves a half-written or emptied graph file.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/output_policy.h"

namespace gk::graph {

class GraphFileWriter {
 public:
  // Creates the temporary file; false with error() naming path and reason.
  bool open(const std::string& path) { return file_.open(path); }

  void begin_line(std::string_view row_word) {
    file_.out().write(row_word);
    file_.out().write(",<START>,");
  }
  void neighbour(std::string_view word, int32_t count) {
    OutputFile& out = file_.out();
    out.write(word);
    out.put(',');
    out.write_int(count);
    out.put(',');
  }
  void end_line() { file_.out().write("<END>\n"); }

  // Completes the file and puts it in place; false with error() on failure,
  // in which case the earlier file at path is left as it was.
  bool commit() { return file_.commit(); }
  // Drops the temporary file (also done by the destructor unless committed).
  void discard() { file_.discard(); }
  const std::string& error() const { return file_.error(); }

 private:
  output::BufferedReplacedFile file_;
};

}  // namespace gk::graph
