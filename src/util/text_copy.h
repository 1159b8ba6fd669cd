// Heap copies of texts, the one way every layer copies a text it keeps.
#ifndef TOVIAD_UTIL_TEXT_COPY_H
#define TOVIAD_UTIL_TEXT_COPY_H

#include <cstddef>

namespace toviad {
namespace util {

// A copy of the len bytes at text followed by a NUL, in memory from
// ad_calloc that the caller frees with ad_free; null when memory is
// exhausted. len 0 gives the empty text (text is then not read).
char* copy_text(const char* text, size_t len);
// A copy of the NUL-terminated text, as above; null stays null.
char* copy_text(const char* text);

}  // namespace util
}  // namespace toviad

#endif
