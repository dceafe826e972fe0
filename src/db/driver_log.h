#pragma once
// The driver's log lines while a connection of ours lives. Shared with the
// library's hosts (gk_support): the tool filters its own connections with it.

#include <mongoc/mongoc.h>

namespace gk::db {

// While one lives, the driver's log lines go through a handler that drops
// only its warning that the server has no "endSessions" command (FerretDB,
// for one, has none, and the driver says so at every disconnect: nothing
// about the job) and hands every other line to the driver's default handler.
// When the last one ends, the default handler is back. The driver has one
// handler for the process and no way to ask which is set, so a host's own
// handler is replaced for the length of a job (a host that wants its own
// sets it again after each job). The shared library and a host that links
// this file each count their own filters: a host holds one around its own
// connections only, as the library does around each job's.
class DriverLogFilter {
 public:
  DriverLogFilter();
  ~DriverLogFilter();
  DriverLogFilter(const DriverLogFilter&) = delete;
  DriverLogFilter& operator=(const DriverLogFilter&) = delete;
};

// True for the one driver line that DriverLogFilter drops.
bool is_end_sessions_warning(mongoc_log_level_t level, const char* message);

}  // namespace gk::db
