/*
 * Puts a finished temporary file in its target's place or removes it, with a non-empty temp_
 * marking one still pending.
 */
#include "common/pending_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unistd.h>

namespace gk {
namespace {

std::size_t name_start(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

bool PendingFile::target_name_fits(const std::string& target) {
  return target.size() - name_start(target) <= NAME_MAX;
}

std::string PendingFile::temporary_name(const std::string& target) {
  // Advances on every call, so a retry after EEXIST gets a different name.
  static unsigned serial = 0;
  const std::size_t base = name_start(target);
  const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  // The suffix is kept whole and the base cut: with NAME_MAX 255, ".tmp-1234-0" leaves 244 bytes.
  const std::size_t keep = std::min(target.size() - base, NAME_MAX - suffix.size());
  return target.substr(0, base + keep) + suffix;
}

int PendingFile::commit() {
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    // Saved first, since the unlink in discard() may overwrite errno.
    const int err = errno;
    discard();
    return err;
  }
  // Otherwise the destructor would try to unlink the old name.
  temp_.clear();
  return 0;
}

void PendingFile::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace gk
