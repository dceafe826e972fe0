#pragma once
// Opening a path beneath a folder with no symbolic link in any component:
// for names that come from outside (a database), which must neither leave
// the folder nor be led elsewhere by a link someone planted.

#include <sys/types.h>

#include <string>

#include "common/unique_fd.h"

namespace gk {

// Opens relative beneath the folder dir with flags (O_NOFOLLOW is implied).
// The kernel's openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where it
// has it, else a walk component by component with O_NOFOLLOW. An absolute
// path, a ".." component or a link gives no descriptor and err EXDEV or
// ELOOP; other failures their errno.
UniqueFd open_beneath(int dir, const std::string& relative, int flags, mode_t mode, int& err);

// Text for err from open_beneath, naming why a name was refused.
const char* beneath_reason(int err);

}  // namespace gk
