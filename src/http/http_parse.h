// Parsers for the answers the HTTP client reads. Each takes (pointer,
// length), never reads past the length, and keeps whatever it needs between
// reads in a small struct that the caller owns.
#ifndef TOVIAD_HTTP_PARSE_H
#define TOVIAD_HTTP_PARSE_H

#include <stddef.h>
#include <stdint.h>

namespace toviad {
namespace http {

// Results shared by the parsers below.
constexpr int kParseError = -1;
constexpr int kParseNeedMore = -2;

// Finds the end of a header block (the first CR LF CR LF) in a buffer that
// grows over several reads. Only the bytes added since the last call are
// scanned again (plus three for a separator split across reads).
struct HeadFinder {
  size_t scanned = 0;
};

// Length of the header block including its blank line, or 0 when the
// separator is not within the len bytes yet. The buffer must hold the same
// bytes as at earlier calls, with more appended.
size_t find_head_end(HeadFinder* finder, const char* buf, size_t len);

// What the client needs from an answer's header block.
struct ResponseHead {
  uint16_t status_code = 0;
  bool has_length = false;    // a valid Content-Length was named
  uint32_t content_len = 0;   // at most INT32_MAX
  bool chunked = false;       // Transfer-Encoding names chunked
  bool other_encoding = false;  // Transfer-Encoding names only other codings
  // The server keeps the connection after this answer: HTTP/1.1 (or later)
  // without "close" in Connection, or HTTP/1.0 with "keep-alive" there.
  bool keep_alive = false;
};

// Parses the header block at the start of buf: the status line
// ("HTTP/" version, space, three digits) and the header lines, whose names
// match without regard to case. Returns the block's length (consumed bytes)
// when it is complete and sound, kParseNeedMore when its blank line is not
// within len, kParseError for a status line that is not HTTP, a
// Content-Length that is not a plain decimal number, does not fit in 31 bits
// or differs between two lines.
long parse_response_head(const char* buf, size_t len, ResponseHead* out);

// State of a decoder that has seen the last chunk and its trailer.
constexpr uint8_t kChunkStateDone = 10;

// Decoder of a chunked body. Decodes in place: the body bytes are moved to
// the front of the buffer it is given.
struct ChunkDecoder {
  uint64_t remaining = 0;  // data bytes left in the current chunk
  uint8_t state = 0;
  uint8_t digits = 0;      // hex digits read of the current size line
  uint32_t total = 0;      // body bytes decoded so far
};

// Decodes the *len bytes at buf. On return *len is the number of body bytes
// now at the front of buf. Returns kParseError on broken framing or a body
// that would exceed INT32_MAX bytes, kParseNeedMore while the last chunk and
// its trailer have not been seen, or, once they have, the number of input
// bytes that followed them (not decoded, not moved). Calls after the end
// decode nothing and return the whole input as left over.
long decode_chunked(ChunkDecoder* decoder, char* buf, size_t* len);

}  // namespace http
}  // namespace toviad

#endif
