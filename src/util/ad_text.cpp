// String, number and byte-order helpers, and the exported hooks that do
// nothing.
#include <cstdint>

#include "ad_util.h"

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Decimal digits from p on, in wrapping 32-bit arithmetic.
int accumulate_digits(const unsigned char* p) {
  // Unsigned, because overflow of a signed int would be undefined. Here "4294967297" wraps to 1,
  // and "4294967295" comes back as -1 after the cast.
  uint32_t value = 0;
  while (is_digit(*p)) {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  return static_cast<int>(value);
}

bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Path part of a URL or path: up to the first '?' or the end.
const char* path_end(const char* text) {
  const char* p = text;
  while (*p != '\0' && *p != '?') ++p;
  return p;
}

// NUL belongs to the set because the scan in ad_get_filename_from_url_filepathname has no other
// bound. A dot, a space and '%' are not stops, so they stay in the name.
bool is_name_stop(unsigned char c) {
  switch (c) {
    case '\0': case '?': case '*': case '<': case '>': case '|': case '&': case ':':
    case '"': case '~': case '`': case '!': case '@': case '#': case '$': case '^':
    case '+': case '=': case ',': case '/': case '\t':
      return true;
    default:
      return false;
  }
}

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c);
}

}  // namespace

extern "C" {

// Works in place and touches only ASCII capitals, whatever the locale; the bytes of multi-byte
// UTF-8 characters pass unchanged.
void ad_strlwr(char* text) {
  if (text == nullptr) return;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
}

// Takes digits from the very first byte: "12ab" gives 12, but " 12" and "-5" give 0. Use ad_atol
// where blanks or a sign may come first.
int ad_atoi(const char* text) {
  if (text == nullptr) return 0;
  return accumulate_digits(reinterpret_cast<const unsigned char*>(text));
}

int ad_atol(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = (*p == '-');
    ++p;
  }
  if (!is_digit(*p)) return 0;
  uint32_t value = static_cast<uint32_t>(accumulate_digits(p));
  // Negating while still unsigned keeps the lowest value in range: "-2147483648" accumulates
  // 0x80000000, and 0 minus that is 0x80000000 again, which is INT32_MIN.
  return static_cast<int>(negative ? 0u - value : value);
}

// INT32_MIN has no positive counterpart in an int and is returned as it is, so the result can
// still be negative.
int ad_labs(int value) {
  if (value < 0 && value != INT32_MIN) return -value;
  return value;
}

uint16_t ad_make_word(const unsigned char* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }

uint16_t ad_make_word_le(const unsigned char* b) { return static_cast<uint16_t>((b[1] << 8) | b[0]); }

uint32_t ad_make_dword(const unsigned char* b) {
  // Each byte is widened before its shift; a plain byte would promote to int, and 0x80 << 24 does
  // not fit there. Bytes 12 34 56 78 (hex) give 0x12345678.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

uint32_t ad_make_dword_le(const unsigned char* b) {
  return (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | uint32_t{b[0]};
}

void ad_make_dword_buf(uint32_t value, unsigned char* out) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

void ad_make_dword_le_buf(uint32_t value, unsigned char* out) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value >> 16);
  out[3] = static_cast<unsigned char>(value >> 24);
}

uint64_t ad_make_dauble_le(void) { return 0; }

// Moves only the caller's pointer and length; the characters are neither changed nor
// NUL-terminated. " ab " with length 4 becomes "ab" with length 2. If everything is blank, the
// length becomes 0 and the pointer stays.
void ad_string_trim_left_right(const char** text, int* len) {
  if (text == nullptr || len == nullptr || *text == nullptr) return;
  const char* s = *text;
  const int n = *len;
  if (n <= 0) {
    *len = 0;
    return;
  }
  int first = 0;
  while (first < n && is_trim_space(s[first])) ++first;
  if (first == n) {
    *len = 0;
    return;
  }
  int last = n - 1;
  while (last > first && is_trim_space(s[last])) --last;
  *text = s + first;
  *len = last - first + 1;
}

// Returns a pointer into text, so the name ends at *out_len, not at a NUL. For "h/a/b.png?x=/y"
// the path stops at '?', the walk back stops after the second '/', and the length is 5. A path
// ending in a separator gives length 0; on nullptr *out_len is left unwritten.
char* ad_get_filename_from_url_filepathname(const char* text, int* out_len) {
  if (text == nullptr) return nullptr;
  const char* end = path_end(text);
  const char* p = end;
  while (p > text && p[-1] != '/' && p[-1] != '\\') --p;
  if (p == text) return nullptr;  // no separator before the end of the path
  int n = 0;
  while (!is_name_stop(static_cast<unsigned char>(p[n]))) ++n;
  if (out_len != nullptr) *out_len = n;
  return const_cast<char*>(p);
}

// The result includes the dot: "a/b.tar.gz?v=1" gives ".gz" with length 3. Searching backwards
// makes the last dot win, and meeting a separator first means no extension, as in "a.b/c".
char* ad_get_ext_from_url_filepathname(const char* text, int* out_len) {
  if (text == nullptr) return nullptr;
  const char* p = path_end(text);
  while (p > text) {
    --p;
    if (*p == '/' || *p == '\\') return nullptr;
    if (*p == '.') {
      int n = 1;
      while (is_alnum(static_cast<unsigned char>(p[n]))) ++n;
      if (out_len != nullptr) *out_len = n;
      return const_cast<char*>(p);
    }
  }
  return nullptr;
}

void ad_log_easy(const char* format, ...) { (void)format; }

// Never stops the program, whatever the condition, so a caller must still test the bound itself,
// as ad_format_url does right after its call.
void ad_assert(int condition, const char* message) {
  (void)condition;
  (void)message;
}

void ad_process_get_xml_type(void) {}
void ad_process_get_login_param(void) {}
void ad_process_get_md5_key(void) {}
void ad_process_format_url(void) {}
void ad_process_get_init_postdata(void) {}
void ad_process_set_ui(void) {}
void ad_init_process_main(void) {}
void ad_do_process_main(void) {}
void ad_do_process_exit(void) {}

}  // extern "C"
