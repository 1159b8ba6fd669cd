// What a request must be to be sent, how its URL splits, and the request
// text composed from it.
#ifndef TOVIAD_HTTP_REQUEST_H
#define TOVIAD_HTTP_REQUEST_H

#include <stdint.h>

#include "ad_http.h"
#include "http/http_slot.h"

namespace toviad {
namespace http {

// True when the URL is "http://" or "https://" (any letter case) with a host, an optional
// ":port" of 1 to 65535 and an optional path from '/', and holds no control
// byte and no space. A host is letters, digits, '-', '.' and '_', or an IPv6
// literal in brackets.
bool url_is_sendable(const char* url);

// True when len bytes of header are whole lines of the form
// "name: value" CR LF, with no other CR or LF, no control byte but tab, and
// no empty line (which would end the header block early).
bool header_is_sendable(const char* header, int32_t len);

// Everything placement refuses before any slot is taken: a URL or header
// block that is not sendable, a method other than 0, 1 and 2, negative
// lengths, or a length without its data. True when the record may go out.
bool request_is_sendable(const AdHttpReq* req);

// Splits a sendable URL into out (zeroed by the caller): host, port and
// path. Returns 0, AD_HTTP_CONNECT_ERR when the URL is not sendable, or
// AD_HTTP_MEM_ERR (nothing is left allocated then).
int split_url(const char* url, AdHttpUrl* out);

// Frees what split_url allocated and zeroes the record.
void clear_url(AdHttpUrl* url);

// The port a URL of url's scheme has when it names none (80 for http, 443
// for https).
int default_port(const AdHttpUrl& url);

// The request text for req towards url: direct form, or the gateway form
// (with gateway in the Host line) when req.use_proxy is 1. The Host line of
// the direct form carries ":port" when the port is not the scheme's default.
// close_connection adds "Connection: Close" (no reuse of the connection).
// Allocated with ad_calloc, room for at least header_len + body_len + 1024
// bytes, null when memory is exhausted; *out_len is the text's exact length.
char* compose_request(const AdHttpReq& req, const AdHttpUrl& url, const char* gateway,
                      int32_t* out_len, bool close_connection = true);

}  // namespace http
}  // namespace toviad

#endif
