#include "extract/corpus_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/output_policy.h"
#include "text/corpus_names.h"

namespace gk::extract {

namespace {

// Where a file cut short by a killed writer ends its last whole item: the
// size up to and including its last comma (0 when it holds none).
off_t last_item_end(int fd, off_t size) {
  char block[4096];
  for (off_t end = size; end > 0;) {
    const off_t start = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
    const ssize_t n = ::pread(fd, block, static_cast<std::size_t>(end - start), start);
    if (n <= 0) return size;  // cannot read it: leave it as it is
    for (ssize_t i = n; i-- > 0;)
      if (block[i] == ',') return start + i + 1;
    end = start;
  }
  return 0;
}

}  // namespace

bool CorpusWriter::open_file(const std::string& path, bool append) {
  error_.clear();
  output::InPlaceFile f;
  if (output::Refusal why = output::open_in_place(
          path, append ? output::InPlaceMode::append : output::InPlaceMode::truncate, f)) {
    // Writes after a failed open are dropped; ok() tells the caller.
    file_.adopt(UniqueFd(), path);
    error_ = output::describe(path, why);
    return false;
  }
  ++files_opened_;
  last_number_ = number_;
  // The first file's lock is kept by a second descriptor of the same open
  // file once the writer has moved on (a lock lasts while any is open).
  if (files_opened_ == 1 && f.regular) {
    const int held = ::fcntl(f.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (held < 0) {  // without it the hold would end at the roll-over
      error_ = msg::file_error(path, errno);
      file_.adopt(UniqueFd(), path);
      return false;
    }
    hold_.reset(held);
  }
  struct stat st;
  if (append && f.regular && ::fstat(f.fd.get(), &st) == 0 && st.st_size > 0) {
    // An earlier writer that was killed may have left half an item; new
    // items must not be glued onto it.
    const off_t end = last_item_end(f.fd.get(), st.st_size);
    if (end < st.st_size && ::ftruncate(f.fd.get(), end) == 0) repaired_ += st.st_size - end;
  }
  file_.adopt(std::move(f.fd), path);
  file_.keep_whole_pieces(',');
  return true;
}

bool CorpusWriter::open(std::string prefix, int32_t file_number, int32_t start_count, Mode mode) {
  prefix_ = std::move(prefix);
  number_ = first_number_ = file_number;
  count_ = start_count;
  heads_with_test_item_ = false;
  repaired_ = 0;
  files_opened_ = 0;
  hold_.reset();
  return open_file(text::numbered_corpus_file(prefix_, number_), mode == Mode::append);
}

bool CorpusWriter::open_start_file(std::string prefix) {
  prefix_ = std::move(prefix);
  number_ = first_number_ = 0;
  count_ = 0;
  heads_with_test_item_ = true;
  repaired_ = 0;
  files_opened_ = 0;
  hold_.reset();
  if (!open_file(text::start_corpus_file(prefix_), false)) return false;
  write_test_item();
  return true;
}

void CorpusWriter::roll_over() {
  if (!file_.close()) return;
  count_ = 0;
  number_ = static_cast<int32_t>(static_cast<uint32_t>(number_) + 1u);
  // The roll-over file always starts empty, also in append mode.
  if (!open_file(text::numbered_corpus_file(prefix_, number_), false)) return;
  if (heads_with_test_item_) write_test_item();
}

}  // namespace gk::extract
