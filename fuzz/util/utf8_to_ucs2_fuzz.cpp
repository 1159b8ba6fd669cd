// UTF-8 -> UCS-2: any bytes, any maximum. The text is copied to a heap block
// of exactly its length plus the NUL, and the out array has exactly max + 1
// units, so any read past the NUL or write past the array is caught.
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
  std::free(text);
  return 0;
}
