#include "engine/engine_log.h"

#include <chrono>
#include <cstdio>

#include "ad_http.h"
#include "http/http_client.h"
#include "util/result_words.h"

namespace toviad {
namespace engine {

const char* log_location(const RequestCtx& request) {
  const char* code = request.adlcode;
  if (code == nullptr || code[0] == '\0') return "?";
  // A code with control bytes is not printed: it is not a usable code
  // anyway, and the line stays one readable line.
  for (const char* c = code; *c != '\0'; ++c) {
    const unsigned char b = static_cast<unsigned char>(*c);
    if (b < 0x20 || b == 0x7f) return "?";
  }
  return code;
}

FailureText describe_failure(int32_t code, int32_t status) {
  FailureText out;
  const char* words = util::result_words(code);
  const char* detail = http::failure_detail();
  if (code == AD_HTTP_STATUS_ERR && status != 0) {
    std::snprintf(out.text, sizeof(out.text), "%d %s (%d)", static_cast<int>(code), words,
                  static_cast<int>(status));
  } else if (detail != nullptr) {
    std::snprintf(out.text, sizeof(out.text), "%d %s (%s)", static_cast<int>(code), words,
                  detail);
  } else {
    std::snprintf(out.text, sizeof(out.text), "%d %s", static_cast<int>(code), words);
  }
  return out;
}

int64_t ms_since_start(const RequestCtx& request) {
  return request_clock_ms() - request.start_ms;
}

}  // namespace engine
}  // namespace toviad
