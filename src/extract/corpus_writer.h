#pragma once
// Writer of numbered corpus files: token items, document and block markers,
// roll-over to the next numbered file after the file's 10,000,001st token.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/output_file.h"

namespace gk::extract {

inline constexpr int64_t kTokenCap = 10'000'000;

class CorpusWriter {
 public:
  enum class Mode { write, append };

  // Opens prefix + file_number + ".txt"; token counting starts at start_count.
  bool open(std::string prefix, int32_t file_number, int32_t start_count, Mode mode);
  // Opens prefix + "bow.txt" in write mode, number 0, count 0, and heads it
  // and every roll-over file with the test item.
  bool open_start_file(std::string prefix);

  void doc_marker(int32_t doc_id) { marker("<doc_id=", doc_id, ">,"); }
  void block_marker(int32_t block_id) { marker("[block_id=", block_id, "],"); }
  void legacy_block_marker(int32_t vorn_id) { marker("[vorn_id=", vorn_id, "],"); }

  // One token item; rolls over when the count passes the cap. False once any
  // write or open has failed.
  bool token(std::string_view token) {
    file_.write(token);
    file_.put(',');
    if (++count_ > kTokenCap) roll_over();
    return ok();
  }

  bool close() { return file_.close(); }
  bool ok() const { return file_.ok(); }
  // "path: reason" of the first failure.
  const std::string& error() const { return file_.error(); }
  int32_t token_count() const { return static_cast<int32_t>(count_); }
  int32_t file_number() const { return number_; }

  static std::string numbered_path(std::string_view prefix, int32_t number);

 private:
  void marker(std::string_view head, int32_t value, std::string_view tail) {
    file_.write(head);
    file_.write_int(value);
    file_.write(tail);
  }
  void write_test_item() { file_.write("test,"); }
  void roll_over();

  OutputFile file_;
  std::string prefix_;
  int32_t number_ = 0;
  int64_t count_ = 0;  // wide: a start count near INT32_MAX must not overflow
  bool test_heads_ = false;
};

}  // namespace gk::extract
