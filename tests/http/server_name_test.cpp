// The server name an https request sends in its ClientHello: the URL's
// host name, and none at all for an address (RFC 6066 allows only names
// there). A loopback listener of the test's own reads the first TLS record
// and closes; the request then fails, which is not what this looks at.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ad_http.h"
#include "http/http_tls.h"
#include "http/http_tls_roots.h"
#include "native_timers.h"
#include "recorder.h"
#include "tls_world.h"

using namespace toviad_test;

namespace {

// The server_name of a ClientHello record ("" without that extension), or
// "?" when the bytes are no ClientHello.
std::string server_name_of(const std::vector<unsigned char>& b) {
  size_t at = 0;
  auto need = [&](size_t n) { return at + n <= b.size(); };
  auto u16 = [&]() {
    const size_t v = (static_cast<size_t>(b[at]) << 8) | b[at + 1];
    at += 2;
    return v;
  };
  if (!need(5) || b[0] != 0x16) return "?";  // a handshake record
  at = 5;
  if (!need(4) || b[at] != 0x01) return "?";  // ClientHello
  at += 4 + 2 + 32;                           // its header, version, random
  if (!need(1)) return "?";
  at += 1 + b[at];  // session id
  if (!need(2)) return "?";
  at += u16();  // cipher suites
  if (!need(1)) return "?";
  at += 1 + b[at];  // compression methods
  if (!need(2)) return "";
  const size_t end = at + u16();
  while (at + 4 <= end && need(4)) {
    const size_t type = u16();
    const size_t len = u16();
    if (!need(len)) return "?";
    if (type == 0) {  // server_name: list length, name type, name length, name
      if (len < 5) return "?";
      const size_t name_len = (static_cast<size_t>(b[at + 3]) << 8) | b[at + 4];
      if (5 + name_len > len) return "?";
      return std::string(b.begin() + static_cast<long>(at) + 5,
                         b.begin() + static_cast<long>(at + 5 + name_len));
    }
    at += len;
  }
  return "";
}

// Accepts one connection on a dual-stack loopback port and keeps the first
// TLS record that comes.
class HelloCatcher {
 public:
  HelloCatcher() {
    fd_ = socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd_, 4) != 0) return;
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
    thread_ = std::thread([this]() { run(); });
  }
  ~HelloCatcher() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // Waits for the catcher to end; the record read.
  std::vector<unsigned char> hello() {
    if (thread_.joinable()) thread_.join();
    return hello_;
  }

 private:
  void run() {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return;
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    unsigned char buf[4096];
    size_t have = 0;
    while (have < sizeof(buf)) {
      pollfd q = {c, POLLIN, 0};
      if (poll(&q, 1, 5000) != 1) break;
      const ssize_t n = recv(c, buf + have, sizeof(buf) - have, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
      if (have >= 5 && have >= 5 + ((static_cast<size_t>(buf[3]) << 8) | buf[4])) break;
    }
    hello_.assign(buf, buf + have);
    close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<unsigned char> hello_;
};

using ServerName = NativeClientTest;

TEST_F(ServerName, AHostNameIsSentAndAnAddressIsNot) {
  TlsWorld& w = TlsWorld::get();
  if (!w.ok()) GTEST_SKIP() << w.error();
  const char* no_dirs[] = {nullptr};
  toviad::http::tls_set_root_sources_for_tests(no_dirs, "", w.ca_file().c_str());
  toviad::http::tls_forget_sessions_for_tests();
  struct Restore {
    ~Restore() { toviad::http::tls_set_root_sources_for_tests(nullptr, nullptr, nullptr); }
  } restore;
  struct Case {
    const char* host;
    const char* sent;
  };
  const Case cases[] = {{"localhost", "localhost"}, {"127.0.0.1", ""}, {"[::1]", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    HelloCatcher catcher;
    ASSERT_NE(catcher.port(), 0);
    const size_t before = recorder().all().size();
    Placement p;
    p.url = std::string("https://") + c.host + ":" + std::to_string(catcher.port()) + "/";
    ASSERT_GE(place(p), 0);
    EXPECT_EQ(server_name_of(catcher.hello()), c.sent);
    ASSERT_TRUE(recorder().wait(before + 1, 10000));
  }
}

}  // namespace
