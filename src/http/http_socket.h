// Socket work of the HTTP client beneath the exported adaptor: resolution
// and connection for either address family.
#ifndef TOVIAD_HTTP_SOCKET_H
#define TOVIAD_HTTP_SOCKET_H

#include <stdint.h>

#include "http/http_slot.h"

namespace toviad {
namespace http {

// Resolves host with port into url->addr (the resolver's first address,
// IPv4 or IPv6). 0 on success, -1 when the host cannot be resolved.
int resolve(AdHttpUrl* url);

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
