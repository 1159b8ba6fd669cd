#include "http/http_parse.h"

#include <string.h>

namespace toviad {
namespace http {
namespace {

constexpr uint32_t kMaxBody = 0x7fffffffu;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Case-insensitive comparison of [p, p + n) with a lower-case name.
bool name_is(const char* p, size_t n, const char* name) {
  size_t k = strlen(name);
  if (n != k) return false;
  for (size_t i = 0; i < n; ++i) {
    if (lower(p[i]) != name[i]) return false;
  }
  return true;
}

// Trims spaces and tabs from both ends of [*p, *p + *n).
void trim(const char** p, size_t* n) {
  while (*n > 0 && is_space(**p)) {
    ++*p;
    --*n;
  }
  while (*n > 0 && is_space((*p)[*n - 1])) --*n;
}

// A plain decimal number that fits in 31 bits; false otherwise.
bool parse_length(const char* p, size_t n, uint32_t* out) {
  trim(&p, &n);
  if (n == 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!is_digit(p[i])) return false;
    v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    if (v > kMaxBody) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// Calls on_element(p, n) for each comma-separated element of a list value
// [p, p + n), trimmed of spaces and tabs; empty elements too.
template <typename OnElement>
void for_each_element(const char* p, size_t n, OnElement on_element) {
  size_t i = 0;
  while (i < n) {
    const size_t start = i;
    while (i < n && p[i] != ',') ++i;
    const char* element = p + start;
    size_t len = i - start;
    trim(&element, &len);
    on_element(element, len);
    if (i < n) ++i;  // the comma
  }
}

// Looks at the codings of one Transfer-Encoding value.
void scan_codings(const char* p, size_t n, ResponseHead* out) {
  for_each_element(p, n, [out](const char* coding, size_t len) {
    // A coding may carry parameters after ';'.
    const void* semicolon = memchr(coding, ';', len);
    if (semicolon != nullptr) len = static_cast<size_t>(static_cast<const char*>(semicolon) - coding);
    trim(&coding, &len);
    if (name_is(coding, len, "chunked")) {
      out->chunked = true;
    } else if (len > 0) {
      out->other_encoding = true;
    }
  });
}

// Looks for the tokens close and keep-alive in one Connection value.
void scan_connection(const char* p, size_t n, bool* close, bool* keep_alive) {
  for_each_element(p, n, [close, keep_alive](const char* token, size_t len) {
    if (name_is(token, len, "close")) *close = true;
    if (name_is(token, len, "keep-alive")) *keep_alive = true;
  });
}

}  // namespace

size_t find_head_end(HeadFinder* finder, const char* buf, size_t len) {
  size_t i = finder->scanned >= 3 ? finder->scanned - 3 : 0;
  for (; i + 4 <= len; ++i) {
    if (buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n') {
      finder->scanned = i + 4;
      return i + 4;
    }
  }
  finder->scanned = len;
  return 0;
}

long parse_response_head(const char* buf, size_t len, ResponseHead* out) {
  *out = ResponseHead();
  HeadFinder finder;
  size_t head_len = find_head_end(&finder, buf, len);
  if (head_len == 0) return kParseNeedMore;

  // Status line: "HTTP/" version SP+ three digits (SP reason) CR LF.
  const char* line_end = static_cast<const char*>(memchr(buf, '\n', head_len));
  if (line_end == nullptr || line_end == buf || line_end[-1] != '\r') return kParseError;
  size_t line_len = static_cast<size_t>(line_end - buf) - 1;
  if (line_len < 5 || memcmp(buf, "HTTP/", 5) != 0) return kParseError;
  size_t i = 5;
  while (i < line_len && (is_digit(buf[i]) || buf[i] == '.')) ++i;
  if (i == 5 || i >= line_len || buf[i] != ' ') return kParseError;
  // HTTP/1.1 and later keep the connection unless told otherwise; 1.0 (and
  // anything before) only when told to.
  const bool http11 = !(i == 8 && memcmp(buf + 5, "1.0", 3) == 0) && !(i >= 6 && buf[5] == '0');
  while (i < line_len && buf[i] == ' ') ++i;
  if (i + 3 > line_len || !is_digit(buf[i]) || !is_digit(buf[i + 1]) || !is_digit(buf[i + 2])) {
    return kParseError;
  }
  if (i + 3 < line_len && buf[i + 3] != ' ') return kParseError;
  out->status_code = static_cast<uint16_t>((buf[i] - '0') * 100 + (buf[i + 1] - '0') * 10 +
                                           (buf[i + 2] - '0'));

  // Header lines up to the blank line.
  const char* p = line_end + 1;
  const char* end = buf + head_len - 2;  // the blank line's CR LF
  bool seen_length = false;
  bool close = false;
  bool keep_alive = false;
  while (p < end) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr) return kParseError;  // cannot happen: the block ends in CR LF
    size_t n = static_cast<size_t>(nl - p);
    if (n > 0 && p[n - 1] == '\r') --n;
    const char* colon = static_cast<const char*>(memchr(p, ':', n));
    // Continuation lines and lines without a name carry nothing we use.
    if (colon != nullptr && colon != p && !is_space(p[0])) {
      size_t name_len = static_cast<size_t>(colon - p);
      const char* value = colon + 1;
      size_t value_len = n - name_len - 1;
      if (name_is(p, name_len, "content-length")) {
        uint32_t v = 0;
        if (!parse_length(value, value_len, &v)) return kParseError;
        if (seen_length && v != out->content_len) return kParseError;
        seen_length = true;
        out->content_len = v;
      } else if (name_is(p, name_len, "transfer-encoding")) {
        scan_codings(value, value_len, out);
      } else if (name_is(p, name_len, "connection")) {
        scan_connection(value, value_len, &close, &keep_alive);
      }
    }
    p = nl + 1;
  }
  if (out->chunked) {
    // The chunk framing decides the length; a Content-Length beside it is
    // not used.
    out->other_encoding = false;
    out->has_length = false;
    out->content_len = 0;
  } else if (out->other_encoding) {
    // A body in a coding other than chunked runs until the server closes.
    out->has_length = false;
    out->content_len = 0;
  } else {
    out->has_length = seen_length;
  }
  out->keep_alive = !close && (http11 || keep_alive);
  return static_cast<long>(head_len);
}

namespace {
enum ChunkState : uint8_t {
  kSizeStart = 0,
  kSize,
  kExtension,
  kSizeLf,
  kData,
  kDataCr,
  kDataLf,
  kTrailerStart,
  kTrailerLine,
  kTrailerEndLf,
  kDone = kChunkStateDone,
};
}  // namespace

long decode_chunked(ChunkDecoder* d, char* buf, size_t* len) {
  const size_t in_len = *len;
  size_t in = 0;
  size_t out = 0;
  if (d->state == kDone) {
    *len = 0;
    return static_cast<long>(in_len);
  }
  while (in < in_len) {
    char c = buf[in];
    switch (d->state) {
      case kSizeStart: {
        int h = hex_value(c);
        if (h < 0) return kParseError;
        d->remaining = static_cast<uint64_t>(h);
        d->digits = h == 0 ? 0 : 1;
        d->state = kSize;
        ++in;
        break;
      }
      case kSize: {
        int h = hex_value(c);
        if (h >= 0) {
          if (d->remaining != 0) ++d->digits;
          if (d->digits > 8) return kParseError;
          d->remaining = d->remaining * 16 + static_cast<uint64_t>(h);
          if (d->remaining > kMaxBody) return kParseError;
        } else if (c == ';' || is_space(c)) {
          d->state = kExtension;
        } else if (c == '\r') {
          d->state = kSizeLf;
        } else if (c == '\n') {
          d->state = kSizeLf;
          continue;  // handled as the line end below
        } else {
          return kParseError;
        }
        ++in;
        break;
      }
      case kExtension:
        if (c == '\n') {
          d->state = kSizeLf;
          continue;
        }
        ++in;
        break;
      case kSizeLf:
        if (c != '\n') return kParseError;
        ++in;
        if (d->remaining + d->total > kMaxBody) return kParseError;
        d->state = d->remaining == 0 ? kTrailerStart : kData;
        break;
      case kData: {
        size_t avail = in_len - in;
        size_t take = d->remaining < avail ? static_cast<size_t>(d->remaining) : avail;
        if (out != in) memmove(buf + out, buf + in, take);
        out += take;
        in += take;
        d->remaining -= take;
        d->total += static_cast<uint32_t>(take);
        if (d->remaining == 0) d->state = kDataCr;
        break;
      }
      case kDataCr:
        if (c == '\r') {
          d->state = kDataLf;
        } else if (c == '\n') {
          d->state = kSizeStart;
        } else {
          return kParseError;
        }
        ++in;
        break;
      case kDataLf:
        if (c != '\n') return kParseError;
        d->state = kSizeStart;
        ++in;
        break;
      case kTrailerStart:
        if (c == '\r') {
          d->state = kTrailerEndLf;
        } else if (c == '\n') {
          d->state = kDone;
        } else {
          d->state = kTrailerLine;
        }
        ++in;
        break;
      case kTrailerLine:
        if (c == '\n') d->state = kTrailerStart;
        ++in;
        break;
      case kTrailerEndLf:
        if (c != '\n') return kParseError;
        d->state = kDone;
        ++in;
        break;
      default:
        break;
    }
    if (d->state == kDone) {
      *len = out;
      return static_cast<long>(in_len - in);
    }
  }
  *len = out;
  return kParseNeedMore;
}

}  // namespace http
}  // namespace toviad
