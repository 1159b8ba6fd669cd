// The socket adaptor: thin exported wrappers over the system's sockets, and
// the client's own resolution and connection beneath them.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "ad_http.h"
#include "http/http_socket.h"

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace {

// The readiness sets of the exported wait and test. Each thread has its own
// pair, so a wait and the test that reads its outcome on one thread are never
// disturbed by another thread's wait.
thread_local fd_set t_read_set;
thread_local fd_set t_write_set;

constexpr int kSelectWaitSeconds = 25;

bool set_nonblocking(int sock) {
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

void set_nosigpipe(int sock) {
#ifdef SO_NOSIGPIPE
  int one = 1;
  setsockopt(sock, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one));
#else
  (void)sock;
#endif
}

// Asks the resolver for host with port as a TCP stream address of family
// (AF_UNSPEC: any) and copies the first answer into out. Its length, or 0
// when the host cannot be resolved or the answer is not IPv4/IPv6 or does
// not fit in out_size bytes.
socklen_t resolve_first(const char* host, int port, int family, void* out, size_t out_size,
                        int flags = 0) {
  char service[16];
  snprintf(service, sizeof(service), "%d", port);
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(host, service, &hints, &list) != 0 || list == nullptr) {
    if (list != nullptr) freeaddrinfo(list);
    return 0;
  }
  socklen_t len = 0;
  const struct addrinfo* first = list;
  if ((first->ai_family == AF_INET || first->ai_family == AF_INET6) && first->ai_addr != nullptr &&
      first->ai_addrlen <= out_size) {
    memset(out, 0, out_size);
    memcpy(out, first->ai_addr, first->ai_addrlen);
    len = first->ai_addrlen;
  }
  freeaddrinfo(list);
  return len;
}

}  // namespace

namespace toviad {
namespace http {

uint32_t resolve_host(const char* host, int port, AdHttpAddr* out) {
  return static_cast<uint32_t>(resolve_first(host, port, AF_UNSPEC, out, sizeof(*out)));
}

int resolve_numeric(AdHttpUrl* url) {
  socklen_t len = resolve_first(url->host, static_cast<int>(url->port), AF_UNSPEC, &url->addr,
                                sizeof(url->addr), AI_NUMERICHOST);
  if (len == 0) return -1;
  url->addr_len = static_cast<uint32_t>(len);
  return 0;
}

int create_socket(const AdHttpUrl& url) {
  int family = url.addr.sa.sa_family;
  int sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (sock < 0) return -1;
  set_nosigpipe(sock);
  return sock;
}

int start_connect(int sock, const AdHttpUrl& url) {
  int rc;
  do {
    rc = connect(sock, &url.addr.sa, static_cast<socklen_t>(url.addr_len));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EINPROGRESS) return -2;
  close(sock);
  return -1;
}

long send_nosignal(int sock, const void* data, size_t len) {
  return static_cast<long>(send(sock, data, len, MSG_NOSIGNAL));
}

}  // namespace http
}  // namespace toviad

extern "C" {

void* ToviAd_adaptor_http_init(void* p) { return p; }

int32_t ToviAd_adaptor_http_create(void) {
  return static_cast<int32_t>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

int32_t ToviAd_adaptor_http_gethostbyname(const char* host, void* addr_out, int32_t port) {
  if (host == nullptr || addr_out == nullptr) return -1;
  // The 16-byte address this operation hands out has the IPv4 layout.
  struct sockaddr_in in;
  if (resolve_first(host, static_cast<int>(port), AF_INET, &in, sizeof(in)) != sizeof(in)) {
    return -1;
  }
  memcpy(addr_out, &in, sizeof(in));
  return 0;
}

int32_t ToviAd_adaptor_http_connect(int32_t sock, const void* addr, int32_t port) {
  if (sock < 0) return -1;
  if (addr == nullptr) {
    close(sock);
    return -1;
  }
  struct sockaddr_in target;
  memset(&target, 0, sizeof(target));
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
  memcpy(&target.sin_addr, static_cast<const unsigned char*>(addr) + 4, 4);
  if (!set_nonblocking(sock)) {
    close(sock);
    return -1;
  }
  int rc = connect(sock, reinterpret_cast<const struct sockaddr*>(&target), sizeof(target));
  if (rc == 0 || errno == EINPROGRESS) return -2;
  close(sock);
  return -1;
}

int32_t ToviAd_adaptor_http_select(int32_t sock) {
  // A descriptor outside the sets' 1024 entries cannot be waited for here.
  if (sock < 0 || sock >= FD_SETSIZE) {
    FD_ZERO(&t_read_set);
    FD_ZERO(&t_write_set);
    errno = EBADF;
    return -1;
  }
  FD_ZERO(&t_read_set);
  FD_SET(sock, &t_read_set);
  t_write_set = t_read_set;
  struct timeval timeout;
  timeout.tv_sec = kSelectWaitSeconds;
  timeout.tv_usec = 0;
  return select(sock + 1, &t_read_set, &t_write_set, nullptr, &timeout);
}

int32_t ToviAd_adaptor_http_ISSET(int32_t sock, int32_t selector) {
  if (sock < 0 || sock >= FD_SETSIZE) return 0;
  return FD_ISSET(sock, selector != 0 ? &t_write_set : &t_read_set) ? 1 : 0;
}

int32_t ToviAd_adaptor_http_send(int32_t sock, const void* data, int32_t len) {
  if (len < 0) return -1;
  return static_cast<int32_t>(send(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL));
}

int32_t ToviAd_adaptor_http_rcv(int32_t sock, void* buffer, int32_t size) {
  if (size < 0) return -1;
  return static_cast<int32_t>(recv(sock, buffer, static_cast<size_t>(size), 0));
}

int32_t ToviAd_adaptor_socket_close(int32_t sock) { return static_cast<int32_t>(close(sock)); }

pthread_t Toviad_adaptor_http_thread(void* (*start)(void*), void* arg, pthread_t* id_out) {
  pthread_t id;
  memset(&id, 0, sizeof(id));
  if (start != nullptr) pthread_create(&id, nullptr, start, arg);
  if (id_out != nullptr) *id_out = id;
  return id;
}

}  // extern "C"
