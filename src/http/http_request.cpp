/*
 * Checks requests, splits their URLs and writes the request text. parse_url is the single judge of
 * a URL: url_is_sendable asks only for its verdict, while split_url copies the parts it found into
 * a record that clear_url later frees. compose_request checks none of this again. It copies path,
 * host and header lines as they are, so request_is_sendable has to accept a request before it is
 * composed.
 */
#include "http/http_request.h"

#include <stdio.h>
#include <string.h>

#include "ad_util.h"
#include "util/text_copy.h"

namespace toviad {
namespace http {
namespace {

constexpr char kHttp[] = "http://";
constexpr char kHttps[] = "https://";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Callers pass the byte as unsigned char; as a negative char, bytes from 0x80 up would compare
// below 0x20 and be refused.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The parts of a URL, as offsets into it.
struct UrlParts {
  const char* host;
  size_t host_len;
  bool ipv6;
  int port;
  const char* path;  // null: none
  bool https;
};

// The length of scheme when url starts with it (any letter case), else 0.
size_t scheme_length(const char* url, const char* scheme) {
  size_t i = 0;
  for (; scheme[i] != '\0'; ++i) {
    char c = url[i];
    // Only the URL's letter is folded, so scheme must be given in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return 0;  // also stops at the terminator
  }
  return i;
}

bool parse_url(const char* url, UrlParts* out) {
  if (url == nullptr) return false;
  size_t scheme_len = scheme_length(url, kHttp);
  out->https = false;
  if (scheme_len == 0) {
    scheme_len = scheme_length(url, kHttps);
    out->https = true;
  }
  if (scheme_len == 0) return false;
  // The path goes unchanged into the request line, where a space or CR LF would end it early and
  // let the rest be read as something else.
  for (const char* p = url; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (is_control(c) || c == ' ') return false;
  }
  const char* rest = url + scheme_len;
  const char* p = rest;
  out->ipv6 = false;
  if (*p == '[') {
    const char* close = strchr(p, ']');
    if (close == nullptr) return false;
    // A slash before the ']' means the bracket belongs to the path, not to the host.
    const char* path_start = strchr(p, '/');
    if (path_start != nullptr && path_start < close) return false;
    out->host = p + 1;
    out->host_len = static_cast<size_t>(close - p - 1);
    bool colon = false;
    for (size_t i = 0; i < out->host_len; ++i) {
      char c = out->host[i];
      if (c == ':') colon = true;
      if (!is_hex(c) && c != ':' && c != '.') return false;
    }
    if (!colon) return false;
    out->ipv6 = true;
    p = close + 1;
  } else {
    out->host = p;
    while (*p != '\0' && *p != '/' && *p != ':') {
      char c = *p;
      if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
      ++p;
    }
    out->host_len = static_cast<size_t>(p - out->host);
  }
  if (out->host_len == 0) return false;
  out->port = out->https ? 443 : 80;
  if (*p == ':') {
    ++p;
    long port = 0;
    int digits = 0;
    while (is_digit(*p)) {
      // Five digits keep the value at 99999 or less, so it cannot overflow; the range check below
      // then refuses 65536 and up. Leading zeros count as digits: "00080" is port 80, "000080" is
      // refused.
      if (++digits > 5) return false;
      port = port * 10 + (*p - '0');
      ++p;
    }
    if (digits == 0 || port < 1 || port > 65535) return false;
    out->port = static_cast<int>(port);
  }
  if (*p != '\0' && *p != '/') return false;
  out->path = *p == '/' ? p : nullptr;
  return true;
}

// Checks no bounds and writes no terminator; the caller must have reserved the room.
void append(char* buf, size_t* at, const char* text, size_t len) {
  memcpy(buf + *at, text, len);
  *at += len;
}

void append_text(char* buf, size_t* at, const char* text) { append(buf, at, text, strlen(text)); }

}  // namespace

bool url_is_sendable(const char* url) {
  UrlParts parts;
  return parse_url(url, &parts);
}

bool header_is_sendable(const char* header, int32_t len) {
  if (len == 0) return true;
  if (len < 0 || header == nullptr) return false;
  size_t n = static_cast<size_t>(len);
  // line_start moves past each CR LF, so it equals n only when the last line is closed. "A: b" CR
  // LF has 6 bytes and ends with line_start 6; without the CR LF it stays 0 and the block is
  // refused.
  size_t line_start = 0;
  bool saw_colon = false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(header[i]);
    if (c == '\r') {
      if (i + 1 >= n || header[i + 1] != '\n') return false;
      // A line needs a name before its colon.
      if (!saw_colon) return false;
      // Steps over the LF just checked, which the test for a lone LF below would otherwise refuse.
      ++i;
      line_start = i + 1;
      saw_colon = false;
      continue;
    }
    if (c == '\n') return false;
    if (is_control(c) && c != '\t') return false;
    // Only a line's first colon ends the name; later ones, as in a URL, are part of the value.
    if (c == ':' && !saw_colon) {
      if (i == line_start) return false;
      saw_colon = true;
    } else if (!saw_colon && (c == ' ' || c == '\t')) {
      return false;  // no blanks in a name, no continuation lines
    }
  }
  // Every line ends in CR LF.
  return line_start == n;
}

bool request_is_sendable(const AdHttpReq* req) {
  if (req == nullptr) return false;
  if (req->method > 2) return false;
  if (!url_is_sendable(req->url)) return false;
  if (req->header_len < 0 || req->body_len < 0) return false;
  if (req->header_len > 0 && !header_is_sendable(req->header, req->header_len)) return false;
  if (req->body_len > 0 && req->body == nullptr) return false;
  return true;
}

int split_url(const char* url, AdHttpUrl* out) {
  UrlParts parts;
  if (!parse_url(url, &parts)) return AD_HTTP_CONNECT_ERR;
  out->host = util::copy_text(parts.host, parts.host_len);
  if (out->host == nullptr) return AD_HTTP_MEM_ERR;
  out->host_len = static_cast<int32_t>(parts.host_len);
  out->host_is_ipv6 = parts.ipv6 ? 1 : 0;
  out->port = parts.port;
  out->https = parts.https ? 1 : 0;
  // Without a path, out->path stays null from the caller's zeroing, and compose_request sends "/"
  // instead.
  if (parts.path != nullptr) {
    size_t len = strlen(parts.path);
    out->path = util::copy_text(parts.path, len);
    if (out->path == nullptr) {
      clear_url(out);
      return AD_HTTP_MEM_ERR;
    }
    out->path_len = static_cast<int32_t>(len);
  }
  return 0;
}

void clear_url(AdHttpUrl* url) {
  if (url == nullptr) return;
  ad_free(url->host);
  ad_free(url->path);
  // Drops the freed pointers so that they cannot be used or freed again. The address in the record
  // is wiped too, so pool_put has to come before this.
  memset(url, 0, sizeof(*url));
}

int default_port(const AdHttpUrl& url) { return url.https ? 443 : 80; }

char* compose_request(const AdHttpReq& req, const AdHttpUrl& url, const char* gateway,
                      int32_t* out_len, bool close_connection) {
  // Any method but POST is sent as GET, and its body is left out.
  const bool post = req.method == AD_HTTP_METHOD_POST;
  const bool proxy = req.use_proxy == 1;
  const size_t header_len = req.header != nullptr && req.header_len > 0
                                ? static_cast<size_t>(req.header_len) : 0;
  const size_t body_len = post && req.body != nullptr && req.body_len > 0
                              ? static_cast<size_t>(req.body_len) : 0;
  const size_t host_len = static_cast<size_t>(url.host_len);
  const size_t path_len = url.path != nullptr ? static_cast<size_t>(url.path_len) : 1;
  const size_t gateway_len = gateway != nullptr ? strlen(gateway) : 0;
  // Fixed words and lines, generously counted, plus what varies.
  size_t need = 128 + path_len + 2 * (host_len + 2) + gateway_len + header_len + body_len;
  // The fixed text comes to at most 96 bytes in the gateway form with a POST, within the 128
  // counted. A short GET of "/" to an 11-byte host needs 155 bytes, so the 1024 floor decides.
  size_t room = need;
  if (room < header_len + body_len + 1024) room = header_len + body_len + 1024;
  // ad_calloc and *out_len both take signed 32-bit sizes.
  if (room > 0x7fffffff) return nullptr;
  char* buf = static_cast<char*>(ad_calloc(static_cast<int>(room)));
  if (buf == nullptr) return nullptr;

  size_t at = 0;
  append_text(buf, &at, post ? "POST " : "GET ");
  if (url.path != nullptr) {
    append(buf, &at, url.path, path_len);
  } else {
    append_text(buf, &at, "/");
  }
  append_text(buf, &at, " HTTP/1.1\r\n");
  // In the gateway form the real host moves to X-Online-Host, with its port even when that is the
  // default, and Host names the gateway. The request line holds just the path in both forms.
  if (proxy) {
    char port[16];
    append_text(buf, &at, "X-Online-Host: ");
    if (url.host_is_ipv6) append_text(buf, &at, "[");
    append(buf, &at, url.host, host_len);
    if (url.host_is_ipv6) append_text(buf, &at, "]");
    snprintf(port, sizeof(port), ":%d\r\n", static_cast<int>(url.port));
    append_text(buf, &at, port);
  }
  append_text(buf, &at, "Host: ");
  if (proxy) {
    append(buf, &at, gateway != nullptr ? gateway : "", gateway_len);
  } else {
    if (url.host_is_ipv6) append_text(buf, &at, "[");
    append(buf, &at, url.host, host_len);
    if (url.host_is_ipv6) append_text(buf, &at, "]");
    // The port only when it is not the scheme's own (RFC 9110, 7.2): a
    // server that builds links from Host then names the port it listens on.
    if (url.port != default_port(url)) {
      char port[16];
      snprintf(port, sizeof(port), ":%d", static_cast<int>(url.port));
      append_text(buf, &at, port);
    }
  }
  append_text(buf, &at, "\r\n");
  // Each of these lines already ends in CR LF, as header_is_sendable demands; an open last line
  // would run into the next one written here.
  if (header_len > 0) append(buf, &at, req.header, header_len);
  // A POST without a body still states its length, as 0.
  if (post) {
    char line[48];
    snprintf(line, sizeof(line), "Content-Length: %d\r\n", static_cast<int>(body_len));
    append_text(buf, &at, line);
  }
  // Without keep-alive the server is asked to close after its answer; with
  // it, HTTP/1.1's default (a persistent connection) holds.
  append_text(buf, &at, close_connection ? "Connection: Close\r\n\r\n" : "\r\n");
  // Copied by length, so the body may hold zero bytes; the text has to be measured by *out_len,
  // not strlen.
  if (body_len > 0) append(buf, &at, static_cast<const char*>(req.body), body_len);
  *out_len = static_cast<int32_t>(at);
  return buf;
}

}  // namespace http
}  // namespace toviad
