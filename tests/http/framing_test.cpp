// How an answer's body is framed and what a request may carry, as units:
// header facts that decide where a body ends, and the URLs, header lines
// and request text that go out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_parse.h"

using namespace toviad::http;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\n";

// A coding other than chunked hides the body's length: the body runs to the
// close whatever Content-Length says, before or after the coding's line.
TEST(BodyFraming, AnotherCodingOverridesTheLength) {
  struct Case {
    const char* name;
    std::string text;
    bool has_length;
    bool chunked;
  };
  const Case cases[] = {
      {"gzip_then_length", kOk + "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\n", false,
       false},
      {"length_then_gzip", kOk + "Content-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\n", false,
       false},
      {"identity_like_coding", kOk + "Content-Length: 5\r\nTransfer-Encoding: br\r\n\r\n", false,
       false},
      {"length_alone", kOk + "Content-Length: 5\r\n\r\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> copy(c.text.begin(), c.text.end());
    ResponseHead head;
    ASSERT_EQ(parse_response_head(copy.data(), copy.size(), &head),
              static_cast<long>(c.text.size()));
    EXPECT_EQ(head.has_length, c.has_length);
    EXPECT_EQ(head.content_len, c.has_length ? 5u : 0u);
    EXPECT_EQ(head.chunked, c.chunked);
  }
}

}  // namespace
