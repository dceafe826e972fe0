#pragma once
// Writer of numbered corpus files: token items, document and block markers,
// roll-over to the next numbered file after the file's 10,000,001st token.
//
// Every file is opened through the output policy's in-place form: links only
// as its rule allows, and a lock held for the writer from before the file is
// emptied until it is closed, so a second writer fails and touches nothing.
// The first file's lock is held on until the writer closes its last file:
// a second job on the same corpus fails on that file for as long as the
// first one writes any of its files, not only while it writes the first.
// The kernel is handed whole items only, and a write that a full disk or a
// file size limit stops short is cut back to the last whole item. A job
// killed inside a write may still leave part of an item (the kernel ends a
// write early for a fatal signal); an append cuts it, and readers do not
// count it.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/output_file.h"
#include "common/unique_fd.h"
#include "text/token_pipeline.h"

namespace gk::extract {

inline constexpr int64_t kTokenCap = 10'000'000;

class CorpusWriter {
 public:
  enum class Mode { write, append };

  // Opens prefix + file_number + ".txt"; token counting starts at start_count.
  bool open(std::string prefix, int32_t file_number, int32_t start_count, Mode mode);
  // Opens the start file (text/corpus_names.h) in write mode, number 0,
  // count 0, and heads it
  // and every roll-over file with the test item.
  bool open_start_file(std::string prefix);

  void doc_marker(int32_t doc_id) { marker("<doc_id=", doc_id, ">,"); }
  void block_marker(int32_t block_id) { marker("[block_id=", block_id, "],"); }
  void legacy_block_marker(int32_t vorn_id) { marker("[vorn_id=", vorn_id, "],"); }

  // One token item; rolls over when the count passes the cap. False once any
  // write or open has failed.
  bool token(std::string_view token) {
    file_.write_whole(token, ',');
    return counted();
  }
  // token(t.view()) when keep is true, else nothing, without a branch on
  // keep (the caller's keep is often unpredictable).
  bool token_if(const text::CleanToken& token, bool keep) {
    file_.write_whole_short_if(token.bytes, token.size, ',', keep);
    count_ += keep;
    if (count_ > kTokenCap) [[unlikely]] {
      // Only a kept token rolls over: a start count above the cap waits for one.
      if (keep) roll_over();
    }
    return ok();
  }

  // The token items of a text of `bytes` bytes, put straight into the
  // buffer by put_token_if from the pointer returned and counted by
  // text_written(): room for all the items the text can give (at most
  // bytes + 1 bytes, bytes / 2 + 1 tokens), when they come before the next
  // roll-over. nullptr when they may not (then token_if, one at a time).
  char* room_for_text(std::size_t bytes) {
    if (kTokenCap - count_ < static_cast<int64_t>(bytes / 2 + 1)) return nullptr;
    return file_.reserve(bytes + 1);
  }
  static char* put_token_if(char* out, const text::CleanToken& token, bool keep) {
    return OutputFile::put_short_if(out, token.bytes, token.size, ',', keep);
  }
  void text_written(const char* end, int64_t tokens) {
    file_.commit(end);
    count_ += tokens;
  }

  bool close() {
    const bool closed = file_.close();
    hold_.reset();
    return closed && error_.empty();
  }
  bool ok() const { return file_.ok() && error_.empty(); }
  // "path: reason" of the first failure.
  const std::string& error() const { return error_.empty() ? file_.error() : error_; }
  // Bytes cut from the end of an appended file that an earlier writer left
  // inside an item (0 when it ended at a comma), for the job to report.
  std::int64_t repaired_bytes() const { return repaired_; }
  const std::string& path() const { return file_.path(); }
  int32_t token_count() const { return static_cast<int32_t>(count_); }
  int32_t file_number() const { return number_; }
  // The files opened since open() or open_start_file() (made, emptied or
  // added to): files_opened() of them, numbered from first_number() on (the
  // start file counts as number 0).
  int64_t files_opened() const { return files_opened_; }
  int32_t first_number() const { return first_number_; }
  int32_t last_number() const { return last_number_; }


 private:
  void marker(std::string_view head, int32_t value, std::string_view tail) {
    char text[48];
    std::memcpy(text, head.data(), head.size());
    char* end = std::to_chars(text + head.size(), text + sizeof text, value).ptr;
    std::memcpy(end, tail.data(), tail.size());
    file_.write_whole(std::string_view(text, static_cast<std::size_t>(end - text) + tail.size()));
  }
  // Counts a token item just written.
  bool counted() {
    if (++count_ > kTokenCap) roll_over();
    return ok();
  }
  void write_test_item() { file_.write_whole("test,"); }
  bool open_file(const std::string& path, bool append);
  void roll_over();

  OutputFile file_;
  UniqueFd hold_;      // the first file, locked until the writer is closed
  std::string error_;  // a refusal of the output policy
  std::int64_t repaired_ = 0;
  std::string prefix_;
  int32_t number_ = 0;
  int32_t first_number_ = 0, last_number_ = 0;
  int64_t files_opened_ = 0;
  int64_t count_ = 0;  // wide: a start count near INT32_MAX must not overflow
  bool heads_with_test_item_ = false;  // the single-corpus job's files
};

}  // namespace gk::extract
