#pragma once
// Writer of graph files, the line form shared by the graph and context jobs:
//   row,<START>,word,count,word,count,...,<END>\n
// The file goes through the output policy (common/output_policy.h): written
// beside its path and renamed over it on commit, so a job that fails never
// leaves a half-written or emptied graph file.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/output_file.h"
#include "common/output_policy.h"

namespace gk::graph {

class GraphFileWriter {
 public:
  GraphFileWriter() = default;
  GraphFileWriter(const GraphFileWriter&) = delete;
  GraphFileWriter& operator=(const GraphFileWriter&) = delete;
  ~GraphFileWriter() { discard(); }

  // Creates the temporary file; false with error() naming path and reason.
  bool open(const std::string& path);

  void begin_line(std::string_view row_word) {
    out_.write(row_word);
    out_.write(",<START>,");
  }
  void neighbour(std::string_view word, int32_t count) {
    out_.write(word);
    out_.put(',');
    out_.write_int(count);
    out_.put(',');
  }
  void end_line() { out_.write("<END>\n"); }

  // Completes the file and puts it in place; false with error() on failure,
  // in which case the earlier file at path is left as it was.
  bool commit();
  // Drops the temporary file (also done by the destructor unless committed).
  void discard();
  const std::string& error() const { return error_; }

 private:
  OutputFile out_;
  output::ReplacedFile file_;
  std::string error_;
};

}  // namespace gk::graph
