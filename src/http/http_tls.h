// TLS over a request's connected socket (https), driven from the polling
// routine's poll(): every call returns at once, and a call that cannot go
// on says which readiness it waits for (tls_wanted_events).
//
// The server's certificate must chain to a trusted root (http_tls_roots.h)
// and name the URL's host (DNS entries, or the common name without any), or,
// for an IP-address URL, carry that address among its IP entries. A refused
// certificate ends the request with AD_HTTP_CERT_ERR and one log line that
// names the cause.
//
// Sessions are kept per origin (host and port, AD_SETTING_TLS_SESSION_CACHE
// of them) and offered again at the next handshake with that origin: TLS 1.2
// session tickets or ids, TLS 1.3 tickets as the server sends them.
//
// A TlsConn belongs to the thread that owns its slot; nothing in it is
// shared but the configuration and the session cache (under its own lock).
#ifndef TOVIAD_HTTP_HTTP_TLS_H
#define TOVIAD_HTTP_HTTP_TLS_H

#include <stddef.h>
#include <stdint.h>

#include "http/http_slot.h"

namespace toviad {
namespace http {

// tls_open's result while the trusted roots are still being loaded (the
// routine is woken when they are there; tls_roots_ready() then says so).
constexpr int kTlsWaitRoots = 2;

// True once the trusted roots are loaded; starts their loading otherwise.
bool tls_roots_ready();

// Makes the TLS state for a connected socket towards url into *out. 0, or
// kTlsWaitRoots (nothing made), or AD_HTTP_MEM_ERR / AD_HTTP_CONNECT_ERR.
int tls_open(int sock, const AdHttpUrl& url, TlsConn** out);

// One step of the handshake: 0 when it is done, kStreamAgain (see
// http_stream.h) to wait for tls_wanted_events, or the code the request
// ends with: AD_HTTP_CERT_ERR (logged), AD_HTTP_CONNECT_ERR for any other
// failure (no common protocol or cipher, the connection closed).
long tls_handshake(TlsConn* tls);

// Reads and writes after the handshake: as stream_recv / stream_send.
long tls_recv(TlsConn* tls, void* buf, size_t len);
long tls_send(TlsConn* tls, const void* data, size_t len);

// The poll events the last call that could not go on waits for (0: none).
short tls_wanted_events(const TlsConn* tls);
// True when the TLS state holds received bytes that a read takes without
// waiting for the socket.
bool tls_has_buffered(const TlsConn* tls);

// Tells the server the connection ends (when it can be sent at once) and
// frees the state; the socket stays open. Null is ignored.
void tls_free(TlsConn* tls);

// For test builds; not exported. Forgets every kept session.
void tls_forget_sessions_for_tests();

}  // namespace http
}  // namespace toviad

#endif
