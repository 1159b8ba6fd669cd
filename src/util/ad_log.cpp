// The library's log, written to stderr.
#include "util/ad_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace toviad {
namespace log {

namespace {
std::atomic<int> g_level{kWarn};
}  // namespace

bool enabled(Level level) { return static_cast<int>(level) <= g_level.load(); }

void write(Level level, const char* format, ...) {
  if (!enabled(level)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::fprintf(stderr, "toviad: %s\n", line);
}

}  // namespace log
}  // namespace toviad
