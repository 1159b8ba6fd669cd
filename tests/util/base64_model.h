// An independent Base64 encoder (bit by bit, RFC 4648 alphabet, '='
// padding), written apart from the library; the unit tests and the fuzz
// target compare against it.
#ifndef TOVIAD_TEST_BASE64_MODEL_H
#define TOVIAD_TEST_BASE64_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace base64_model {

inline std::string encode(const uint8_t* in, size_t n) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0;
  uint32_t acc = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | in[i];
    bits += 8;
    while (bits >= 6) {
      out += alphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace base64_model

#endif
