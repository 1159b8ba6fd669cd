// Answer parsers: the header-block finder over several reads, the status
// line and header facts, and the chunked decoder, each fed whole and byte by
// byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_parse.h"

using namespace toviad::http;

namespace {

// One input for parse_response_head with the facts expected from it. The fields after result are
// compared only in kWhole rows.
struct HeadCase {
  const char* name;
  std::string text;
  long result;  // kWhole (the block up to its blank line), kParseNeedMore or kParseError
  uint16_t status;
  bool has_length;
  uint32_t content_len;
  bool chunked;
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";
// A marker for the table, never compared with the parser's result: the Table test works out the
// real length from the text. For length_and_body that is 38, being 17 bytes of status line, 17 of
// header and 4 of line ends, with "hello" left out.
constexpr long kWhole = 1;

// The length rows sit on the edges of the range: 2147483647 is the largest accepted and 2147483648
// is refused. 4294967301 is 2^32 + 5, which 32-bit arithmetic would take for 5. A
// Transfer-Encoding that names a coding sets Content-Length aside, even when the coding is not
// chunked; a list of empty items names none, so the length still counts.
std::vector<HeadCase> head_cases() {
  return {
      {"length_and_body", kOk + "Content-Length: 5\r\n\r\nhello", kWhole, 200, true, 5, false},
      {"name_any_case", kOk + "cOnTeNt-LeNgTh:   12  \r\n\r\n", kWhole, 200, true, 12, false},
      {"no_length", kOk + "Server: x\r\n\r\n", kWhole, 200, false, 0, false},
      {"http10_no_reason", "HTTP/1.0 404\r\n\r\n", kWhole, 404, false, 0, false},
      {"status_300", "HTTP/1.1 300 Multiple\r\nContent-Length: 0\r\n\r\n", kWhole, 300, true, 0,
       false},
      {"chunked_wins_over_length",
       kOk + "Content-Length: 99\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", kWhole, 200, false, 0,
       true},
      {"other_coding_runs_to_close", kOk + "Transfer-Encoding: gzip\r\n\r\n", kWhole, 200, false, 0,
       false},
      {"coding_parameters_and_spaces_cut",
       kOk + "Content-Length: 9\r\nTransfer-Encoding: chunked ; q=1\r\n\r\n", kWhole, 200, false, 0,
       true},
      {"empty_codings_are_no_coding", kOk + "Transfer-Encoding: , ,\t\r\nContent-Length: 5\r\n\r\n",
       kWhole, 200, true, 5, false},
      {"chunked_as_a_parameter_is_another_coding",
       kOk + "Transfer-Encoding: gzip;chunked\r\nContent-Length: 5\r\n\r\n", kWhole, 200, false, 0,
       false},
      {"same_length_twice", kOk + "Content-Length: 7\r\nContent-Length: 7\r\n\r\n", kWhole, 200, true,
       7, false},
      {"largest_length", kOk + "Content-Length: 2147483647\r\n\r\n", kWhole, 200, true, 2147483647u,
       false},
      {"header_named_like_length", kOk + "X-Content-Length: 12\r\n\r\n", kWhole, 200, false, 0, false},
      {"incomplete_block", kOk + "Content-Length: 5\r\n", kParseNeedMore, 0, false, 0, false},
      {"lf_only_is_not_an_end", "HTTP/1.1 200 OK\n\n", kParseNeedMore, 0, false, 0, false},
      {"not_http", "ICY 200 OK\r\n\r\n", kParseError, 0, false, 0, false},
      {"status_two_digits", "HTTP/1.1 20 OK\r\n\r\n", kParseError, 0, false, 0, false},
      {"status_four_digits", "HTTP/1.1 2000 OK\r\n\r\n", kParseError, 0, false, 0, false},
      {"length_not_a_number", kOk + "Content-Length: 12abc\r\n\r\n", kParseError, 0, false, 0,
       false},
      {"length_negative", kOk + "Content-Length: -1\r\n\r\n", kParseError, 0, false, 0, false},
      {"length_empty", kOk + "Content-Length: \r\n\r\n", kParseError, 0, false, 0, false},
      {"length_past_31_bits", kOk + "Content-Length: 2147483648\r\n\r\n", kParseError, 0, false,
       0, false},
      {"length_wraps_32_bits", kOk + "Content-Length: 4294967301\r\n\r\n", kParseError, 0, false,
       0, false},
      {"two_different_lengths", kOk + "Content-Length: 7\r\nContent-Length: 8\r\n\r\n",
       kParseError, 0, false, 0, false},
  };
}

// Whether the server keeps the connection after the answer.
TEST(ResponseHead, KeepAliveTable) {
  struct Case {
    const char* name;
    std::string text;
    bool keep_alive;
  };
  // HTTP/1.1 keeps the connection unless some Connection line has the token close; HTTP/1.0 closes
  // it unless keep-alive is given. Tokens are compared whole and in any case, so "closed",
  // "x-close" and "close;x" do not count as close.
  const Case cases[] = {
      {"http11_by_default", kOk + "Content-Length: 0\r\n\r\n", true},
      {"http11_close", kOk + "Connection: close\r\n\r\n", false},
      {"close_any_case_among_tokens", kOk + "connection: Upgrade, CLOSE \r\n\r\n", false},
      {"close_in_a_second_line", kOk + "Connection: keep-alive\r\nConnection: close\r\n\r\n",
       false},
      {"http10_by_default_closes", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
      {"http10_keep_alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"token_that_only_contains_close", kOk + "Connection: closed, x-close\r\n\r\n", true},
      {"header_named_like_connection", kOk + "Proxy-Connection: close\r\n\r\n", true},
      {"close_after_empty_tokens", kOk + "Connection: ,, close\r\n\r\n", false},
      {"close_with_a_parameter_is_another_token", kOk + "Connection: close;x\r\n\r\n", true},
      {"http10_keep_alive_among_tokens", "HTTP/1.0 200 OK\r\nConnection: foo,keep-alive\t\r\n\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> copy(c.text.begin(), c.text.end());
    ResponseHead head;
    // Each text here ends with its blank line, so the parsed length is the size of the whole text.
    ASSERT_EQ(parse_response_head(copy.data(), copy.size(), &head),
              static_cast<long>(c.text.size()));
    EXPECT_EQ(head.keep_alive, c.keep_alive);
  }
}

TEST(ResponseHead, Table) {
  for (const HeadCase& c : head_cases()) {
    SCOPED_TRACE(c.name);
    // An exact-size heap copy: nothing past it is readable by accident.
    std::vector<char> copy(c.text.begin(), c.text.end());
    ResponseHead head;
    long r = parse_response_head(copy.data(), copy.size(), &head);
    if (c.result == kWhole) {
      // The length takes in the blank line but no body byte, so the caller can find the body at
      // this offset.
      ASSERT_EQ(r, static_cast<long>(c.text.find("\r\n\r\n") + 4));
    } else {
      ASSERT_EQ(r, c.result);
      continue;
    }
    EXPECT_EQ(head.status_code, c.status);
    EXPECT_EQ(head.has_length, c.has_length);
    EXPECT_EQ(head.content_len, c.content_len);
    EXPECT_EQ(head.chunked, c.chunked);
  }
}

TEST(HeadFinder, FindsTheEndOverAnySplit) {
  const std::string text = kOk + "A: b\r\n\r\nBODY";
  // The text is 29 bytes long and its last 4 are the body, so the head ends at 25.
  const size_t end = text.size() - 4;
  // Every split into two reads, and a byte-by-byte feed.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    HeadFinder f;
    size_t first = find_head_end(&f, text.data(), cut);
    // A result of 0 means the end has not been seen yet. Cuts 22 to 24 fall inside the closing
    // line ends, where a finder that looked only at the new bytes would miss them.
    if (cut < end) {
      EXPECT_EQ(first, 0u) << "cut " << cut;
      // Each call gets the buffer from its start with the total length so far, not just the new
      // bytes; the same finder must be passed again because it carries its state between calls.
      EXPECT_EQ(find_head_end(&f, text.data(), text.size()), end) << "cut " << cut;
    } else {
      EXPECT_EQ(first, end) << "cut " << cut;
    }
  }
  HeadFinder f;
  size_t found = 0;
  // Stops at the first non-zero answer, so an end reported too early fails the comparison below
  // just as a missed one does.
  for (size_t n = 1; n <= text.size() && found == 0; ++n) found = find_head_end(&f, text.data(), n);
  EXPECT_EQ(found, end);
}

TEST(HeadFinder, BlockLongerThanAThousandBytes) {
  std::string text = kOk + "X-Pad: " + std::string(5000, 'p') + "\r\n\r\n";
  HeadFinder f;
  // The first read stops inside the padding. The whole block is 5028 bytes and has no body, so the
  // second call must return the full size.
  EXPECT_EQ(find_head_end(&f, text.data(), 1023), 0u);
  EXPECT_EQ(find_head_end(&f, text.data(), text.size()), text.size());
}

struct ChunkCase {
  const char* name;
  std::string wire;
  long result;       // left-over bytes, kParseNeedMore or kParseError
  std::string body;  // decoded (for a complete or partial input)
};

// Sizes are hexadecimal: A and b stand for 10 and 11 bytes, 21 in all. 80000000 is 2^31, one past
// the largest size allowed. In bytes_after_the_end the 5 is the length of "EXTRA". A truncated
// input still has to deliver the body bytes it did contain.
std::vector<ChunkCase> chunk_cases() {
  return {
      {"two_chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 0, "hello world"},
      {"hex_upper_lower_and_extension", "A;name=v\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n",
       0, "0123456789abcdefghijk"},
      {"trailer_lines", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", 0, "abc"},
      {"bytes_after_the_end", "1\r\nz\r\n0\r\n\r\nEXTRA", 5, "z"},
      {"leading_zeros", "0004\r\nabcd\r\n0\r\n\r\n", 0, "abcd"},
      {"bare_lf_lines", "2\nhi\n0\n\n", 0, "hi"},
      {"truncated_in_data", "5\r\nhel", kParseNeedMore, "hel"},
      {"truncated_before_trailer_end", "1\r\na\r\n0\r\n", kParseNeedMore, "a"},
      {"size_not_hex", "g\r\nabc\r\n", kParseError, ""},
      {"no_crlf_after_data", "2\r\nabX\r\n", kParseError, ""},
      {"size_past_31_bits", "80000000\r\n", kParseError, ""},
      {"size_far_too_long", "1234567890abcdef1\r\n", kParseError, ""},
      {"empty_size_line", "\r\n", kParseError, ""},
  };
}

// Decodes wire in reads of step bytes, as the client does (each read's body
// bytes taken from the front of the read).
long decode_in_steps(const std::string& wire, size_t step, std::string* body) {
  // One decoder serves all the pieces, since a size line, the data or a line end may be cut
  // anywhere between two reads.
  ChunkDecoder d;
  long r = kParseNeedMore;
  // step must not be 0, or the loop would never advance.
  for (size_t at = 0; at < wire.size(); at += step) {
    size_t n = std::min(step, wire.size() - at);
    std::vector<char> piece(wire.begin() + static_cast<long>(at),
                            wire.begin() + static_cast<long>(at + n));
    size_t len = piece.size();
    // len goes in as the size of the piece and comes back as the number of body bytes, which the
    // decoder has moved to the front of the same buffer.
    r = decode_chunked(&d, piece.data(), &len);
    if (r == kParseError) return r;
    body->append(piece.data(), len);
    // Zero or more means the body is complete, and r counts the bytes of this piece after its end.
    // This relies on kParseNeedMore being negative.
    if (r >= 0) {
      // What was not decoded in this read, plus the reads not yet given.
      return r + static_cast<long>(wire.size() - at - n);
    }
  }
  // Reached when the input ran out before the body ended, so r is still kParseNeedMore.
  return r;
}

TEST(ChunkDecoder, Table) {
  for (const ChunkCase& c : chunk_cases()) {
    // The whole input in one read, then single bytes, then threes, which cut size lines and line
    // ends at shifting places. The result must be the same for each step.
    for (size_t step : {c.wire.size(), static_cast<size_t>(1), static_cast<size_t>(3)}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      std::string body;
      long r = decode_in_steps(c.wire, step, &body);
      ASSERT_EQ(r, c.result);
      // On an error the body depends on the step, as earlier pieces may already have delivered
      // bytes, so it is not compared.
      if (r != kParseError) {
        EXPECT_EQ(body, c.body);
      }
    }
  }
}

TEST(ChunkDecoder, AfterTheEndNothingIsDecoded) {
  ChunkDecoder d;
  std::string wire = "0\r\n\r\n";
  size_t len = wire.size();
  ASSERT_EQ(decode_chunked(&d, &wire[0], &len), 0);
  std::string more = "5\r\nhello";
  len = more.size();
  // All 8 bytes come back as left over and len drops to 0: a finished decoder must not take what
  // follows for a new chunk, even when it looks like one.
  EXPECT_EQ(decode_chunked(&d, &more[0], &len), static_cast<long>(more.size()));
  EXPECT_EQ(len, 0u);
}

}  // namespace
