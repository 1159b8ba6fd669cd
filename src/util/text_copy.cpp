// Kept apart from the allocator's own file: its allocation is then a call
// into ad_calloc like every other caller's, so a build that puts another
// allocator in its place (the linker's --wrap) sees these copies too.
#include "util/text_copy.h"

#include <cstring>

#include "ad_util.h"

namespace toviad {
namespace util {

char* copy_text(const char* text, size_t len) {
  char* copy = static_cast<char*>(ad_calloc(static_cast<int>(len + 1)));
  if (copy != nullptr && len > 0) std::memcpy(copy, text, len);
  return copy;
}

char* copy_text(const char* text) {
  return text == nullptr ? nullptr : copy_text(text, std::strlen(text));
}

}  // namespace util
}  // namespace toviad
