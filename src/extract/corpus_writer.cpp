#include "extract/corpus_writer.h"

namespace gk::extract {

std::string CorpusWriter::numbered_path(std::string_view prefix, int32_t number) {
  std::string path(prefix);
  path += std::to_string(number);
  path += ".txt";
  return path;
}

bool CorpusWriter::open(std::string prefix, int32_t file_number, int32_t start_count, Mode mode) {
  prefix_ = std::move(prefix);
  number_ = file_number;
  count_ = start_count;
  test_heads_ = false;
  return file_.open(numbered_path(prefix_, number_),
                    mode == Mode::append ? OutputFile::Mode::append : OutputFile::Mode::truncate);
}

bool CorpusWriter::open_start_file(std::string prefix) {
  prefix_ = std::move(prefix);
  number_ = 0;
  count_ = 0;
  test_heads_ = true;
  if (!file_.open(prefix_ + "bow.txt", OutputFile::Mode::truncate)) return false;
  write_test_item();
  return true;
}

void CorpusWriter::roll_over() {
  if (!file_.close()) return;
  count_ = 0;
  number_ = static_cast<int32_t>(static_cast<uint32_t>(number_) + 1u);
  // The roll-over file always starts empty, also in append mode.
  if (!file_.open(numbered_path(prefix_, number_), OutputFile::Mode::truncate)) return;
  if (test_heads_) write_test_item();
}

}  // namespace gk::extract
