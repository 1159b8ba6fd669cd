// UTF-8 -> UCS-2: any bytes, any maximum. The text is copied to a heap block
// of exactly its length plus the NUL, and the out array has exactly max + 1
// units, so any read past the NUL or write past the array is caught. The
// units must match an independent decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ad_encoding.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    uint16_t one[2] = {7, 7};
    CHECK(ad_utf8_to_ucs2_string(one, 1, "") == 2 && one[0] == 0);
    return 0;
  }
  const int max = 1 + data[0] % 64;
  ++data;
  --size;
  char* text = static_cast<char*>(std::malloc(size + 1));
  std::memcpy(text, data, size);
  text[size] = '\0';
  const size_t text_len = std::strlen(text);

  std::vector<uint16_t> out(static_cast<size_t>(max) + 1, 0xFFFF);
  const int written = ad_utf8_to_ucs2_string(out.data(), max, text);
  CHECK(written >= 2 && written % 2 == 0);
  const int chars = written / 2 - 1;
  CHECK(chars <= max);
  CHECK(static_cast<size_t>(chars) <= text_len);
  CHECK(out[chars] == 0);
  // Fewer characters than allowed only when the text ran out.
  if (chars < max) {
    size_t consumed = 0;
    for (int i = 0; i < chars; ++i) {
      const unsigned char lead = static_cast<unsigned char>(text[consumed]);
      consumed += lead < 0x80 ? 1 : (lead <= 0xDF ? 2 : 3);
    }
    CHECK(consumed <= text_len);
    const unsigned char lead = static_cast<unsigned char>(text[consumed]);
    const size_t need = lead < 0x80 ? 1 : (lead <= 0xDF ? 2 : 3);
    CHECK(consumed == text_len || consumed + need > text_len);
  }
  // Every unit equals the one an independent decoder of the same rules gives
  // (payload bits taken with XOR, continuations unchecked, 16 bits kept).
  std::vector<uint16_t> want;
  for (size_t i = 0; i < text_len && want.size() < static_cast<size_t>(max);) {
    const uint32_t b0 = static_cast<unsigned char>(text[i]);
    const size_t n = b0 < 0x80 ? 1 : (b0 < 0xE0 ? 2 : 3);
    if (i + n > text_len) break;
    uint32_t u = b0;
    // OR, not addition: a malformed continuation's payload overlaps the
    // lead's bits.
    if (n == 2) u = ((b0 & 0x1F) * 64) | (static_cast<unsigned char>(text[i + 1]) ^ 0x80);
    if (n == 3) {
      u = (b0 * 4096) | (static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1]) ^ 0x80) * 64);
      u |= static_cast<unsigned char>(text[i + 2]) ^ 0x80;
    }
    want.push_back(static_cast<uint16_t>(u % 65536));
    i += n;
  }
  CHECK(want.size() == static_cast<size_t>(chars));
  for (size_t i = 0; i < want.size(); ++i) CHECK(out[i] == want[i]);
  std::free(text);
  return 0;
}
