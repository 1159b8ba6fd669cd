// Base64 against a bit-by-bit reference encoder, with exact and too-small
// buffers; MD5 fed in pieces (split where the input says) against one shot.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ad_encoding.h"
#include "../../tests/util/base64_model.h"
#include "util/ad_md5.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

namespace {

std::string reference_base64(const uint8_t* in, size_t n) { return base64_model::encode(in, n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int n = static_cast<int>(size);
  const int need = applib_base64_encode_len(n);
  CHECK(need == static_cast<int>(4 * ((size + 2) / 3)));
  // Exactly the room needed, on the heap, so a write past it is caught.
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(need) + 1));
  int length = need;
  CHECK(ad_Base64Encode(data == nullptr ? reinterpret_cast<const uint8_t*>("") : data, n, out, &length) == 1);
  CHECK(length == need);
  CHECK(std::string(out, static_cast<size_t>(length)) == reference_base64(data, size));
  if (need > 0) {
    std::memset(out, 0x55, static_cast<size_t>(need));
    length = need - 1;
    CHECK(ad_Base64Encode(data, n, out, &length) == 0);
    CHECK(length == need - 1 && static_cast<unsigned char>(out[0]) == 0x55);
  }
  std::free(out);

  char one_shot[33];
  ad_get_md5(data, n, one_shot);
  toviad::Md5 md5;
  size_t pos = 0;
  // Piece sizes come from the input's own bytes.
  for (size_t i = 0; pos < size; ++i) {
    const size_t piece = std::min<size_t>(size - pos, data[i % size] + 1u);
    md5.update(data + pos, piece);
    pos += piece;
  }
  unsigned char digest[16];
  md5.finish(digest);
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    CHECK(one_shot[2 * i] == hex[digest[i] >> 4]);
    CHECK(one_shot[2 * i + 1] == hex[digest[i] & 15]);
  }
  CHECK(one_shot[32] == '\0');
  return 0;
}
