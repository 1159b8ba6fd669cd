// URL-part and number helpers on any text: file name and extension must
// point inside the text and end before its NUL; trimming of a span that has
// no NUL after it must stay inside the span.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ad_util.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

namespace {
bool trim_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Span without a terminator: exactly size bytes on the heap.
  char* span = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(span, data, size);
  const char* p = span;
  int len = static_cast<int>(size);
  ad_string_trim_left_right(&p, &len);
  CHECK(len >= 0 && p >= span && p + len <= span + size);
  if (len > 0) {
    CHECK(!trim_space(p[0]) && !trim_space(p[len - 1]));
    for (const char* q = span; q < p; ++q) CHECK(trim_space(*q));
    for (const char* q = p + len; q < span + size; ++q) CHECK(trim_space(*q));
  } else {
    CHECK(p == span);
    for (size_t i = 0; i < size; ++i) CHECK(trim_space(span[i]));
  }
  std::free(span);

  char* text = static_cast<char*>(std::malloc(size + 1));
  if (size != 0) std::memcpy(text, data, size);
  text[size] = '\0';
  const size_t text_len = std::strlen(text);
  const char* path_end = std::strchr(text, '?');
  if (path_end == nullptr) path_end = text + text_len;

  int name_len = -1;
  const char* name = ad_get_filename_from_url_filepathname(text, &name_len);
  if (name != nullptr) {
    CHECK(name > text && name <= path_end);
    CHECK(name[-1] == '/' || name[-1] == '\\');
    CHECK(name_len >= 0 && name + name_len <= text + text_len);
  } else {
    CHECK(name_len == -1);
  }
  int ext_len = -1;
  const char* ext = ad_get_ext_from_url_filepathname(text, &ext_len);
  if (ext != nullptr) {
    CHECK(ext >= text && ext < path_end && *ext == '.');
    CHECK(ext_len >= 1 && ext + ext_len <= text + text_len);
  } else {
    CHECK(ext_len == -1);
  }
  (void)ad_atoi(text);
  (void)ad_atol(text);
  ad_strlwr(text);
  CHECK(std::strlen(text) == text_len);
  std::free(text);
  return 0;
}
