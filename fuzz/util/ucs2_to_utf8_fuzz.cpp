// UCS-2 -> UTF-8: any units, any out size. The out block is exactly the given
// size; the bytes written must decode back to the leading units.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ad_encoding.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int out_size = 1 + data[0] % 200;
  ++data;
  --size;
  const size_t count = size / 2;
  uint16_t* units = static_cast<uint16_t*>(std::malloc((count + 1) * sizeof(uint16_t)));
  std::memcpy(units, data, count * sizeof(uint16_t));
  units[count] = 0;
  size_t unit_len = 0;
  while (units[unit_len] != 0) ++unit_len;

  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(out_size)));
  const int written = ad_ucs2_to_utf8_string(out, out_size, units);
  CHECK(written >= 1 && written <= out_size);
  CHECK(out[written - 1] == '\0');
  CHECK(std::strlen(out) == static_cast<size_t>(written - 1));

  // Decode what was written and compare it with the leading units.
  std::vector<uint16_t> back(static_cast<size_t>(written), 0xFFFF);
  const int back_bytes = ad_utf8_to_ucs2_string(back.data(), written, out);
  const size_t chars = static_cast<size_t>(back_bytes / 2 - 1);
  CHECK(chars <= unit_len);
  CHECK(std::memcmp(back.data(), units, chars * sizeof(uint16_t)) == 0);
  // Stopping early is only allowed when the next character did not fit.
  if (chars < unit_len) {
    const unsigned u = units[chars];
    const int need = u <= 0x7F ? 1 : (u <= 0x7FF ? 2 : 3);
    CHECK(written - 1 + need >= out_size);
  }
  std::free(out);
  std::free(units);
  return 0;
}
