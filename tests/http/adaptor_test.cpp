// The exported socket adaptor on real loopback sockets.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "ad_http.h"
#include "netns.h"

namespace {

// A listening IPv4 socket on an ephemeral loopback port.
struct Listener {
  int fd = -1;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname then reads back
  // which one it was. Tests running side by side therefore do not compete for a fixed number.
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(listen(fd, 16), 0);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  // Waits at most 5 seconds for a client and answers -1 after that, so a connection that never
  // comes fails the test instead of hanging it.
  int accept_one() {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    return accept(fd, nullptr, nullptr);
  }
};

// Only EBADF counts as closed. The kernel hands out freed descriptor numbers again, so the answer
// is meaningful only if nothing else was opened since the close in question.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A connected client socket made through the adaptor, and its peer.
struct Pair {
  // In both descriptors -1 means there is nothing to close. A test that closes one end itself sets
  // it to -1, or the destructor would close that number a second time.
  int client = -1;
  int server = -1;
  Listener listener;
  Pair() {
    unsigned char addr[16] = {};
    EXPECT_EQ(ToviAd_adaptor_http_gethostbyname("127.0.0.1", addr, listener.port), 0);
    client = ToviAd_adaptor_http_create();
    EXPECT_GE(client, 0);
    // The socket is non-blocking, so -2 stands for a connection under way, even on loopback. The
    // later poll for POLLOUT waits until the client end is connected.
    EXPECT_EQ(ToviAd_adaptor_http_connect(client, addr, listener.port), -2);
    server = listener.accept_one();
    EXPECT_GE(server, 0);
    pollfd p = {client, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
  }
  ~Pair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

TEST(Adaptor, InitReturnsItsArgument) {
  int x = 0;
  EXPECT_EQ(ToviAd_adaptor_http_init(&x), &x);
  EXPECT_EQ(ToviAd_adaptor_http_init(nullptr), nullptr);
}

TEST(Adaptor, ResolvesIntoTheIpv4Layout) {
  struct Case {
    const char* host;
    int port;
  };
  for (const Case& c : {Case{"127.0.0.1", 80}, Case{"localhost", 8080}}) {
    SCOPED_TRACE(c.host);
    unsigned char addr[16];
    // The filler makes sure that matching bytes were written by the call and were not there
    // before.
    memset(addr, 0xee, sizeof(addr));
    ASSERT_EQ(ToviAd_adaptor_http_gethostbyname(c.host, addr, c.port), 0);
    sockaddr_in in;
    memcpy(&in, addr, sizeof(in));
    EXPECT_EQ(in.sin_family, AF_INET);
    // For port 8080, which is 0x1F90, addr[2] must be 0x1F and addr[3] 0x90; port 80 gives 0 and
    // 80.
    EXPECT_EQ(addr[2], (c.port >> 8) & 0xff);  // network byte order
    EXPECT_EQ(addr[3], c.port & 0xff);
    EXPECT_EQ(in.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  }
  unsigned char addr[16];
  EXPECT_EQ(ToviAd_adaptor_http_gethostbyname(nullptr, addr, 80), -1);
  // An IPv6-only answer has no 16-byte IPv4 form: refused, nothing written
  // past the caller's 16 bytes.
  unsigned char guarded[32];
  memset(guarded, 0xee, sizeof(guarded));
  EXPECT_EQ(ToviAd_adaptor_http_gethostbyname("::1", guarded, 80), -1);
  for (size_t i = 16; i < sizeof(guarded); ++i) EXPECT_EQ(guarded[i], 0xee) << i;
}

TEST(Adaptor, UnresolvableHostIsMinusOne) {
  int rc = 0;
  // The .invalid top-level domain is reserved and never resolves, and without a network no
  // resolver can be reached to claim otherwise. The starting value 0 differs from the expected -1,
  // so the result has to come from the call.
  bool ran = toviad_test::run_without_network(
      [&] { unsigned char addr[16]; rc = ToviAd_adaptor_http_gethostbyname("no-such-host.invalid", addr, 80); });
  if (!ran) GTEST_SKIP() << "no network namespace (needs root)";
  EXPECT_EQ(rc, -1);
}

TEST(Adaptor, ConnectToLocalServerIsUnderWayAndNonBlocking) {
  Pair pair;
  EXPECT_TRUE(is_open(pair.client));
  EXPECT_NE(fcntl(pair.client, F_GETFL) & O_NONBLOCK, 0);
}

TEST(Adaptor, ConnectThatFailsAtOnceClosesTheSocket) {
  int rc = 0;
  int sock = -1;
  // Starts as true so that the expected false can only come from the check inside the lambda, made
  // right after the connect before the number can be reused.
  bool open_after = true;
  bool ran = toviad_test::run_without_network([&] {
    unsigned char addr[16] = {};
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback is down here
    memcpy(addr, &in, sizeof(in));
    sock = ToviAd_adaptor_http_create();
    rc = ToviAd_adaptor_http_connect(sock, addr, 80);
    open_after = is_open(sock);
  });
  if (!ran) GTEST_SKIP() << "no network namespace (needs root)";
  EXPECT_EQ(rc, -1);
  EXPECT_FALSE(open_after);
}

TEST(Adaptor, IdleConnectedSocketIsWritableAtOnceAndNotReadable) {
  Pair pair;
  // The adaptor answers 1 for a socket that is only writable and 2 once there is something to
  // read. After the byte arrives the socket is still writable, yet the answer changes to 2. In
  // ISSET the second argument picks the direction, 1 for writing and 0 for reading.
  EXPECT_EQ(ToviAd_adaptor_http_select(pair.client), 1);
  EXPECT_EQ(ToviAd_adaptor_http_ISSET(pair.client, 1), 1);
  EXPECT_EQ(ToviAd_adaptor_http_ISSET(pair.client, 0), 0);

  ASSERT_EQ(write(pair.server, "x", 1), 1);
  // Waits for the byte to reach the client, since the write on the peer's side alone does not
  // promise that it is already readable.
  pollfd p = {pair.client, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(ToviAd_adaptor_http_select(pair.client), 2);
  EXPECT_EQ(ToviAd_adaptor_http_ISSET(pair.client, 0), 1);
  char c = 0;
  EXPECT_EQ(ToviAd_adaptor_http_rcv(pair.client, &c, 1), 1);
  EXPECT_EQ(c, 'x');
}

// An fd_set has room for descriptors below FD_SETSIZE, 1024 on Linux, and setting a bit beyond
// that would write outside it. The duplicate at 1500 is a valid, connected socket, so it is
// refused for its number alone. The soft limit of 1600 is what allows dup2 to create it.
TEST(Adaptor, DescriptorOutsideTheSetsIsRefused) {
  rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max < 1600) GTEST_SKIP() << "descriptor limit below 1600";
  rlimit raised = lim;
  raised.rlim_cur = 1600;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  Pair pair;
  int high = dup2(pair.client, 1500);
  ASSERT_EQ(high, 1500);
  EXPECT_EQ(ToviAd_adaptor_http_select(high), -1);
  EXPECT_EQ(ToviAd_adaptor_http_ISSET(high, 1), 0);
  EXPECT_EQ(ToviAd_adaptor_http_ISSET(high, 0), 0);
  EXPECT_EQ(ToviAd_adaptor_http_select(-1), -1);
  close(high);
  // The limit belongs to the whole process, so it is put back for the tests that follow.
  setrlimit(RLIMIT_NOFILE, &lim);
}

TEST(Adaptor, SendToAClosedPeerFailsWithoutSignal) {
  // With SIGPIPE at its default, a raised signal would end this process.
  signal(SIGPIPE, SIG_DFL);
  Pair pair;
  close(pair.server);
  pair.server = -1;
  char c;
  pollfd p = {pair.client, POLLIN, 0};
  // The peer's close counts as readable, and the receive after it answers 0 for end of stream.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(ToviAd_adaptor_http_rcv(pair.client, &c, 1), 0);  // the peer's close
  int rc = 0;
  // The first send can still succeed, because the kernel accepts the data before the peer's reset
  // comes back. Up to 50 tries with 10 ms between them give the reset about half a second. A
  // failed send skips the pause, so errno is not overwritten by usleep.
  for (int i = 0; i < 50 && rc >= 0; ++i) {
    rc = ToviAd_adaptor_http_send(pair.client, "data", 4);
    if (rc >= 0) usleep(10000);
  }
  EXPECT_LT(rc, 0);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
}

TEST(Adaptor, CloseReturnsTheSystemsResult) {
  int sock = ToviAd_adaptor_http_create();
  ASSERT_GE(sock, 0);
  EXPECT_EQ(ToviAd_adaptor_socket_close(sock), 0);
  // The number is no longer open, so the system's close fails and its -1 is passed on. This holds
  // because no other descriptor is opened between the two calls.
  EXPECT_EQ(ToviAd_adaptor_socket_close(sock), -1);
}

std::atomic<int> g_thread_ran{0};
void* thread_body(void* arg) {
  // The argument points to a local variable of the test, which stays alive because the test joins
  // the thread before it returns.
  g_thread_ran.store(*static_cast<int*>(arg));
  return nullptr;
}

TEST(Adaptor, ThreadStarterRunsTheFunctionAndReportsItsId) {
  int value = 42;
  pthread_t out;
  // The id comes back both as the result and through the last argument. The join that follows also
  // needs the thread to be joinable, not detached.
  pthread_t id = Toviad_adaptor_http_thread(thread_body, &value, &out);
  EXPECT_TRUE(pthread_equal(id, out));
  ASSERT_EQ(pthread_join(id, nullptr), 0);
  EXPECT_EQ(g_thread_ran.load(), 42);
}

}  // namespace
