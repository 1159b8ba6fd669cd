// The keep sets are built at compile time, so they are usable from the
// first static constructor on and cost no start-up work.
#include "util/percent_encode.h"

#include <cstring>

namespace toviad {
namespace util {

namespace {

constexpr PercentKeepSet whole_url_set() {
  PercentKeepSet set{};
  for (int c = 'A'; c <= 'Z'; ++c) set.keep[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) set.keep[c] = true;
  for (int c = '0'; c <= '9'; ++c) set.keep[c] = true;
  const char extra[] = "!*'();:@&=+$,/?%#[].-";
  for (const char* p = extra; *p != '\0'; ++p) set.keep[static_cast<unsigned char>(*p)] = true;
  return set;
}

constexpr PercentKeepSet query_value_set() {
  PercentKeepSet set{};
  for (int c = 0x21; c <= 0x7e; ++c) set.keep[c] = c != '&' && c != '#';
  return set;
}

}  // namespace

constexpr PercentKeepSet kWholeUrlKeeps = whole_url_set();
constexpr PercentKeepSet kQueryValueKeeps = query_value_set();

size_t percent_encode(const char* in, const PercentKeepSet& keep, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* o = out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p != 0; ++p) {
    if (keep.keep[*p]) {
      *o++ = static_cast<char>(*p);
    } else {
      o[0] = '%';
      o[1] = kHex[*p >> 4];
      o[2] = kHex[*p & 0x0F];
      o += 3;
    }
  }
  *o = '\0';
  return static_cast<size_t>(o - out);
}

void append_percent_encoded(std::string* out, const char* in, const PercentKeepSet& keep) {
  const size_t at = out->size();
  out->resize(at + 3 * std::strlen(in) + 1);  // room for the terminator percent_encode writes
  out->resize(at + percent_encode(in, keep, &(*out)[at]));
}

}  // namespace util
}  // namespace toviad
