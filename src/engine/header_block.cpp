// The header lines that every request of the ad engine carries.
#include <cstring>

#include "ad_engine.h"
#include "engine/header_block.h"

namespace {

// Keeps one fixed block of header lines, which send_get sends before a caller's extra lines and
// ad_http_fill_header copies out.
constexpr char kHeaderBlock[] =
    "User-Agent: NokiaN73-1/4.0736.3.2.1 Series60/3.0 Profile/MIDP-2.0 Configuration/CLDC-1.1\r\n"
    "Accept: */*\r\n"
    "Accept-Encoding: deflate,identity, *;q=0\r\n"
    "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";

// send_get passes the constant as the length, so an edit to the block must change both.
static_assert(sizeof(kHeaderBlock) - 1 == AD_HTTP_HEADER_BLOCK_LEN, "the block is 209 bytes");

}  // namespace

namespace toviad {
namespace engine {

int32_t send_get(AdHttpReq req, AdHttpResultCb callback, const std::string& extra) {
  req.method = AD_HTTP_METHOD_GET;
  if (extra.empty()) {
    req.header = kHeaderBlock;
    req.header_len = AD_HTTP_HEADER_BLOCK_LEN;
    return ToviAd_SendHttpRequest(&req, nullptr, callback);
  }
  const std::string header = kHeaderBlock + extra;
  // Points into the local string, so it is valid only until this function returns.
  req.header = header.c_str();
  req.header_len = static_cast<int32_t>(header.size());
  return ToviAd_SendHttpRequest(&req, nullptr, callback);
}

}  // namespace engine
}  // namespace toviad

extern "C" void ad_http_fill_header(char* buffer) {
  if (buffer == nullptr) return;
  // Copies the ending NUL too: buffer needs 209 + 1 = 210 bytes.
  std::memcpy(buffer, kHeaderBlock, sizeof(kHeaderBlock));
}
