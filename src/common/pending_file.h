#pragma once
// A file written beside its target and renamed over it once complete, so that
// a writer that fails leaves the target as it was and nothing half-written.

#include <cerrno>
#include <string>

namespace gk {

class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() { discard(); }

  // Creates the new file through open(path), which returns 0 or an errno and
  // must create the file exclusively: on EEXIST another name is tried, so a
  // stale or foreign file is never reused. The name is the target's own with
  // a suffix, in the target's folder, cut to fit wherever the target's name
  // fits. Returns 0 or the errno of the failure (ENAMETOOLONG at once for a
  // target name that cannot exist, rather than at the rename).
  template <class Open>
  int create(const std::string& target, Open&& open) {
    discard();
    if (!target_name_fits(target)) return ENAMETOOLONG;
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      temp_ = temporary_name(target);
      err = open(temp_);
    }
    if (err != 0) {
      temp_.clear();
      return err;
    }
    target_ = target;
    return 0;
  }

  // Renames the file over the target: 0, or the errno after which the file
  // is discarded.
  int commit();
  // Removes the file unless it was committed.
  void discard();

 private:
  static bool target_name_fits(const std::string& target);
  static std::string temporary_name(const std::string& target);

  std::string target_, temp_;
};

}  // namespace gk
