// The library's log: one line per event, by level, to Android's log (tag
// "toviad") on Android and to stderr elsewhere. Lines below the current
// level (warn by default) are not formatted at all. A line holds at most
// kMaxLineBytes bytes of text; a longer one is cut at a UTF-8 character
// boundary and ends in "...". Line breaks inside the text become spaces.
// No line may hold a device identifier, phone number or location of a
// request.
#ifndef TOVIAD_UTIL_AD_LOG_H
#define TOVIAD_UTIL_AD_LOG_H

#include <cstddef>

namespace toviad {
namespace log {

enum Level { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3 };

constexpr std::size_t kMaxLineBytes = 511;

// True when lines of this level are written.
bool enabled(Level level);
// Writes one line when the level is enabled.
void write(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace log
}  // namespace toviad

#define AD_LOGE(...) ::toviad::log::write(::toviad::log::kError, __VA_ARGS__)
#define AD_LOGW(...) ::toviad::log::write(::toviad::log::kWarn, __VA_ARGS__)
#define AD_LOGI(...) ::toviad::log::write(::toviad::log::kInfo, __VA_ARGS__)
#define AD_LOGD(...) ::toviad::log::write(::toviad::log::kDebug, __VA_ARGS__)

#endif
