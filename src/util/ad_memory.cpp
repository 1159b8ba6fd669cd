// Memory wrappers: the only way the library allocates and releases heap
// memory, and null-tolerant copies.
#include <cstdlib>
#include <cstring>

#include "ad_util.h"

extern "C" {

void* ad_malloc(int size) {
  // A negative size cast to size_t would become a huge request.
  if (size < 0) return nullptr;
  // Zero asks for one byte, so a null result means failure and not an empty request.
  return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

void* ad_calloc(int size) {
  if (size < 0) return nullptr;
  return std::calloc(1, size == 0 ? 1 : static_cast<size_t>(size));
}

void ad_free(void* ptr) { std::free(ptr); }

void* ad_memory_global_malloc(int size) { return ad_malloc(size); }

// Used by ad_global_mem_destroy for the detached block, which must therefore come from this heap;
// null is ignored.
void ad_memory_global_free(void* ptr) { std::free(ptr); }

int ad_memory_init(void) { return 1; }

void ad_memory_uninit(void) {}

// The ranges must not overlap; ad_memmove allows that. dst is returned even when nothing was
// copied.
void* ad_memcpy(void* dst, const void* src, int len) {
  if (dst != nullptr && src != nullptr && len > 0) std::memcpy(dst, src, static_cast<size_t>(len));
  return dst;
}

void* ad_memmove(void* dst, const void* src, int len) {
  if (dst != nullptr && src != nullptr && len > 0) std::memmove(dst, src, static_cast<size_t>(len));
  return dst;
}

void* ad_memset(void* buf, int byte, int len) {
  if (buf != nullptr && len > 0) std::memset(buf, byte, static_cast<size_t>(len));
  return buf;
}

int ad_memcmp(const void* a, const void* b, int len) {
  // Null or empty input also yields 0, the same result as equal bytes.
  if (a == nullptr || b == nullptr || len <= 0) return 0;
  return std::memcmp(a, b, static_cast<size_t>(len));
}

}  // extern "C"
