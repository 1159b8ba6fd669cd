// The header lines that every request of the ad engine carries.
#include <cstring>

#include "ad_engine.h"

namespace {

constexpr char kHeaderBlock[] =
    "User-Agent: NokiaN73-1/4.0736.3.2.1 Series60/3.0 Profile/MIDP-2.0 Configuration/CLDC-1.1\r\n"
    "Accept: */*\r\n"
    "Accept-Encoding: deflate,identity, *;q=0\r\n"
    "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";

static_assert(sizeof(kHeaderBlock) - 1 == AD_HTTP_HEADER_BLOCK_LEN, "the block is 209 bytes");

}  // namespace

extern "C" void ad_http_fill_header(char* buffer) {
  if (buffer == nullptr) return;
  std::memcpy(buffer, kHeaderBlock, sizeof(kHeaderBlock));
}
