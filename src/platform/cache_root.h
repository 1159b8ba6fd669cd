// The cache root of this process.
#ifndef TOVIAD_PLATFORM_CACHE_ROOT_H
#define TOVIAD_PLATFORM_CACHE_ROOT_H

#include <cstddef>

namespace toviad {
namespace platform {

// Largest cache root taken from the environment, without its terminator.
constexpr size_t kMaxCacheRootLen = 511;

// Picks the cache root: value (the environment's setting, may be null) when
// it is non-empty and fits, with one trailing '/' removed unless the value
// is "/" alone; else fallback. Writes it into out (kMaxCacheRootLen + 1
// bytes) and returns out.
const char* choose_cache_root(const char* value, const char* fallback, char* out);

}  // namespace platform
}  // namespace toviad

#endif
