// The library's log. The level is one atomic integer, read before any
// formatting, so a disabled line costs one load. Each line is formatted
// into a buffer on the stack and handed to the sink in one call (one
// __android_log_write, or one fwrite to the unbuffered stderr), so lines
// from threads writing at once do not interleave.
#include "util/ad_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ad_util.h"

#if defined(TOVIAD_LOG_TO_ANDROID)
#include <android/log.h>
#endif

namespace toviad {
namespace log {

namespace {

std::atomic<int> g_level{kWarn};

constexpr char kEllipsis[] = "...";

bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Formats into text[0 .. kMaxLineBytes] (terminated); returns the length.
// A text that does not fit is cut before a character that would not fit
// with the ellipsis, and the ellipsis is added.
std::size_t format_text(char* text, const char* format, va_list args) {
  const int wanted = std::vsnprintf(text, kMaxLineBytes + 1, format, args);
  if (wanted < 0) {
    text[0] = '\0';
    return 0;
  }
  std::size_t len = static_cast<std::size_t>(wanted);
  if (len > kMaxLineBytes) {
    len = kMaxLineBytes - (sizeof(kEllipsis) - 1);
    while (len > 0 && is_continuation_byte(static_cast<unsigned char>(text[len]))) --len;
    std::memcpy(text + len, kEllipsis, sizeof(kEllipsis));
    len += sizeof(kEllipsis) - 1;
  }
  for (std::size_t i = 0; i < len; ++i) {
    if (text[i] == '\n' || text[i] == '\r') text[i] = ' ';
  }
  return len;
}

#if defined(TOVIAD_LOG_TO_ANDROID)
int android_priority(Level level) {
  switch (level) {
    case kError: return ANDROID_LOG_ERROR;
    case kWarn: return ANDROID_LOG_WARN;
    case kInfo: return ANDROID_LOG_INFO;
    case kDebug: return ANDROID_LOG_DEBUG;
  }
  return ANDROID_LOG_DEBUG;
}
#endif

}  // namespace

bool enabled(Level level) { return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed); }

void write(Level level, const char* format, ...) {
  if (!enabled(level)) return;
#if defined(TOVIAD_LOG_TO_ANDROID)
  char text[kMaxLineBytes + 1];
  va_list args;
  va_start(args, format);
  format_text(text, format, args);
  va_end(args);
  __android_log_write(android_priority(level), "toviad", text);
#else
  static constexpr char kPrefix[] = "toviad: ";
  constexpr std::size_t kPrefixLen = sizeof(kPrefix) - 1;
  char line[kPrefixLen + kMaxLineBytes + 2];
  std::memcpy(line, kPrefix, kPrefixLen);
  va_list args;
  va_start(args, format);
  std::size_t len = kPrefixLen + format_text(line + kPrefixLen, format, args);
  va_end(args);
  line[len++] = '\n';
  std::fwrite(line, 1, len, stderr);
#endif
}

}  // namespace log
}  // namespace toviad

void ad_log_set_level(int level) {
  if (level < -1) level = -1;
  if (level > toviad::log::kDebug) level = toviad::log::kDebug;
  toviad::log::g_level.store(level, std::memory_order_relaxed);
}
