/*
 * Sends each call to TLS when the stream has TLS state, else to the socket, whose results are
 * mapped to the same codes.
 */
#include "http/http_stream.h"

#include <errno.h>
#include <sys/socket.h>

#include "ad_http.h"
#include "http/http_socket.h"
#include "http/http_tls.h"

namespace toviad {
namespace http {

long stream_send(HttpStream st, const void* data, size_t len) {
  if (st.tls != nullptr) return tls_send(st.tls, data, len);
  long n = send_nosignal(st.sock, data, len);
  if (n > 0) return n;
  // A send of 0 bytes skips this and counts as failed, as errno is set only by a negative result.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kStreamAgain;
  return kStreamFailed;
}

long stream_recv(HttpStream st, void* buf, size_t len) {
  if (st.tls != nullptr) return tls_recv(st.tls, buf, len);
  long n = recv(st.sock, buf, len, 0);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kStreamAgain;
  return kStreamFailed;
}

short stream_wanted_events(HttpStream st, short events) {
  if (st.tls != nullptr) {
    short want = tls_wanted_events(st.tls);
    // At 0 TLS waits for no particular readiness, so the caller's events stand.
    if (want != 0) return want;
  }
  return events;
}

bool stream_has_buffered(HttpStream st) { return st.tls != nullptr && tls_has_buffered(st.tls); }

void stream_close(HttpStream* st) {
  // TLS goes first: its close notice is written through the socket, which must still be open.
  tls_free(st->tls);
  st->tls = nullptr;
  if (st->sock >= 0) ToviAd_adaptor_socket_close(st->sock);
  st->sock = -1;
}

}  // namespace http
}  // namespace toviad
