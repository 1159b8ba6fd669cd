// Chunked decoder on any bytes: the body it gives never grows past its
// input, and decoding the input in one piece or in several pieces gives the
// same body and the same end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/http_parse.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

using namespace toviad::http;

namespace {

// Decodes size bytes in reads of step bytes; body gets the decoded bytes.
// Returns the decoder's last result, and through *used the input bytes that
// were consumed when the end was reached.
long decode(const uint8_t* data, size_t size, size_t step, std::string* body, size_t* used) {
  ChunkDecoder d;
  long r = kParseNeedMore;
  *used = 0;
  for (size_t at = 0; at < size; at += step) {
    size_t n = step < size - at ? step : size - at;
    char* piece = static_cast<char*>(std::malloc(n));
    std::memcpy(piece, data + at, n);
    size_t len = n;
    r = decode_chunked(&d, piece, &len);
    if (r == kParseError) {
      std::free(piece);
      return r;
    }
    CHECK(len <= n);
    body->append(piece, len);
    std::free(piece);
    if (r >= 0) {
      CHECK(static_cast<size_t>(r) <= n);
      *used = at + n - static_cast<size_t>(r);
      return r;
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string whole_body;
  size_t whole_used = 0;
  long whole = decode(data, size, size == 0 ? 1 : size, &whole_body, &whole_used);
  CHECK(whole_body.size() <= size);
  size_t step = size > 0 ? (data[size - 1] % 13) + 1 : 1;
  std::string split_body;
  size_t split_used = 0;
  long split = decode(data, size, step, &split_body, &split_used);
  // An error may show earlier or later, but never one without the other.
  CHECK((whole == kParseError) == (split == kParseError));
  if (whole != kParseError) {
    CHECK(whole_body == split_body);
    CHECK((whole >= 0) == (split >= 0));
    if (whole >= 0) CHECK(whole_used == split_used);
  }
  return 0;
}
