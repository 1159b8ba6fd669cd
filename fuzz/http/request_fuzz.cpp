// What placement accepts and the request text built from it, on any input:
// a URL is split only when it is sendable; no byte of a sendable URL or
// header block can add a line or end the header block early; the composed
// text has exactly its counted length and one blank line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ad_util.h"
#include "http/http_request.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

using namespace toviad::http;

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: URL, a NUL, then the header block (the rest, exactly its length).
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t url_len = nul != nullptr ? static_cast<size_t>(nul - data) : size;
  char* url = static_cast<char*>(std::malloc(url_len + 1));
  std::memcpy(url, data, url_len);
  url[url_len] = '\0';
  size_t header_len = nul != nullptr ? size - url_len - 1 : 0;
  char* header = static_cast<char*>(std::malloc(header_len == 0 ? 1 : header_len));
  if (header_len > 0) std::memcpy(header, nul + 1, header_len);

  const bool url_ok = url_is_sendable(url);
  const bool header_ok = header_is_sendable(header, static_cast<int32_t>(header_len));
  AdHttpUrl parts = {};
  int split = split_url(url, &parts);
  CHECK((split == 0) == url_ok);
  if (url_ok) {
    CHECK(parts.host != nullptr && parts.host_len > 0 &&
          static_cast<size_t>(parts.host_len) == std::strlen(parts.host));
    CHECK(parts.port >= 1 && parts.port <= 65535);
    CHECK(parts.path == nullptr || parts.path[0] == '/');
  }
  if (header_ok && header_len > 0) {
    const std::string h(header, header_len);
    CHECK(h.size() >= 2 && h.compare(h.size() - 2, 2, "\r\n") == 0);
    CHECK(count(h, "\r\n\r\n") == 0);
  }
  if (url_ok && (header_ok || header_len == 0)) {
    for (uint16_t proxy = 0; proxy < 2; ++proxy) {
      AdHttpReq req = {};
      req.url = url;
      req.use_proxy = proxy;
      req.method = AD_HTTP_METHOD_POST;
      req.header = header;
      req.header_len = static_cast<int32_t>(header_len);
      req.body = "b";
      req.body_len = 1;
      int32_t len = -1;
      char* text = compose_request(req, parts, "10.0.0.172", &len);
      CHECK(text != nullptr && len > 0);
      const std::string t(text, static_cast<size_t>(len));
      CHECK(text[len] == '\0');  // the buffer has room past the text
      CHECK(count(t, "\r\n\r\n") == 1);
      CHECK(t.compare(t.size() - 5, 5, "\r\n\r\nb") == 0);
      // Every line is the request line or a header line with a colon.
      size_t lines = count(t, "\r\n");
      size_t header_lines = header_len > 0 ? count(std::string(header, header_len), "\r\n") : 0;
      CHECK(lines == 1 + (proxy ? 1 : 0) + 1 + header_lines + 1 + 1 + 1);
      ad_free(text);
    }
  }
  clear_url(&parts);
  std::free(url);
  std::free(header);
  return 0;
}
