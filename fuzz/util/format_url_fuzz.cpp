// URL formatting on any text: the result fits the documented destination
// size, holds only allowed bytes, is refused only past the limits, and equals
// what an independent std::string model of the same steps gives; the two
// in-place steps never lengthen their text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ad_settings.h"
#include "ad_timer.h"
#include "ad_url.h"
#include "../../tests/util/url_format_model.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

namespace {

using url_model::allowed;
bool white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ad_set_global_mem(ad_global_mem_create());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (size != 0) std::memcpy(text, data, size);
  text[size] = '\0';
  const size_t len = std::strlen(text);

  char* dst = static_cast<char*>(std::malloc(AD_FORMAT_URL_DST_SIZE));
  const int ret = ad_format_url(text, dst);
  size_t first = 0, last = len;
  while (first < len && white(text[first])) ++first;
  while (last > first && white(text[last - 1])) --last;
  const size_t trimmed = last - first;
  bool accepted = false;
  const std::string want = url_model::format(text, &accepted);
  CHECK(ret == (accepted ? 1 : 0));
  CHECK(strnlen(dst, AD_FORMAT_URL_DST_SIZE) == want.size() && want == dst);
  if (ret == 1) {
    const size_t out_len = strnlen(dst, AD_FORMAT_URL_DST_SIZE);
    CHECK(out_len < AD_FORMAT_URL_DST_SIZE);
    CHECK(trimmed <= AD_FORMAT_URL_MAX_SOURCE);
    for (size_t i = 0; i < out_len; ++i) CHECK(allowed(static_cast<unsigned char>(dst[i])));
  } else {
    CHECK(ret == 0 && dst[0] == '\0');
    // Nothing short enough to fit even if every byte were encoded is refused.
    CHECK(3 * trimmed >= AD_FORMAT_URL_DST_SIZE);
  }

  ad_format_html_url(text);
  CHECK(std::strlen(text) <= len);
  ad_trans_url(text);
  std::free(dst);
  std::free(text);
  return 0;
}
