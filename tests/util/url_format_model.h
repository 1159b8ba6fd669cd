// An independent model of URL formatting, written apart from the library
// with std::string operations and snprintf: the same allowed set, limits and
// rewrite table. The unit tests and the fuzz target compare against it.
#ifndef TOVIAD_TEST_URL_FORMAT_MODEL_H
#define TOVIAD_TEST_URL_FORMAT_MODEL_H

#include <cstdio>
#include <cstring>
#include <string>

#include "ad_settings.h"
#include "ad_url.h"

namespace url_model {

inline bool allowed(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!*'();:@&=+$,/?%#[].-", c) != nullptr;
}

// Trim, prefix rules in order (only on a text longer than the prefix), one
// pass of entity decoding, then percent-encoding. Sets *accepted and gives
// the result, or "" for a refused text.
inline std::string format(const std::string& src, bool* accepted) {
  *accepted = false;
  const char* ws = " \t\r\n";
  const size_t first = src.find_first_not_of(ws);
  std::string s =
      first == std::string::npos ? "" : src.substr(first, src.find_last_not_of(ws) - first + 1);
  if (s.size() > AD_FORMAT_URL_MAX_SOURCE) return "";
  struct Rule {
    std::string from, to;
  };
  const Rule rules[] = {AD_SETTING_PREFIX_RULES};
  for (const Rule& r : rules) {
    if (s.size() <= r.from.size()) break;
    if (s.compare(0, r.from.size(), r.from) == 0) s = r.to + s.substr(r.from.size());
  }
  std::string decoded;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 5, "&amp;") == 0) {
      decoded += '&';
      i += 5;
    } else if (s.compare(i, 4, "&lt;") == 0) {
      decoded += '<';
      i += 4;
    } else if (s.compare(i, 4, "&gt;") == 0) {
      decoded += '>';
      i += 4;
    } else {
      decoded += s[i++];
    }
  }
  std::string out;
  for (unsigned char c : decoded) {
    if (allowed(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  if (out.size() >= AD_FORMAT_URL_DST_SIZE) return "";
  *accepted = true;
  return out;
}

}  // namespace url_model

#endif
