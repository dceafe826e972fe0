#include "db/driver_log.h"

#include <cstring>

namespace gk::db {
namespace {

int log_filters = 0;  // alive; the outermost sets the handler and restores the default

extern "C" void end_sessions_filter(mongoc_log_level_t level, const char* domain,
                                    const char* message, void* data) {
  if (is_end_sessions_warning(level, message)) return;
  mongoc_log_default_handler(level, domain, message, data);
}

}  // namespace

bool is_end_sessions_warning(mongoc_log_level_t level, const char* message) {
  // "Couldn't send \"endSessions\": ..." in the driver's words.
  return level == MONGOC_LOG_LEVEL_WARNING && message &&
         std::strncmp(message, "Couldn't send \"endSessions\"", 27) == 0;
}

DriverLogFilter::DriverLogFilter() {
  if (log_filters++ == 0) mongoc_log_set_handler(end_sessions_filter, nullptr);
}

DriverLogFilter::~DriverLogFilter() {
  if (--log_filters == 0) mongoc_log_set_handler(mongoc_log_default_handler, nullptr);
}

}  // namespace gk::db
