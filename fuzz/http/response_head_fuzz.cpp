// Header-block finder and answer head parser on any bytes: both stay inside
// the input, the finder gives the same end however the input is split into
// reads, and the parser's length is the finder's.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "http/http_parse.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

using namespace toviad::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly size bytes on the heap: any read past them is caught.
  char* buf = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(buf, data, size);

  HeadFinder whole;
  size_t end = find_head_end(&whole, buf, size);
  CHECK(end == 0 || (end >= 4 && end <= size && std::memcmp(buf + end - 4, "\r\n\r\n", 4) == 0));

  // The same bytes arriving in reads of sizes taken from the input itself.
  HeadFinder split;
  size_t have = 0;
  size_t found = 0;
  size_t step = size > 0 ? (static_cast<unsigned char>(buf[0]) % 7) + 1 : 1;
  while (have < size && found == 0) {
    have = have + step < size ? have + step : size;
    found = find_head_end(&split, buf, have);
  }
  CHECK(found == end);

  ResponseHead head;
  long r = parse_response_head(buf, size, &head);
  if (end == 0) {
    CHECK(r == kParseNeedMore);
  } else {
    CHECK(r == kParseError || r == static_cast<long>(end));
  }
  if (r > 0) {
    CHECK(head.status_code <= 999);
    CHECK(head.content_len <= 0x7fffffffu);
    CHECK(!(head.chunked && head.has_length));
    CHECK(head.has_length || head.content_len == 0);
  }
  std::free(buf);
  return 0;
}
