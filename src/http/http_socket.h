// Socket work of the HTTP client beneath the exported adaptor: resolution
// and connection for either address family.
#ifndef TOVIAD_HTTP_SOCKET_H
#define TOVIAD_HTTP_SOCKET_H

#include <stdint.h>

#include "http/http_slot.h"

namespace toviad {
namespace http {

// Asks the system's resolver for host with port: the first address (IPv4 or
// IPv6) written to *out and its length, or 0 when the host cannot be
// resolved. Blocks for as long as the resolver takes: only the client's
// resolver threads call it (http_resolver.h).
uint32_t resolve_host(const char* host, int port, AdHttpAddr* out);

// Fills url->addr when the URL's host is an address literal (IPv4 or IPv6),
// which needs no lookup and never blocks. 0, or -1 for a name.
int resolve_numeric(AdHttpUrl* url);

// Creates a non-blocking stream socket of the address's family.
// The descriptor, or -1.
int create_socket(const AdHttpUrl& url);

// Starts connecting sock to the resolved address. -2 when the connection is
// under way or made; -1 when it failed, the socket then being closed.
int start_connect(int sock, const AdHttpUrl& url);

// One send that never raises SIGPIPE.
long send_nosignal(int sock, const void* data, size_t len);

}  // namespace http
}  // namespace toviad

#endif
