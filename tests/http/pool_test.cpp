// Connections kept for reuse: seen from nginx's access log ($connection),
// which answers make a connection reusable, what a server that closes an
// idle connection costs (nothing), that a POST is never sent twice, the
// bounds of the pool, and its end at shut-down. Driven by native timers, no
// JVM.
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ad_http.h"
#include "ad_settings.h"
#include "http/http_pool.h"
#include "http/http_tls.h"
#include "http/http_tls_roots.h"
#include "native_timers.h"
#include "nginx_server.h"
#include "recorder.h"
#include "scripted_server.h"
#include "tls_world.h"

using namespace toviad_test;
using toviad::http::pool_count;
using toviad::http::set_keep_alive_ms;

namespace {

const std::string kHead200 = "HTTP/1.1 200 OK\r\n";

std::string with_length(const std::string& body, const std::string& extra_headers = "") {
  return kHead200 + extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Places a GET (or a POST) and waits for its completion; its result code.
int fetch(const std::string& url, uint16_t method = AD_HTTP_METHOD_GET,
          std::string* body = nullptr) {
  const size_t before = recorder().all().size();
  Placement p;
  p.url = url;
  p.method = method;
  if (method == AD_HTTP_METHOD_POST) p.body = "a=1";
  const int id = place(p);
  if (id < 0) return id;
  if (!recorder().wait(before + 1, 10000)) return 1;
  Outcome o = recorder().all()[before];
  if (body != nullptr) *body = o.body;
  return o.result;
}

bool wait_pool_count(int n, int timeout_ms) {
  const long long end = now_ms() + timeout_ms;
  while (pool_count() != n && now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pool_count() == n;
}

using Reuse = NativeClientTest;

class ReuseNginx : public NativeClientTest {
 protected:
  void SetUp() override {
    NativeClientTest::SetUp();
    if (NginxServer::binary().empty()) GTEST_SKIP() << "nginx is not installed";
    NginxOptions options;
    options.keepalive_s = 60;
    options.log_connections = true;
    options.listen_ipv6 = true;  // "localhost" may come first as ::1
    nginx_ = std::make_unique<NginxServer>(root_.path(), options);
    ASSERT_TRUE(nginx_->start()) << nginx_->error();
    ASSERT_TRUE(write_file(root_.file("a.txt"), "alpha"));
  }
  void TearDown() override {
    NativeClientTest::TearDown();
    nginx_.reset();
  }
  // The connection serials of the access log's lines for path, waiting
  // until n are there.
  std::vector<std::string> connections_of(const std::string& path, size_t n) {
    std::vector<std::string> serials;
    const long long end = now_ms() + 3000;
    do {
      serials.clear();
      for (const std::string& line : nginx_->access_log()) {
        if (line.find(" " + path + " ") != std::string::npos) {
          serials.push_back(line.substr(0, line.find(' ')));
        }
      }
      if (serials.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (now_ms() < end);
    return serials;
  }
  TempDir root_;
  std::unique_ptr<NginxServer> nginx_;
};

// One after the other, the requests to one origin share one connection;
// with a keep-alive time of 0 each has its own, as before.
TEST_F(ReuseNginx, RequestsOneAfterTheOtherShareAConnectionUnlessKeepAliveIsOff) {
  struct Case {
    const char* name;
    int32_t keep_alive_ms;
    size_t distinct;
  };
  const Case cases[] = {{"kept", AD_SETTING_HTTP_KEEP_ALIVE_MS, 1}, {"keep_alive_0", 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_keep_alive_ms(c.keep_alive_ms);
    const std::string path = std::string("/a.txt?") + c.name;
    for (int i = 0; i < 4; ++i) {
      std::string body;
      ASSERT_EQ(fetch(nginx_->url(path), AD_HTTP_METHOD_GET, &body), AD_HTTP_OK);
      EXPECT_EQ(body, "alpha");
    }
    std::vector<std::string> serials = connections_of(path, 4);
    ASSERT_EQ(serials.size(), 4u);
    EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()).size(), c.distinct);
    EXPECT_EQ(pool_count(), c.keep_alive_ms > 0 ? 1 : 0);
    ToviAd_HttpUnInit();
    EXPECT_EQ(pool_count(), 0);
  }
}

// Six at once to each of two origins (the same server by address and by
// name; it answers only after all six are connected): four stay idle per
// origin, eight in all; shut-down closes them.
TEST_F(Reuse, IdleConnectionsAreBoundedPerOriginAndInAll) {
  static_assert(AD_SETTING_HTTP_IDLE_PER_ORIGIN == 4 && AD_SETTING_HTTP_IDLE_TOTAL == 8,
                "the case counts on the shipped bounds");
  // Every answer comes late, so that all six of a round are open at once.
  ScriptedServer server({Step::read_request(), Step::sleep(400), Step::send(with_length("b")),
                         Step::read_request(), Step::sleep(400), Step::send(with_length("b")),
                         Step::hold()});
  const std::string by_name = "http://localhost:" + std::to_string(server.port()) + "/b";
  int connections = 0;
  for (const std::string& url : {server.url("/b"), by_name}) {
    const size_t before = recorder().all().size();
    for (int i = 0; i < 6; ++i) ASSERT_GE(place_get(url), 0);
    ASSERT_TRUE(recorder().wait(before + 6, 10000));
    for (size_t k = before; k < before + 6; ++k) EXPECT_EQ(recorder().all()[k].result, AD_HTTP_OK);
    connections += 6;
    EXPECT_EQ(server.connections(), connections);  // six of its own each
    EXPECT_EQ(pool_count(), connections == 6 ? AD_SETTING_HTTP_IDLE_PER_ORIGIN
                                             : AD_SETTING_HTTP_IDLE_TOTAL);
  }
  EXPECT_EQ(pool_count(), AD_SETTING_HTTP_IDLE_TOTAL);
  // Each origin still has its four: six more requests take them and make
  // two new connections per origin.
  for (const std::string& url : {server.url("/b"), by_name}) {
    const size_t before = recorder().all().size();
    for (int i = 0; i < 6; ++i) ASSERT_GE(place_get(url), 0);
    ASSERT_TRUE(recorder().wait(before + 6, 10000));
  }
  EXPECT_EQ(server.connections(), connections + 2 * (6 - AD_SETTING_HTTP_IDLE_PER_ORIGIN));
  ToviAd_HttpUnInit();
  EXPECT_EQ(pool_count(), 0);
}

// Which answers leave their connection for the next request: those framed
// by a length or by chunks, read exactly to their end, that do not ask to
// close it; error statuses too (their bodies are read to the end).
TEST_F(Reuse, WhichAnswersLeaveTheirConnection) {
  struct Case {
    const char* name;
    std::string answer;
    int result;
    bool kept;
  };
  const Case cases[] = {
      {"length", with_length("hello"), AD_HTTP_OK, true},
      {"chunked", kHead200 + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       AD_HTTP_OK, true},
      {"error_status_with_body", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!",
       AD_HTTP_STATUS_ERR, true},
      {"no_content", "HTTP/1.1 204 No Content\r\n\r\n", AD_HTTP_OK, true},
      {"server_says_close", with_length("hello", "Connection: close\r\n"), AD_HTTP_OK, false},
      {"http10", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", AD_HTTP_OK, false},
      {"http10_keep_alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello",
       AD_HTTP_OK, true},
      {"bytes_past_the_length", with_length("hello") + "junk", AD_HTTP_OK, false},
      {"bytes_past_the_last_chunk",
       kHead200 + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\njunk", AD_HTTP_OK,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Step::read_request(), Step::send(c.answer), Step::hold()});
    EXPECT_EQ(fetch(server.url("/x")), c.result);
    EXPECT_EQ(pool_count(), c.kept ? 1 : 0);
    ToviAd_HttpUnInit();
    EXPECT_EQ(pool_count(), 0);
  }
}

// A server that closes an idle connection: noticed while it idles, or, when
// the close crosses the next request, that GET is sent once more on a new
// connection. Neither costs a failed request.
TEST_F(Reuse, AServerClosingAnIdleConnectionCostsNoFailedRequest) {
  {
    SCOPED_TRACE("closed_while_idle");
    ScriptedServer server(
        {Step::read_request(), Step::send(with_length("one")), Step::sleep(100), Step::close()});
    ASSERT_EQ(fetch(server.url("/1")), AD_HTTP_OK);
    EXPECT_EQ(pool_count(), 1);
    EXPECT_TRUE(wait_pool_count(0, 2000));  // its close was noticed
    ASSERT_EQ(fetch(server.url("/2")), AD_HTTP_OK);
    EXPECT_EQ(server.connections(), 2);
    ASSERT_TRUE(server.wait_requests(2, 1000));
    EXPECT_EQ(server.requests().size(), 2u);
    ToviAd_HttpUnInit();
  }
  {
    SCOPED_TRACE("closed_as_the_next_request_comes");
    // Every connection answers once, then reads the next request and closes
    // without a word.
    ScriptedServer server({Step::read_request(), Step::send(with_length("ok")),
                           Step::read_request(), Step::close()});
    ASSERT_EQ(fetch(server.url("/1")), AD_HTTP_OK);
    std::string body;
    ASSERT_EQ(fetch(server.url("/2"), AD_HTTP_METHOD_GET, &body), AD_HTTP_OK);
    EXPECT_EQ(body, "ok");
    EXPECT_EQ(server.connections(), 2);
    ASSERT_TRUE(server.wait_requests(3, 1000));
    std::vector<std::string> r = server.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], r[2]);  // the same GET, once more
    EXPECT_EQ(r[1].substr(0, 7), "GET /2 ");
    ToviAd_HttpUnInit();
  }
  {
    SCOPED_TRACE("sent_once_more_only_once");
    ScriptedServer server({{Step::read_request(), Step::send(with_length("ok")),
                            Step::read_request(), Step::close()},
                           {Step::read_request(), Step::close()}});
    ASSERT_EQ(fetch(server.url("/1")), AD_HTTP_OK);
    EXPECT_EQ(fetch(server.url("/2")), AD_HTTP_RCV_ERR);
    EXPECT_EQ(server.connections(), 2);
    ToviAd_HttpUnInit();
  }
  {
    SCOPED_TRACE("not_sent_again_once_part_of_the_answer_came");
    // The kept connection's next answer breaks off inside its head: the
    // server did answer, so the request fails and is not sent once more
    // (which would take a fresh connection and get the whole answer).
    ScriptedServer server({Step::read_request(), Step::send(with_length("ok")),
                           Step::read_request(), Step::send("HTTP/1.1 200 OK\r\nContent-"),
                           Step::close()});
    ASSERT_EQ(fetch(server.url("/1")), AD_HTTP_OK);
    EXPECT_NE(fetch(server.url("/2")), AD_HTTP_OK);
    EXPECT_EQ(server.connections(), 1);
    ToviAd_HttpUnInit();
  }
}

// A POST never takes an idle connection (should the server have closed it,
// the POST could not be sent again), and is never sent twice.
TEST_F(Reuse, APostIsNeverSentTwice) {
  ScriptedServer server({
      // The first connection answers the GET, then closes on whatever comes.
      {Step::read_request(), Step::send(with_length("ok")), Step::read_request(), Step::close()},
      // Every later one reads a request and closes without an answer.
      {Step::read_request(), Step::close()},
  });
  ASSERT_EQ(fetch(server.url("/get")), AD_HTTP_OK);
  EXPECT_EQ(pool_count(), 1);
  EXPECT_EQ(fetch(server.url("/post"), AD_HTTP_METHOD_POST), AD_HTTP_RCV_ERR);
  ASSERT_TRUE(server.wait_requests(2, 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> r = server.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].substr(0, 11), "POST /post ");
  EXPECT_EQ(server.connections(), 2);  // not on the idle connection
  EXPECT_EQ(pool_count(), 1);          // which is still there for a GET
}

// Idle connections go after the keep-alive time, and the routine with them;
// with keep-alive on, requests no longer ask for the connection's close.
TEST_F(Reuse, IdleConnectionsGoAfterTheirTimeAndTheRoutineWithThem) {
  set_keep_alive_ms(300);
  ScriptedServer server({Step::read_request(), Step::send(with_length("ok")), Step::hold()});
  ASSERT_EQ(fetch(server.url("/x")), AD_HTTP_OK);
  EXPECT_EQ(pool_count(), 1);
  EXPECT_EQ(native_timer_count(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(pool_count(), 1);
  EXPECT_TRUE(wait_pool_count(0, 2000));
  const long long end = now_ms() + 2000;
  while (native_timer_count() > 0 && now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(native_timer_count(), 0);
  ASSERT_TRUE(server.wait_requests(1, 1000));
  EXPECT_EQ(server.requests()[0],
            "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
}

// The client trusts only the test CA, with no TLS session kept from an
// earlier case, while it lives; the library's own roots again after.
struct TrustOnlyTestCa {
  explicit TrustOnlyTestCa(TlsWorld& w) {
    const char* no_dirs[] = {nullptr};
    toviad::http::tls_set_root_sources_for_tests(no_dirs, "", w.ca_file().c_str());
    toviad::http::tls_forget_sessions_for_tests();
  }
  ~TrustOnlyTestCa() { toviad::http::tls_set_root_sources_for_tests(nullptr, nullptr, nullptr); }
  TrustOnlyTestCa(const TrustOnlyTestCa&) = delete;
  TrustOnlyTestCa& operator=(const TrustOnlyTestCa&) = delete;
};

// https connections are kept alike (socket and TLS state together): the
// requests after the first need no handshake; once the server has closed
// the idle connection, the next one resumes the TLS session.
TEST_F(Reuse, HttpsConnectionsAreKeptWithTheirTlsState) {
  TlsWorld& w = TlsWorld::get();
  if (!w.ok()) GTEST_SKIP() << w.error();
  TrustOnlyTestCa trust(w);
  NginxOptions options;
  options.keepalive_s = 1;  // nginx closes an idle connection after a second
  for (const char* protocols : {"TLSv1.2", "TLSv1.3"}) {
    NginxTlsSite site;
    site.cert = w.cert_file("rsa.crt");
    site.key = w.cert_file("rsa.key");
    site.protocols = protocols;
    options.tls_sites.push_back(site);
  }
  TempDir root;
  ASSERT_TRUE(write_file(root.file("t.txt"), "tls body"));
  NginxServer nginx(root.path(), options);
  ASSERT_TRUE(nginx.start()) << nginx.error();
  for (size_t i = 0; i < options.tls_sites.size(); ++i) {
    SCOPED_TRACE(options.tls_sites[i].protocols);
    const std::string url = nginx.tls_url(i, "/t.txt");
    for (int k = 0; k < 3; ++k) {
      std::string body;
      ASSERT_EQ(fetch(url, AD_HTTP_METHOD_GET, &body), AD_HTTP_OK);
      EXPECT_EQ(body, "tls body");
    }
    ASSERT_TRUE(wait_pool_count(0, 4000));  // the server's close, noticed
    ASSERT_EQ(fetch(url), AD_HTTP_OK);
    // "<port> <protocol> <r|.> <connection> <uri>" per request of this site.
    std::vector<std::vector<std::string>> lines;
    const long long end = now_ms() + 3000;
    do {
      lines.clear();
      for (const std::string& line : nginx.tls_log()) {
        std::vector<std::string> f;
        size_t at = 0;
        while (at <= line.size()) {
          size_t sp = line.find(' ', at);
          if (sp == std::string::npos) sp = line.size();
          f.push_back(line.substr(at, sp - at));
          at = sp + 1;
        }
        if (f.size() == 5 && f[0] == std::to_string(nginx.tls_port(i))) lines.push_back(f);
      }
      if (lines.size() >= 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (now_ms() < end);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0][3], lines[1][3]);
    EXPECT_EQ(lines[1][3], lines[2][3]);
    EXPECT_NE(lines[2][3], lines[3][3]);
    EXPECT_EQ(lines[0][2], ".");
    EXPECT_EQ(lines[3][2], "r");
    ToviAd_HttpUnInit();
  }
}

// An https answer whose last record goes on past the body: the bytes after
// it were taken from the socket with that record and wait inside the TLS
// state, where poll does not see them and no read of the answer noticed
// them (the read that ended the body had room for no more). The connection
// is not fit for the next request; the same answer in records that end
// with it leaves its connection for reuse. The server (openssl s_server)
// sends in records of 16 KiB: the head and the body's start in the first,
// the rest of the body in the second, which the receive buffer (exactly as
// large as the body) takes up to the body's end.
TEST_F(Reuse, BytesPastTheBodyInsideTheTlsStateLeaveTheConnectionUnfit) {
  TlsWorld& w = TlsWorld::get();
  if (!w.ok()) GTEST_SKIP() << w.error();
  TrustOnlyTestCa trust(w);
  constexpr size_t kRecord = 16384;
  const std::string body = pattern_bytes(AD_HTTP_RCV_BUF_SIZE, 41);
  const std::string answer = with_length(body);
  ASSERT_GT(answer.size(), kRecord);
  ASSERT_LT(answer.size(), 2 * kRecord);
  struct Case {
    const char* name;
    std::string sent;
    bool kept;
  };
  const Case cases[] = {
      {"records_end_with_the_answer", answer, true},
      {"last_record_goes_on_past_the_body", answer + std::string(2 * kRecord - answer.size(), 'x'),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoldingTlsServer server("rsa");
    ASSERT_TRUE(server.ok());
    const size_t before = recorder().all().size();
    Placement p;
    p.url = "https://localhost:" + std::to_string(server.port()) + "/tail";
    const int id = place(p);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(server.send(c.sent));
    ASSERT_TRUE(recorder().wait(before + 1, 10000));
    const Outcome o = recorder().all()[before];
    EXPECT_EQ(o.result, AD_HTTP_OK);
    EXPECT_TRUE(o.body == body);
    EXPECT_EQ(pool_count(), c.kept ? 1 : 0);
    ToviAd_HttpUnInit();
  }
}

}  // namespace
