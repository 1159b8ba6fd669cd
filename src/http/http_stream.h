// The byte stream beneath a request: its socket itself for http, TLS over
// the socket for https. The transfer code reads, writes, waits and closes
// through these calls alone, whatever carries the bytes, so that a
// connection (socket and TLS state together) can also be kept and handed on
// as one.
#ifndef TOVIAD_HTTP_HTTP_STREAM_H
#define TOVIAD_HTTP_HTTP_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "http/http_slot.h"

namespace toviad {
namespace http {

// Results of stream_send and stream_recv besides a count of bytes.
constexpr long kStreamAgain = -2;   // nothing now: wait for stream_wanted_events
constexpr long kStreamFailed = -1;  // the connection is broken

// A connection: the socket and, for https, the TLS state over it (owned by
// whoever holds the stream; null for http).
struct HttpStream {
  int32_t sock;
  TlsConn* tls;
};

inline HttpStream stream_of(const AdHttpSlot& s) { return HttpStream{s.sock, s.tls}; }

// One send: bytes taken (at least 1 for len > 0), kStreamAgain, or
// kStreamFailed. Never raises SIGPIPE. After kStreamAgain the same bytes
// are offered again.
long stream_send(HttpStream stream, const void* data, size_t len);
// One receive: bytes read, 0 when the server closed, kStreamAgain, or
// kStreamFailed.
long stream_recv(HttpStream stream, void* buf, size_t len);
// The poll events to wait for: events, as the request's state asks, unless
// TLS waits for another readiness first (a TLS read may need to write, a
// write to read).
short stream_wanted_events(HttpStream stream, short events);
// True when bytes already received wait inside the TLS state: a read takes
// them without the socket becoming readable again.
bool stream_has_buffered(HttpStream stream);
// Ends the connection: the TLS state (its close notice sent when it can be at
// once) and the socket. The stream is empty afterwards (-1, null).
void stream_close(HttpStream* stream);

}  // namespace http
}  // namespace toviad

#endif
