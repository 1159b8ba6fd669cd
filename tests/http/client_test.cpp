// The HTTP client as a whole, in the embedded JVM (the poll timer ticks on a
// java.util.Timer thread, file names go through Ad_FileSys), against the
// scripted server and nginx on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "client_fixture.h"
#include "embedded_jvm.h"
#include "netns.h"
#include "nginx_server.h"
#include "scripted_server.h"
#include "host_bridge.h"
#include "http/http_transfer.h"
#include "ad_settings.h"
#include "ad_timer.h"
#include "http/http_client.h"
#include "http/http_pool.h"

using namespace toviad_test;

namespace {

const std::string kHead200 = "HTTP/1.1 200 OK\r\n";

std::string with_length(const std::string& status_line, const std::string& body) {
  return status_line + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
}

// The one completion of a request, waiting for it.
Outcome only_outcome(int id, int timeout_ms = 10000) {
  Outcome o = recorder().wait_of(id, timeout_ms);
  if (o.http_id != id) ADD_FAILURE() << "no completion for request " << id;
  return o;
}

void set_fail_create_timer(bool fail) {
  JNIEnv* e = env();
  jclass cls = e->FindClass("com/tovi/ad/Ad_Utils");
  jmethodID m = e->GetStaticMethodID(cls, "setFailCreateTimer", "(Z)V");
  e->CallStaticVoidMethod(cls, m, fail ? JNI_TRUE : JNI_FALSE);
  clear_exception(e);
  e->DeleteLocalRef(cls);
}

using HttpClient = HttpClientTest;

TEST_F(HttpClient, OneReadAnswerIsDeliveredWithEveryField) {
  const std::string body = pattern_bytes(100);
  const std::string head = with_length(kHead200, body);
  ScriptedServer server(answer(head, body));
  static char adl[] = "ADL1";
  static char tovi[] = "TOVI1";
  int object = 0;
  int xml = 0;
  AdHttpReq req;
  memset(&req, 0, sizeof(req));
  std::string url = server.url("/ad?x=1");
  req.url = url.c_str();
  req.fullpath = "";  // empty: the body stays in memory
  req.req_object = &object;
  req.req_type = 3;
  req.pXml = &xml;
  req.adlcode = adl;
  req.tovicode = tovi;
  req.cache_flag = 7;
  int id = ToviAd_SendHttpRequest(&req, progress_cb, release_cb);
  ASSERT_EQ(id, 0);
  Outcome o = only_outcome(id);
  EXPECT_EQ(o.result, AD_HTTP_OK);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.rcvd_len, 100);
  EXPECT_EQ(o.body, body);
  EXPECT_TRUE(o.zero_after_body);
  EXPECT_EQ(o.header, head);
  EXPECT_EQ(o.header_len, static_cast<int>(head.size()));
  EXPECT_TRUE(o.path_null);
  EXPECT_EQ(o.req_object, &object);
  EXPECT_EQ(o.req_type, 3);
  EXPECT_EQ(o.pXml, &xml);
  EXPECT_EQ(o.adlcode, adl);
  EXPECT_EQ(o.tovicode, tovi);
  EXPECT_EQ(o.cache_flag, 7);
  EXPECT_NE(o.thread, std::this_thread::get_id());  // on the poll timer's thread
  std::vector<ProgressCall> progress = recorder().progress();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].received, 100);
  EXPECT_EQ(progress[0].content_len, 100);
  EXPECT_EQ(progress[0].req_object, &object);
  ASSERT_TRUE(server.wait_requests(1, 5000));
  EXPECT_EQ(server.requests()[0],
            "GET /ad?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\n\r\n");
  // Released by the callback: the routine stops and deletes its timer.
  EXPECT_TRUE(wait_no_poll_timer(5000));
}

// Answers of every shape, all placed at once, each against a server of its
// own.
struct AnswerCase {
  const char* name;
  std::vector<Step> script;
  int result;
  int status;
  std::string body;       // expected body for result 0
  int max_ms;             // the end must come within this
};

std::vector<AnswerCase> answer_cases() {
  const std::string small = pattern_bytes(300, 2);
  const std::string full = pattern_bytes(AD_HTTP_RCV_BUF_SIZE, 3);
  const std::string big = pattern_bytes(AD_HTTP_RCV_BUF_SIZE + 1, 4);
  const std::string pad = "X-Pad: " + std::string(5000, 'p') + "\r\n";
  const std::string chunked_head = kHead200 + "Transfer-Encoding: chunked\r\n\r\n";
  std::vector<AnswerCase> c;
  c.push_back({"head_then_body_in_a_later_read",
               {Step::read_request(), Step::send(with_length(kHead200, small)), Step::sleep(150),
                Step::send(small), Step::close()},
               0, 200, small, 5000});
  c.push_back({"head_split_over_reads_and_long",
               {Step::read_request(), Step::send(kHead200 + pad), Step::sleep(100),
                Step::send("Content-Length: 300\r\n\r"), Step::sleep(100), Step::send("\n" + small),
                Step::close()},
               0, 200, small, 5000});
  c.push_back({"chunked_in_pieces",
               {Step::read_request(), Step::send(chunked_head + "5\r\nhel"), Step::sleep(100),
                Step::send("lo\r\n6;x=y\r\n world\r"), Step::sleep(100),
                Step::send("\n0\r\nTrailer: 1\r\n\r\n"), Step::hold()},
               0, 200, "hello world", 5000});
  c.push_back({"no_length_ends_at_close",
               {Step::read_request(), Step::send(kHead200 + "\r\n" + small.substr(0, 100)),
                Step::sleep(100), Step::send(small.substr(100)), Step::close()},
               0, 200, small, 5000});
  c.push_back({"body_exactly_the_buffer",
               answer(with_length(kHead200, full), full), 0, 200, full, 5000});
  c.push_back({"status_300_is_success",
               answer(with_length("HTTP/1.1 300 Multiple\r\n", small), small), 0, 300, small,
               5000});
  c.push_back({"no_content_204", {Step::read_request(), Step::send("HTTP/1.1 204 No\r\n\r\n"),
                                  Step::hold()},
               0, 204, "", 5000});
  c.push_back({"closed_before_the_announced_length",
               {Step::read_request(), Step::send(with_length(kHead200, small) + "abc"),
                Step::sleep(100), Step::close()},
               -12, 200, "", 3000});
  c.push_back({"closed_inside_a_chunk",
               {Step::read_request(), Step::send(chunked_head + "10\r\nabc"), Step::close()}, -12,
               200, "", 3000});
  c.push_back({"broken_chunk_framing",
               {Step::read_request(), Step::send(chunked_head + "zz\r\n"), Step::hold()}, -12, 200,
               "", 3000});
  c.push_back({"closed_before_any_answer", {Step::read_request(), Step::close()}, -12, 0, "",
               3000});
  c.push_back({"reset_after_the_request", {Step::read_request(), Step::reset()}, -12, 0, "",
               3000});
  c.push_back({"not_http", {Step::read_request(), Step::send("SSH-2.0-OpenSSH\r\n\r\n"),
                            Step::hold()},
               -12, 0, "", 3000});
  c.push_back({"length_not_a_number",
               {Step::read_request(), Step::send(kHead200 + "Content-Length: 12abc\r\n\r\n"),
                Step::hold()},
               -12, 0, "", 3000});
  c.push_back({"length_past_the_counters",
               {Step::read_request(), Step::send(kHead200 + "Content-Length: 4294967396\r\n\r\n"),
                Step::hold()},
               -12, 0, "", 3000});
  c.push_back({"head_larger_than_the_buffer",
               {Step::read_request(),
                Step::send(kHead200 + "X-Pad: " + std::string(AD_HTTP_RCV_BUF_SIZE, 'p')),
                Step::hold()},
               -12, 0, "", 3000});
  return c;
}

// Statuses outside 200 to 300: the answer is read to its end (its body
// counted in rcvd_len, never handed over), then reported -6; an answer cut
// short is still a receive failure.
std::vector<AnswerCase> error_status_cases() {
  const std::string small = pattern_bytes(300, 6);
  const std::string big = pattern_bytes(AD_HTTP_RCV_BUF_SIZE + 1, 7);
  std::vector<AnswerCase> c;
  c.push_back({"status_301", answer(with_length("HTTP/1.1 301 Moved\r\n", small), small), -6,
               301, small, 5000});
  c.push_back({"status_199_has_no_body",
               {Step::read_request(), Step::send("HTTP/1.1 199 Odd\r\n\r\n"), Step::hold()}, -6,
               199, "", 3000});
  c.push_back({"status_304_has_no_body_despite_its_length",
               {Step::read_request(),
                Step::send("HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n"),
                Step::hold()},
               -6, 304, "", 3000});
  c.push_back({"status_404_body_in_a_later_read",
               {Step::read_request(), Step::send(with_length("HTTP/1.1 404 Not Found\r\n", small)),
                Step::sleep(200), Step::send(small), Step::hold()},
               -6, 404, small, 5000});
  c.push_back({"status_404_body_larger_than_the_buffer",
               answer(with_length("HTTP/1.1 404 Not Found\r\n", big), big), -6, 404, big, 5000});
  c.push_back({"status_500_chunked",
               {Step::read_request(),
                Step::send("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nbad\r\n"),
                Step::sleep(100), Step::send("0\r\n\r\n"), Step::hold()},
               -6, 500, "bad", 5000});
  c.push_back({"status_500_until_close",
               {Step::read_request(), Step::send("HTTP/1.1 500 Oops\r\n\r\n" + small),
                Step::close()},
               -6, 500, small, 5000});
  c.push_back({"status_500_closed_before_its_length",
               {Step::read_request(),
                Step::send(with_length("HTTP/1.1 500 Oops\r\n", small) + "abc"), Step::sleep(100),
                Step::close()},
               -12, 500, "", 3000});
  return c;
}

std::vector<AnswerCase> memory_limit_cases() {
  const std::string big = pattern_bytes(AD_HTTP_RCV_BUF_SIZE + 1, 5);
  std::string chunked = kHead200 + "Transfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < big.size(); at += 4000) {
    std::string part = big.substr(at, 4000);
    char size[16];
    snprintf(size, sizeof(size), "%zx\r\n", part.size());
    chunked += size + part + "\r\n";
  }
  chunked += "0\r\n\r\n";
  std::vector<AnswerCase> c;
  c.push_back({"length_above_the_buffer", {Step::read_request(),
                                           Step::send(with_length(kHead200, big)), Step::hold()},
               AD_HTTP_TOO_LARGE_ERR, 200, "", 3000});
  c.push_back({"chunked_above_the_buffer", {Step::read_request(), Step::send(chunked),
                                            Step::hold()},
               AD_HTTP_TOO_LARGE_ERR, 200, "", 3000});
  c.push_back({"to_close_above_the_buffer",
               {Step::read_request(), Step::send(kHead200 + "\r\n" + big), Step::hold()},
               AD_HTTP_TOO_LARGE_ERR, 200, "", 3000});
  return c;
}

void run_answer_cases(const std::vector<AnswerCase>& cases) {
  ASSERT_LE(cases.size(), static_cast<size_t>(AD_HTTP_SLOT_COUNT));
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::vector<int> ids;
  std::vector<long long> placed;
  // Slots are reused as early cases end: each case is known by its object.
  for (const AnswerCase& c : cases) {
    servers.push_back(std::make_unique<ScriptedServer>(c.script));
    Placement p;
    p.url = servers.back()->url("/case");
    p.req_object = const_cast<AnswerCase*>(&c);
    placed.push_back(now_ms());
    ids.push_back(place(p));
    ASSERT_GE(ids.back(), 0) << c.name;
  }
  ASSERT_TRUE(recorder().wait(cases.size(), 15000));
  for (size_t i = 0; i < cases.size(); ++i) {
    const AnswerCase& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<Outcome> all = recorder().of_object(const_cast<AnswerCase*>(&c));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].http_id, ids[i]);
    const Outcome& o = all[0];
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.status, c.status);
    EXPECT_LE(o.at_ms - placed[i], c.max_ms);
    if (c.result == AD_HTTP_OK) {
      EXPECT_EQ(o.body, c.body);
      EXPECT_EQ(o.rcvd_len, static_cast<int>(c.body.size()));
      EXPECT_TRUE(o.zero_after_body);
      EXPECT_FALSE(o.header_null);
      EXPECT_EQ(o.header_len, static_cast<int>(o.header.size()));
      EXPECT_EQ(o.header.substr(o.header.size() - 4), "\r\n\r\n");
    } else {
      EXPECT_TRUE(o.buf_null);
      EXPECT_TRUE(o.header_null);
      EXPECT_TRUE(o.path_null);
      if (c.result == AD_HTTP_STATUS_ERR) {
        EXPECT_EQ(o.rcvd_len, static_cast<int>(c.body.size()));
        EXPECT_GT(o.header_len, 0);
      }
    }
  }
}

TEST_F(HttpClient, AnswersOfEveryShape) { run_answer_cases(answer_cases()); }

TEST_F(HttpClient, ErrorStatusesAreReadToTheirEnd) { run_answer_cases(error_status_cases()); }

TEST_F(HttpClient, BodiesAboveTheBufferWithoutAFileAreRefused) {
  run_answer_cases(memory_limit_cases());
}

TEST_F(HttpClient, ProgressAfterEveryRead) {
  const std::string body = pattern_bytes(100, 9);
  ScriptedServer server({Step::read_request(), Step::send(with_length(kHead200, body)),
                         Step::sleep(300), Step::send(body.substr(0, 40)), Step::sleep(300),
                         Step::send(body.substr(40)), Step::close()});
  Placement p;
  p.url = server.url("/p");
  p.progress = progress_cb;
  int id = place(p);
  ASSERT_GE(id, 0);
  EXPECT_EQ(only_outcome(id).result, AD_HTTP_OK);
  std::vector<ProgressCall> calls = recorder().progress();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].received, 0);  // the header block alone
  EXPECT_EQ(calls[1].received, 40);
  EXPECT_EQ(calls[2].received, 100);
  for (const ProgressCall& c : calls) EXPECT_EQ(c.content_len, 100);
}

TEST_F(HttpClient, PostAndHeaderBlockGoOutAsComposed) {
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  Placement p;
  p.url = server.url("/submit?a=1");
  p.method = AD_HTTP_METHOD_POST;
  p.header = "User-Agent: tovi\r\nX-Tovi: 1\r\n";
  p.body = std::string("a=1\0b", 5);
  int id = place(p);
  ASSERT_GE(id, 0);
  EXPECT_EQ(only_outcome(id).result, AD_HTTP_OK);
  ASSERT_TRUE(server.wait_requests(1, 5000));
  EXPECT_EQ(server.requests()[0],
            "POST /submit?a=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nUser-Agent: tovi\r\nX-Tovi: 1\r\n"
            "Content-Length: 5\r\n\r\n" +
                std::string("a=1\0b", 5));
}

TEST_F(HttpClient, GatewayFormTextStillConnectsToTheUrlsHost) {
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  Placement p;
  p.url = server.url("/media/a.gif");
  p.use_proxy = 1;
  p.header = "Accept: */*\r\n";
  int id = place(p);
  ASSERT_GE(id, 0);
  EXPECT_EQ(only_outcome(id).result, AD_HTTP_OK);
  ASSERT_TRUE(server.wait_requests(1, 5000));
  EXPECT_EQ(server.requests()[0], "GET /media/a.gif HTTP/1.1\r\nX-Online-Host: 127.0.0.1:" +
                                      std::to_string(server.port()) +
                                      "\r\nHost: 10.0.0.172\r\nAccept: */*\r\n\r\n");
}

// Placed with no poll timer (the routine sends it all), and while the
// routine of an earlier request is still there (the placement sends what the
// socket takes at once, the routine the rest).
class LargeRequestText : public HttpClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LargeRequestText, IsSentWhole) {
  const bool routine_there = GetParam();
  if (routine_there) {
    toviad::http::set_poll_idle_ms(60000);
    ScriptedServer first(answer(with_length(kHead200, "ok"), "ok"));
    int id = place_get(first.url("/first"));
    ASSERT_GE(id, 0);
    ASSERT_EQ(only_outcome(id).result, AD_HTTP_OK);
    ASSERT_EQ(poll_timer_count(), 1);
    recorder().clear();
  }
  // Far more than a socket takes in one send, to a server that reads slowly.
  const std::string body = pattern_bytes(8 << 20, 11);
  ScriptedServer server({Step::read_request(), Step::send(with_length(kHead200, "ok") + "ok"),
                         Step::close()});
  Placement p;
  p.url = server.url("/upload");
  p.method = AD_HTTP_METHOD_POST;
  p.body = body;
  int id = place(p);
  ASSERT_GE(id, 0);
  EXPECT_EQ(only_outcome(id, 20000).result, AD_HTTP_OK);
  ASSERT_TRUE(server.wait_requests(1, 5000));
  std::string got = server.requests()[0];
  ASSERT_GE(got.size(), body.size());
  EXPECT_EQ(got.substr(got.size() - body.size()), body);
  EXPECT_EQ(got.compare(0, 20, "POST /upload HTTP/1."), 0) << got.substr(0, 40);
  toviad::http::set_poll_idle_ms(AD_SETTING_HTTP_POLL_IDLE_MS);
}

INSTANTIATE_TEST_SUITE_P(Placed, LargeRequestText, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "WhileTheRoutineIdles" : "WithoutPollTimer");
                         });

std::atomic<int> g_sigpipes{0};
void count_sigpipe(int) { g_sigpipes++; }

TEST_F(HttpClient, PeerClosingWhileWeSendFailsWithoutSignal) {
  // Count SIGPIPE for the duration (the JVM's own handler would hide it).
  struct sigaction counting = {};
  counting.sa_handler = count_sigpipe;
  struct sigaction jvm_handler = {};
  sigaction(SIGPIPE, &counting, &jvm_handler);
  const std::string body = pattern_bytes(16 << 20, 12);
  ScriptedServer server({Step::reset()});
  Placement p;
  p.url = server.url("/upload");
  p.method = AD_HTTP_METHOD_POST;
  p.body = body;
  int id = place(p);
  ASSERT_GE(id, 0);
  Outcome o = only_outcome(id, 20000);
  sigaction(SIGPIPE, &jvm_handler, nullptr);
  EXPECT_TRUE(o.result == AD_HTTP_SEND_ERR || o.result == AD_HTTP_RCV_ERR) << o.result;
  EXPECT_EQ(g_sigpipes.load(), 0);
}

TEST_F(HttpClient, Ipv6OnlyServer) {
  ScriptedServer server(answer(with_length(kHead200, "six"), "six"), AF_INET6);
  int id = place_get(server.url("/v6"));
  ASSERT_GE(id, 0);
  Outcome o = only_outcome(id);
  EXPECT_EQ(o.result, AD_HTTP_OK);
  EXPECT_EQ(o.body, "six");
  ASSERT_TRUE(server.wait_requests(1, 5000));
  EXPECT_EQ(server.requests()[0], "GET /v6 HTTP/1.1\r\nHost: [::1]:" +
                                      std::to_string(server.port()) + "\r\n\r\n");
}

TEST_F(HttpClient, UnsendableRequestsAreRefusedWithoutTakingASlot) {
  const char* urls[] = {"ftp://127.0.0.1/x", "http://", "http://127.0.0.1/a b",
                        "http://127.0.0.1/a\r\nHost: evil", "127.0.0.1:80/x"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    EXPECT_EQ(place_get(url), AD_HTTP_CONNECT_ERR);
  }
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  Placement p;
  p.url = server.url("/x");
  p.header = "X-A: 1\r\n\r\nGET /smuggled HTTP/1.1\r\n";
  EXPECT_EQ(place(p), AD_HTTP_CONNECT_ERR);
  p.header = "X-A: 1\nX-B: 2\r\n";
  EXPECT_EQ(place(p), AD_HTTP_CONNECT_ERR);
  // Nothing was taken: the next good request gets slot 0.
  EXPECT_EQ(place_get(server.url("/x")), 0);
  EXPECT_EQ(only_outcome(0).result, AD_HTTP_OK);
  EXPECT_TRUE(recorder().wait(1, 100));
  EXPECT_EQ(recorder().all().size(), 1u);
}

// A name is looked up after placement: that it is unknown comes in the
// result. A connection to an address that fails at once ends the placement.
TEST_F(HttpClient, UnresolvableHostEndsInTheResultAndAFailedConnectEndsPlacement) {
  int dns = 0;
  int connect = 0;
  bool ran = run_without_network([&] {
    dns = place_get("http://no-such-host.invalid/x");
    connect = place_get("http://127.0.0.1:9/x");  // loopback is down here
  });
  if (!ran) GTEST_SKIP() << "no network namespace (needs root)";
  ASSERT_GE(dns, 0);
  EXPECT_EQ(connect, AD_HTTP_CONNECT_ERR);
  Outcome o = only_outcome(dns);
  EXPECT_EQ(o.result, AD_HTTP_DNS_ERR);
  EXPECT_TRUE(o.buf_null);
  EXPECT_TRUE(o.header_null);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(recorder().wait(1, 100));
  EXPECT_EQ(recorder().all().size(), 1u);
  // Released before its callback: the lowest slot is free again.
  EXPECT_EQ(place_get("http://no-such-host.invalid/y"), dns);
  EXPECT_TRUE(recorder().wait(2, 10000));
}

TEST_F(HttpClient, ConnectionRefusedAfterItWasUnderWayIsConnectError) {
  // A port bound but not listening: the connect is under way when placement
  // returns (loopback answers it with a reset just after).
  int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int id = place_get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x");
  ASSERT_GE(id, 0);
  Outcome o = only_outcome(id);
  close(bound);
  // The connection was never made: a connection error, whether the refusal
  // showed in the socket's error or at the first send.
  EXPECT_EQ(o.result, AD_HTTP_CONNECT_ERR);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.rcvd_len, 0);
  EXPECT_EQ(o.header_len, 0);
  EXPECT_TRUE(o.buf_null);
}

// An error callback finds its request gone: the slot it names is free, so a
// request it places takes that very slot.
std::atomic<int> g_replaced_id{-100};
std::string g_replacement_url;
void place_again_cb(AdHttpResult* r) {
  if (r->result != AD_HTTP_OK && g_replaced_id.load() == -100) {
    g_replaced_id.store(place_get(g_replacement_url, hold_cb));
  }
  hold_cb(r);  // recorded last: the test reads the id once it sees this
}

TEST_F(HttpClient, ErrorCallbackFindsItsSlotAlreadyFree) {
  g_replaced_id.store(-100);
  ScriptedServer missing(answer(with_length("HTTP/1.1 404 Not Found\r\n", "no"), "no"));
  ScriptedServer held({Step::read_request(), Step::hold()});
  g_replacement_url = held.url("/again");
  int id = place_get(missing.url("/x"), place_again_cb);
  ASSERT_EQ(id, 0);
  Outcome o = only_outcome(id);
  EXPECT_EQ(o.result, AD_HTTP_STATUS_ERR);
  EXPECT_EQ(g_replaced_id.load(), id);
  // The replacement runs: the server sees its request.
  EXPECT_TRUE(held.wait_requests(1, 5000));
}

TEST_F(HttpClient, NoSocketLeftIsSocketError) {
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  std::string url = server.url("/x");
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Take every descriptor below a lowered limit, then ask.
  std::vector<int> taken;
  rlimit low = old;
  int highest = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) highest = fd;
  }
  low.rlim_cur = static_cast<rlim_t>(highest + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (;;) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    taken.push_back(fd);
  }
  int rc = place_get(url);
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(rc, AD_HTTP_SOCKET_ERR);
  // The slot is free again and the client works.
  int id = place_get(url);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(only_outcome(id).result, AD_HTTP_OK);
}

TEST_F(HttpClient, SlotsRunOutAndTheLowestFreeIsReused) {
  ScriptedServer server({Step::read_request(), Step::hold()});
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) ASSERT_EQ(place_get(server.url("/h")), i);
  EXPECT_EQ(place_get(server.url("/h")), AD_HTTP_SLOT_ERR);
  ToviAd_CancelHttpRequest(13);
  ToviAd_CancelHttpRequest(7);
  EXPECT_EQ(place_get(server.url("/h")), 7);
  EXPECT_EQ(place_get(server.url("/h")), 13);
  EXPECT_EQ(place_get(server.url("/h")), AD_HTTP_SLOT_ERR);
  // Ids outside the table, or of a free slot, are ignored.
  ToviAd_CancelHttpRequest(-1);
  ToviAd_CancelHttpRequest(AD_HTTP_SLOT_COUNT);
  EXPECT_EQ(place_get(server.url("/h")), AD_HTTP_SLOT_ERR);
  // No callback for any request ended by id; one poll timer for them all.
  EXPECT_TRUE(recorder().all().empty());
  EXPECT_EQ(poll_timer_count(), 1);
}

TEST_F(HttpClient, HeldSuccessIsFailedAtTheLimitWithASecondCallback) {
  toviad::http::set_request_time_limit_ms(1200);
  // The server keeps the connection: it idles for this long after the answer.
  toviad::http::set_keep_alive_ms(300);
  TempDir dir;
  const std::string body = pattern_bytes(50, 13);
  ScriptedServer server({Step::read_request(), Step::send(with_length(kHead200, body) + body),
                         Step::hold()});
  Placement p;
  p.url = server.url("/held");
  p.fullpath = dir.file("held.bin");
  p.cb = hold_cb;
  long long start = now_ms();
  int id = place(p);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(recorder().wait(2, 10000));
  std::vector<Outcome> o = recorder().of(id);
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].result, AD_HTTP_OK);
  EXPECT_EQ(o[0].fullpath, p.fullpath);
  EXPECT_EQ(o[0].rcvd_len, 50);
  EXPECT_EQ(o[1].result, AD_HTTP_TIMEOUT_ERR);
  EXPECT_TRUE(o[1].buf_null);
  EXPECT_TRUE(o[1].header_null);
  EXPECT_TRUE(o[1].path_null);
  EXPECT_EQ(o[1].status, 200);
  EXPECT_GE(o[1].at_ms - start, 1200);
  EXPECT_LT(o[1].at_ms - start, 4000);
  // The error deletes the download file.
  EXPECT_FALSE(file_exists(p.fullpath));
  EXPECT_TRUE(wait_no_poll_timer(5000));
}

TEST_F(HttpClient, SilentServerTimesOutWhileOthersGoOn) {
  toviad::http::set_request_time_limit_ms(1500);
  ScriptedServer silent({Step::read_request(), Step::hold()});
  SilentListener never_accepts;
  ScriptedServer quick(answer(with_length(kHead200, "ok"), "ok"));
  long long start = now_ms();
  int a = place_get(silent.url("/s"));
  int b = place_get(never_accepts.url("/n"));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // A request placed while the routine waits is taken up at once, and the
  // waiting ones do not hold it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long long placed = now_ms();
  int c = place_get(quick.url("/q"));
  Outcome qo = only_outcome(c);
  EXPECT_EQ(qo.result, AD_HTTP_OK);
  EXPECT_LT(qo.at_ms - placed, 500);
  Outcome ao = only_outcome(a);
  Outcome bo = only_outcome(b);
  for (const Outcome* o : {&ao, &bo}) {
    EXPECT_EQ(o->result, AD_HTTP_TIMEOUT_ERR);
    EXPECT_GE(o->at_ms - start, 1500);
    EXPECT_LT(o->at_ms - start, 3500);
  }
}

// A request's time limit holds from its placement, however often the
// routine wakes for others meanwhile: every wait ends by the nearest limit.
// A request placed and answered late in the silent one's time wakes the
// routine; a wait that took the whole limit from there would end the
// silent one near 1000 + 1500 ms.
TEST_F(HttpClient, ATimeLimitIsKeptWhileTheRoutineWakesForOthers) {
  toviad::http::set_request_time_limit_ms(1500);
  ScriptedServer silent({Step::read_request(), Step::hold()});
  ScriptedServer quick(answer(with_length(kHead200, "ok"), "ok"));
  const long long start = now_ms();
  const int a = place_get(silent.url("/s"));
  ASSERT_GE(a, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int c = place_get(quick.url("/q"));
  EXPECT_EQ(only_outcome(c).result, AD_HTTP_OK);
  Outcome ao = only_outcome(a);
  EXPECT_EQ(ao.result, AD_HTTP_TIMEOUT_ERR);
  EXPECT_GE(ao.at_ms - start, 1500);
  EXPECT_LT(ao.at_ms - start, 2300);
}

// The client's clock driven by a test: placements and time limits read it,
// and moving it wakes the polling routine to look again.
std::atomic<int64_t> g_test_clock{0};
int64_t test_clock_now() { return g_test_clock.load(); }

class DrivenClock {
 public:
  explicit DrivenClock(int64_t start) {
    g_test_clock.store(start);
    toviad::http::set_client_clock(test_clock_now);
  }
  ~DrivenClock() { toviad::http::set_client_clock(nullptr); }
  void move_to(int64_t t) {
    g_test_clock.store(t);
    toviad::http::wake_polling_routine();
  }
};

struct ShippedLimitCase {
  const char* name;
  int64_t moved_by;  // from the placement
  bool ends;         // with -5
};
void PrintTo(const ShippedLimitCase& c, std::ostream* os) { *os << c.name; }

class ShippedLimit : public HttpClientTest,
                     public ::testing::WithParamInterface<ShippedLimitCase> {};

TEST_P(ShippedLimit, ASilentServerIsGivenUpOnlyPastTwentyFiveSeconds) {
  const ShippedLimitCase& c = GetParam();
  ASSERT_EQ(toviad::http::request_time_limit_ms(), 25000);
  constexpr int64_t kPlaced = 5000000;
  DrivenClock clock(kPlaced);
  ScriptedServer silent({Step::read_request(), Step::hold()});
  int id = place_get(silent.url("/s"));
  ASSERT_GE(id, 0);
  ASSERT_TRUE(silent.wait_requests(1, 5000));  // sent: the answer is awaited
  clock.move_to(kPlaced + c.moved_by);
  if (c.ends) {
    EXPECT_EQ(only_outcome(id, 5000).result, AD_HTTP_TIMEOUT_ERR);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(recorder().of(id).empty()) << "ended before its limit was passed";
    clock.move_to(kPlaced + 25001);  // and it does end once it is
    EXPECT_EQ(only_outcome(id, 5000).result, AD_HTTP_TIMEOUT_ERR);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShippedLimit,
    ::testing::Values(ShippedLimitCase{"OneSecondIn", 1000, false},
                      ShippedLimitCase{"ExactlyTheLimit", 25000, false},
                      ShippedLimitCase{"OneMillisecondPast", 25001, true},
                      ShippedLimitCase{"ClockWentBack", -1, true}),
    [](const ::testing::TestParamInfo<ShippedLimitCase>& i) { return std::string(i.param.name); });

TEST_F(HttpClient, ShutDownFailsOpenRequestsInSlotOrderOnItsThread) {
  ScriptedServer server({Step::read_request(), Step::hold()});
  ASSERT_EQ(place_get(server.url("/a")), 0);
  ASSERT_EQ(place_get(server.url("/b")), 1);
  ASSERT_TRUE(server.wait_requests(2, 5000));  // both under way on the poll thread
  ASSERT_EQ(poll_timer_count(), 1);
  ToviAd_HttpUnInit();
  std::vector<Outcome> o = recorder().all();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].http_id, 0);
  EXPECT_EQ(o[1].http_id, 1);
  for (const Outcome& x : o) {
    EXPECT_EQ(x.result, AD_HTTP_UNINIT_ERR);
    EXPECT_EQ(x.thread, std::this_thread::get_id());
    EXPECT_TRUE(x.buf_null);
  }
  EXPECT_EQ(poll_timer_count(), 0);
  // A later placement starts a new poll timer and completes.
  recorder().clear();
  ScriptedServer again(answer(with_length(kHead200, "ok"), "ok"));
  int id = place_get(again.url("/c"));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(only_outcome(id).result, AD_HTTP_OK);
  EXPECT_TRUE(wait_no_poll_timer(5000));
}

// Shut-downs of the client together with its global block (the Java side's
// uninit, a second load) with a placement from another thread landing while
// one is under way. The -10 callback of an open request runs on the
// shutting thread inside the shut-down: it holds that thread there until
// the other thread's placement has returned.
struct ClosingWindow {
  std::mutex lock;
  std::condition_variable changed;
  bool in_window = false;
  bool placed = false;
};
ClosingWindow g_window;

void hold_shut_down_cb(AdHttpResult* r) {
  hold_cb(r);
  if (r->result != AD_HTTP_UNINIT_ERR) return;
  std::unique_lock<std::mutex> g(g_window.lock);
  g_window.in_window = true;
  g_window.changed.notify_all();
  g_window.changed.wait(g, [] { return g_window.placed; });
}

struct ClosingCase {
  const char* name;
  bool reload;  // JNI_OnLoad again (makes the next block itself), else uninit
};
void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class ClosingWithTheBlock : public HttpClientTest,
                            public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingWithTheBlock, APlacementInTheWindowNeverOpensAndTheNextBlockWorks) {
  const ClosingCase& c = GetParam();
  ScriptedServer held({Step::read_request(), Step::hold()});
  ScriptedServer quick(answer(with_length(kHead200, "ok"), "ok"));
  Placement first;
  first.url = held.url("/a");
  first.cb = hold_shut_down_cb;
  ASSERT_EQ(place(first), 0);
  ASSERT_TRUE(held.wait_requests(1, 5000));

  JavaVM* vm = start_jvm();
  std::thread closer([&] {
    JNIEnv* e = env();
    if (c.reload) {
      EXPECT_EQ(JNI_OnLoad(vm, nullptr), AD_JNI_VERSION);
    } else {
      jni_ad_logic_uninit(e, nullptr);
    }
    vm->DetachCurrentThread();
  });
  int late = 0;
  {
    std::unique_lock<std::mutex> g(g_window.lock);
    ASSERT_TRUE(g_window.changed.wait_for(g, std::chrono::seconds(10),
                                          [] { return g_window.in_window; }));
  }
  late = place_get(quick.url("/late"));
  {
    std::lock_guard<std::mutex> g(g_window.lock);
    g_window.placed = true;
  }
  g_window.changed.notify_all();
  closer.join();

  // The late request was refused, or ended with -10 like the open one.
  if (late >= 0) {
    EXPECT_EQ(only_outcome(late, 2000).result, AD_HTTP_UNINIT_ERR);
  } else {
    EXPECT_EQ(late, AD_HTTP_UNINIT_ERR);
  }
  if (!c.reload) {
    EXPECT_EQ(ad_get_global_mem(), nullptr);
    EXPECT_EQ(place_get(quick.url("/none")), AD_HTTP_UNINIT_ERR)
        << "without a global block no request can open";
    ad_set_global_mem(ad_global_mem_create());  // what the next load does
  }
  ASSERT_NE(ad_get_global_mem(), nullptr);
  EXPECT_EQ(poll_timer_count(), 0);
  // Nothing of the old block is left: the lowest slot is free, a poll timer
  // is made, the request completes and the timer goes.
  recorder().clear();
  int next = place_get(quick.url("/next"));
  EXPECT_EQ(next, 0);
  EXPECT_EQ(only_outcome(next).result, AD_HTTP_OK);
  EXPECT_TRUE(wait_no_poll_timer(5000));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosingWithTheBlock,
                         ::testing::Values(ClosingCase{"Uninit", false},
                                           ClosingCase{"Reload", true}),
                         [](const ::testing::TestParamInfo<ClosingCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(HttpClient, FailedPollTimerLeavesTheRequestForTheNextOne) {
  // Placed while no poll timer can be made: the request waits. Its server
  // resets the connection meanwhile, so when a later placement starts the
  // timer, sending finds the connection gone.
  ScriptedServer resetting({Step::reset()});
  set_fail_create_timer(true);
  int first = place_get(resetting.url("/r"));
  set_fail_create_timer(false);
  ASSERT_EQ(first, 0);
  EXPECT_EQ(poll_timer_count(), 0);
  ASSERT_TRUE(resetting.wait_finished(1, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(recorder().all().empty());
  ScriptedServer good(answer(with_length(kHead200, "ok"), "ok"));
  int second = place_get(good.url("/g"));
  ASSERT_EQ(second, 1);
  EXPECT_EQ(only_outcome(first).result, AD_HTTP_SEND_ERR);
  EXPECT_EQ(only_outcome(second).result, AD_HTTP_OK);
}

// A download served slowly in pieces by the scripted server.
std::vector<Step> slow_download(const std::string& body, size_t piece, int pause_ms) {
  std::vector<Step> s = {Step::read_request(), Step::send(with_length(kHead200, body))};
  for (size_t at = 0; at < body.size(); at += piece) {
    s.push_back(Step::sleep(pause_ms));
    s.push_back(Step::send(body.substr(at, piece)));
  }
  s.push_back(Step::close());
  return s;
}

TEST_F(HttpClient, CancelByObjectDuringADownload) {
  TempDir dir;
  const std::string body = pattern_bytes(3 * AD_HTTP_RCV_BUF_SIZE, 14);
  ScriptedServer server(slow_download(body, AD_HTTP_RCV_BUF_SIZE, 300));
  int view = 0;
  int other = 0;
  Placement p;
  p.url = server.url("/media.bin");
  p.fullpath = dir.file("media.bin");
  p.req_object = &view;
  int id = place(p);
  ASSERT_GE(id, 0);
  // Once the first piece is on disk, cancel by the view (another object's
  // cancel changes nothing).
  long long end = now_ms() + 5000;
  while (!file_exists(p.fullpath) && now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(file_exists(p.fullpath));
  ToviAd_CancelHttpByReqObject(&other);
  ToviAd_CancelHttpByReqObject(&view);
  // The transfer runs on to its end, then the slot is released.
  ASSERT_TRUE(server.wait_finished(1, 10000));
  EXPECT_TRUE(wait_no_poll_timer(5000));
  EXPECT_TRUE(recorder().all().empty());
  EXPECT_FALSE(file_exists(p.fullpath));
}

TEST_F(HttpClient, CancelByIdDuringADownloadKeepsThePartialFile) {
  TempDir dir;
  const std::string body = pattern_bytes(3 * AD_HTTP_RCV_BUF_SIZE, 15);
  ScriptedServer server(slow_download(body, AD_HTTP_RCV_BUF_SIZE, 400));
  Placement p;
  p.url = server.url("/media.bin");
  p.fullpath = dir.file("media.bin");
  int id = place(p);
  ASSERT_GE(id, 0);
  long long end = now_ms() + 5000;
  while (!file_exists(p.fullpath) && now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ToviAd_CancelHttpRequest(id);
  EXPECT_TRUE(wait_no_poll_timer(5000));
  std::string got;
  ASSERT_TRUE(read_file(p.fullpath, &got));
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), body.size());
  EXPECT_EQ(got, body.substr(0, got.size()));
  EXPECT_TRUE(recorder().all().empty());
}

TEST_F(HttpClient, DownloadFileThatCannotBeOpenedIsFileError) {
  TempDir dir;
  ScriptedServer server(answer(with_length(kHead200, "data"), "data"));
  Placement p;
  p.url = server.url("/d");
  p.fullpath = dir.file("missing-dir/d.bin");
  int id = place(p);
  ASSERT_GE(id, 0);
  Outcome o = only_outcome(id);
  EXPECT_EQ(o.result, AD_HTTP_FILE_ERR);
  EXPECT_TRUE(o.path_null);
  EXPECT_FALSE(file_exists(p.fullpath));
}

// Whatever sits at a download's name that is not a regular file (a link,
// dangling or to a file, a FIFO, a folder) is never written through or
// waited on: the download is a file error, and the link's target stays as
// it was (or absent). All of it inside the test's own folder.
TEST_F(HttpClient, ADownloadNeverFollowsALinkOrOpensAFifo) {
  enum Kind { kDangling, kToFile, kFifo, kFolder };
  const char* const names[] = {"dangling link", "link to a file", "FIFO", "folder"};
  for (Kind kind : {kDangling, kToFile, kFifo, kFolder}) {
    SCOPED_TRACE(names[kind]);
    recorder().clear();
    TempDir dir;
    const std::string body = pattern_bytes(70000, 9);
    ScriptedServer server(answer(with_length(kHead200, body), body));
    const std::string victim = dir.file("victim");
    Placement p;
    p.url = server.url("/d");
    p.fullpath = dir.file("d.bin");
    switch (kind) {
      case kDangling:
        ASSERT_EQ(symlink(victim.c_str(), p.fullpath.c_str()), 0);
        break;
      case kToFile:
        ASSERT_TRUE(write_file(victim, "keep"));
        ASSERT_EQ(symlink(victim.c_str(), p.fullpath.c_str()), 0);
        break;
      case kFifo:
        ASSERT_EQ(mkfifo(p.fullpath.c_str(), 0600), 0);
        break;
      case kFolder:
        ASSERT_EQ(mkdir(p.fullpath.c_str(), 0700), 0);
        break;
    }
    int id = place(p);
    ASSERT_GE(id, 0);
    Outcome o = only_outcome(id);
    EXPECT_EQ(o.result, AD_HTTP_FILE_ERR);
    std::string kept;
    if (kind == kToFile) {
      ASSERT_TRUE(read_file(victim, &kept));
      EXPECT_EQ(kept, "keep");
    } else {
      EXPECT_FALSE(file_exists(victim));
    }
  }
}

// The media size limit of the engine's media downloads (req_type 1): one
// announced larger, or running past it without a length, is "answer too
// large" with no file left; one of exactly the limit is taken, and other downloads
// know no such limit (MediaOverTheLimit: cut off at the read that crosses it).
TEST_F(HttpClient, AMediaDownloadOverTheMediaSizeLimitIsTooLarge) {
  constexpr size_t kLimit = AD_SETTING_MEDIA_MAX_BYTES;
  const std::string at_limit = pattern_bytes(kLimit, 3);
  const std::string over = pattern_bytes(kLimit + 1, 4);
  struct Row {
    const char* name;
    std::vector<Step> script;
    int result;
    int32_t req_type = 1;
  };
  const Row rows[] = {
      {"exactly_the_limit", answer(with_length(kHead200, at_limit), at_limit), AD_HTTP_OK},
      {"announced_over", {Step::read_request(),
                          Step::send(kHead200 + "Content-Length: " + std::to_string(kLimit + 1) +
                                     "\r\n\r\n"),
                          Step::hold()},
       AD_HTTP_TOO_LARGE_ERR},
      {"sent_over_to_the_close", {Step::read_request(), Step::send(kHead200 + "\r\n" + over),
                                  Step::close()},
       AD_HTTP_TOO_LARGE_ERR},
      {"not_a_media_download", answer(with_length(kHead200, over), over), AD_HTTP_OK, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    recorder().clear();
    TempDir dir;
    ScriptedServer server(r.script);
    Placement p;
    p.url = server.url("/big");
    p.fullpath = dir.file("big.bin");
    p.req_type = r.req_type;
    int id = place(p);
    ASSERT_GE(id, 0);
    Outcome o = only_outcome(id);
    EXPECT_EQ(o.result, r.result);
    if (r.result == AD_HTTP_OK) {
      std::string got;
      ASSERT_TRUE(read_file(p.fullpath, &got));
      EXPECT_EQ(got.size(), r.req_type == 1 ? kLimit : kLimit + 1);
      ToviAd_CancelHttpRequest(id);
    } else {
      EXPECT_FALSE(file_exists(p.fullpath)) << "the partial file is removed";
    }
  }
}

// nginx serving files: the happy path and downloads.
class HttpClientNginx : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    if (NginxServer::binary().empty()) GTEST_SKIP() << "nginx is not installed";
    NginxOptions options;
    options.listen_ipv6 = true;
    nginx_ = std::make_unique<NginxServer>(root_.path(), options);
    ASSERT_TRUE(nginx_->start()) << nginx_->error();
  }
  void TearDown() override {
    HttpClientTest::TearDown();
    nginx_.reset();
  }
  TempDir root_;
  TempDir out_;
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(HttpClientNginx, SmallFileAndMissingFile) {
  const std::string body = pattern_bytes(1024, 16);
  ASSERT_TRUE(write_file(root_.file("ad.xml"), body));
  // Told apart by their objects: the first may end, and its slot be taken
  // by the second, before the second is placed.
  int ok_object = 0;
  int missing_object = 0;
  Placement present;
  present.url = nginx_->url("/ad.xml");
  present.req_object = &ok_object;
  ASSERT_GE(place(present), 0);
  // A download of a missing file leaves no file behind.
  Placement absent;
  absent.url = nginx_->url("/none.xml");
  absent.fullpath = out_.file("none.xml");
  absent.req_object = &missing_object;
  ASSERT_GE(place(absent), 0);
  ASSERT_TRUE(recorder().wait(2, 10000));
  ASSERT_EQ(recorder().of_object(&ok_object).size(), 1u);
  ASSERT_EQ(recorder().of_object(&missing_object).size(), 1u);
  Outcome o = recorder().of_object(&ok_object)[0];
  EXPECT_EQ(o.result, AD_HTTP_OK);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.body, body);
  EXPECT_NE(o.header.find("Server: nginx"), std::string::npos);
  Outcome m = recorder().of_object(&missing_object)[0];
  EXPECT_EQ(m.result, AD_HTTP_STATUS_ERR);
  EXPECT_EQ(m.status, 404);
  EXPECT_TRUE(m.path_null);
  EXPECT_FALSE(file_exists(absent.fullpath));
}

TEST_F(HttpClientNginx, DownloadInThreePiecesIsByteIdentical) {
  const std::string body = pattern_bytes(2 * AD_HTTP_RCV_BUF_SIZE + 777, 17);
  ASSERT_TRUE(write_file(root_.file("media.gif"), body));
  Placement p;
  p.url = nginx_->url("/media.gif");
  p.fullpath = out_.file("media.gif.bak");
  int id = place(p);
  ASSERT_GE(id, 0);
  Outcome o = only_outcome(id);
  EXPECT_EQ(o.result, AD_HTTP_OK);
  EXPECT_EQ(o.rcvd_len, static_cast<int>(body.size()));
  EXPECT_EQ(o.fullpath, p.fullpath);
  std::string got;
  ASSERT_TRUE(read_file(p.fullpath, &got));
  EXPECT_TRUE(got == body) << "file differs from the source (" << got.size() << " bytes)";
}

// A 304 is an answer only to a request that asked conditionally: then it
// ends with 0, no body and no download file; a validator that does not
// match gets the whole file.
TEST_F(HttpClientNginx, NotModifiedAnswersAConditionalDownloadWithoutAFile) {
  const std::string body = pattern_bytes(40000, 21);
  ASSERT_TRUE(write_file(root_.file("pic.png"), body));
  auto header_value = [](const std::string& head, const std::string& name) {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
  };
  Placement first;
  first.url = nginx_->url("/pic.png");
  first.fullpath = out_.file("first.png");
  Outcome o = only_outcome(place(first));
  ASSERT_EQ(o.result, AD_HTTP_OK);
  const std::string etag = header_value(o.header, "ETag");
  const std::string modified = header_value(o.header, "Last-Modified");
  ASSERT_FALSE(etag.empty()) << o.header;
  ASSERT_FALSE(modified.empty()) << o.header;

  struct Case {
    const char* name;
    std::string header;
    int status;
  };
  const Case cases[] = {
      {"matching ETag", "If-None-Match: " + etag + "\r\n", 304},
      {"same date, name in lower case", "if-modified-since: " + modified + "\r\n", 304},
      {"both, after another line", "Accept: */*\r\nIf-None-Match: " + etag +
                                       "\r\nIf-Modified-Since: " + modified + "\r\n", 304},
      {"another ETag", "If-None-Match: \"other\"\r\n", 200},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    p.url = nginx_->url("/pic.png");
    p.header = c.header;
    p.fullpath = out_.file("conditional" + std::to_string(n++) + ".png");
    recorder().clear();  // each request may take the slot of the one before
    Outcome r = only_outcome(place(p));
    EXPECT_EQ(r.result, AD_HTTP_OK);
    EXPECT_EQ(r.status, c.status);
    std::string got;
    if (c.status == 304) {
      EXPECT_EQ(r.rcvd_len, 0);
      EXPECT_FALSE(file_exists(p.fullpath)) << "no download file for a 304";
    } else {
      ASSERT_TRUE(read_file(p.fullpath, &got));
      EXPECT_TRUE(got == body);
    }
  }
}

TEST_F(HttpClientNginx, ManyDownloadsAtOnceOverBothFamilies) {
  std::vector<std::string> bodies;
  std::vector<std::string> paths;
  int tokens[AD_HTTP_SLOT_COUNT] = {};
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    bodies.push_back(pattern_bytes(200000 + static_cast<size_t>(i) * 1001, 100 + i));
    std::string name = "f" + std::to_string(i) + ".bin";
    ASSERT_TRUE(write_file(root_.file(name), bodies.back()));
    Placement p;
    p.req_object = &tokens[i];
    p.url = (i % 2 == 0) ? nginx_->url("/" + name)
                         : "http://[::1]:" + std::to_string(nginx_->port()) + "/" + name;
    p.fullpath = out_.file(name);
    paths.push_back(p.fullpath);
    ASSERT_GE(place(p), 0);
  }
  ASSERT_TRUE(recorder().wait(AD_HTTP_SLOT_COUNT, 20000));
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    SCOPED_TRACE(i);
    std::vector<Outcome> o = recorder().of_object(&tokens[i]);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].result, AD_HTTP_OK);
    EXPECT_EQ(o[0].rcvd_len, static_cast<int>(bodies[i].size()));
    std::string got;
    ASSERT_TRUE(read_file(paths[i], &got));
    EXPECT_TRUE(got == bodies[i]);
  }
}

// Placement, cancellation and completions from many threads at once.
std::mutex g_racing_lock;
std::vector<void*> g_racing_seen;  // req_object of every completion
void racing_cb(AdHttpResult* r) {
  {
    std::lock_guard<std::mutex> g(g_racing_lock);
    g_racing_seen.push_back(r->req_object);
  }
  if (r->result == AD_HTTP_OK) AdHttpResultNotify(r);
}

TEST_F(HttpClient, PlacingAndCancellingFromManyThreads) {
  {
    std::lock_guard<std::mutex> g(g_racing_lock);
    g_racing_seen.clear();
  }
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  const std::string url = server.url("/r");
  constexpr int kThreads = 8;
  constexpr int kPerThread = 60;
  std::vector<int> tokens(kThreads * kPerThread);
  std::vector<int> state(tokens.size(), 0);  // 0 not placed, 1 placed, 2 placed and cancelled
  std::atomic<int> max_timers{0};
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load()) {
      int n = poll_timer_count();
      if (n > max_timers.load()) max_timers.store(n);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        size_t k = static_cast<size_t>(t * kPerThread + i);
        Placement p;
        p.url = url;
        p.cb = racing_cb;
        p.req_object = &tokens[k];
        // All slots busy: try again shortly (bounded).
        int id = place_retrying(p);
        if (id < 0) {
          ADD_FAILURE() << "placement failed with " << id;
          continue;
        }
        state[k] = 1;
        if ((i + t) % 4 == 0) {
          ToviAd_CancelHttpByReqObject(&tokens[k]);
          state[k] = 2;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Every request ends: by its callback, or silently once cancelled.
  EXPECT_TRUE(wait_no_poll_timer(20000));
  watching.store(false);
  watcher.join();
  std::vector<void*> seen;
  {
    std::lock_guard<std::mutex> g(g_racing_lock);
    seen = g_racing_seen;
  }
  int placed = 0;
  int cancelled = 0;
  for (size_t k = 0; k < tokens.size(); ++k) {
    size_t n = static_cast<size_t>(std::count(seen.begin(), seen.end(), &tokens[k]));
    if (state[k] == 1) {
      ++placed;
      EXPECT_EQ(n, 1u) << "request " << k << " not cancelled";
    } else if (state[k] == 2) {
      ++cancelled;
      EXPECT_LE(n, 1u) << "request " << k << " cancelled";
    } else {
      EXPECT_EQ(n, 0u);
    }
  }
  EXPECT_EQ(placed + cancelled, kThreads * kPerThread);
  EXPECT_EQ(cancelled, kThreads * kPerThread / 4);
  EXPECT_LE(max_timers.load(), 1);
}

TEST_F(HttpClient, ShutDownRacesPlacementsAndThePollRoutine) {
  {
    std::lock_guard<std::mutex> g(g_racing_lock);
    g_racing_seen.clear();
  }
  ScriptedServer quick(answer(with_length(kHead200, "ok"), "ok"));
  ScriptedServer held({Step::read_request(), Step::hold()});
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::vector<int> tokens(kThreads * kPerThread);
  std::vector<int> state(tokens.size(), 0);  // 0 not placed, 1 placed, 2 placed and cancelled
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        size_t k = static_cast<size_t>(t * kPerThread + i);
        Placement p;
        p.url = (i % 2 == 0) ? quick.url("/q") : held.url("/h");
        p.cb = racing_cb;
        p.req_object = &tokens[k];
        int id = place_retrying(p);
        if (id < 0) {
          ADD_FAILURE() << "placement failed with " << id;
          continue;
        }
        state[k] = 1;
        if (i % 5 == 0) {
          ToviAd_CancelHttpByReqObject(&tokens[k]);
          state[k] = 2;
        }
      }
      --running;
    });
  }
  // Shut down again and again while requests are placed and advanced.
  int shutdowns = 0;
  while (running.load() > 0) {
    ToviAd_HttpUnInit();
    ++shutdowns;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  for (std::thread& t : threads) t.join();
  ToviAd_HttpUnInit();
  EXPECT_GT(shutdowns, 0);
  EXPECT_EQ(poll_timer_count(), 0);
  std::vector<void*> seen;
  {
    std::lock_guard<std::mutex> g(g_racing_lock);
    seen = g_racing_seen;
  }
  // Every request ended exactly once (completed, or -10), a cancelled one at
  // most once.
  for (size_t k = 0; k < tokens.size(); ++k) {
    size_t n = static_cast<size_t>(std::count(seen.begin(), seen.end(), &tokens[k]));
    EXPECT_EQ(state[k] == 0 ? 0u : state[k] == 1 ? 1u : n, n) << "request " << k;
    EXPECT_LE(n, 1u) << "request " << k;
  }
  // Nothing is left in the table: the next request gets slot 0 and completes.
  int id = place_get(quick.url("/after"));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(only_outcome(id).result, AD_HTTP_OK);
  EXPECT_TRUE(wait_no_poll_timer(5000));
}

// Runs with the shipped idle time and with none.
class BackToBack : public HttpClientTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void TearDown() override {
    HttpClientTest::TearDown();
    toviad::http::set_poll_idle_ms(AD_SETTING_HTTP_POLL_IDLE_MS);
  }
};

TEST_P(BackToBack, RequestsNeverStrand) {
  // Each request is placed just as the previous one ends, when the routine
  // is deciding whether to stop (at once, or after its idle time).
  toviad::http::set_poll_idle_ms(GetParam());
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  const std::string url = server.url("/b");
  for (int i = 0; i < 300; ++i) {
    int id = place_get(url);
    ASSERT_GE(id, 0) << i;
    ASSERT_TRUE(recorder().wait(static_cast<size_t>(i + 1), 5000)) << "request " << i << " stranded";
    ASSERT_EQ(recorder().all().back().result, AD_HTTP_OK);
  }
  EXPECT_TRUE(wait_no_poll_timer(5000));
}

INSTANTIATE_TEST_SUITE_P(IdleTimes, BackToBack,
                         ::testing::Values(0, AD_SETTING_HTTP_POLL_IDLE_MS),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                           return "Idle" + std::to_string(i.param) + "ms";
                         });

void follow_up_cb(AdHttpResult* r);
std::string g_follow_url;
std::atomic<int> g_follow_left{0};
void follow_up_cb(AdHttpResult* r) {
  Outcome o;
  o.result = r->result;
  o.http_id = r->http_id;
  recorder().add(o);
  if (r->result == AD_HTTP_OK) AdHttpResultNotify(r);
  if (--g_follow_left > 0) place_get(g_follow_url, follow_up_cb);
}

TEST_F(HttpClient, CallbackReleasesAndPlacesTheNextRequest) {
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  g_follow_url = server.url("/f");
  g_follow_left = 50;
  ASSERT_EQ(place_get(g_follow_url, follow_up_cb), 0);
  ASSERT_TRUE(recorder().wait(50, 20000));
  for (const Outcome& o : recorder().all()) {
    EXPECT_EQ(o.result, AD_HTTP_OK);
    // Released inside the callback, the slot is the lowest free one again.
    EXPECT_EQ(o.http_id, 0);
  }
  EXPECT_TRUE(wait_no_poll_timer(5000));
}

// ---- the polling routine between requests ----

class PollIdle : public HttpClientTest {
 protected:
  void TearDown() override {
    HttpClientTest::TearDown();
    toviad::http::set_poll_idle_ms(AD_SETTING_HTTP_POLL_IDLE_MS);
  }
};

// The Java thread (its id) that each completion came on, in order: a new
// poll timer is a new java.util.Timer thread. (Kernel thread ids are no
// proof: they may be reused at once.)
std::mutex g_java_threads_lock;
std::vector<long long> g_java_threads;
void java_thread_cb(AdHttpResult* r) {
  JNIEnv* e = env();
  long long id = -1;
  jclass thread_class = e->FindClass("java/lang/Thread");
  if (!clear_exception(e) && thread_class != nullptr) {
    jmethodID current =
        e->GetStaticMethodID(thread_class, "currentThread", "()Ljava/lang/Thread;");
    jmethodID get_id = e->GetMethodID(thread_class, "getId", "()J");
    jobject thread = e->CallStaticObjectMethod(thread_class, current);
    if (!clear_exception(e) && thread != nullptr) {
      id = static_cast<long long>(e->CallLongMethod(thread, get_id));
      if (clear_exception(e)) id = -1;
    }
    e->DeleteLocalRef(thread);
    e->DeleteLocalRef(thread_class);
  }
  {
    std::lock_guard<std::mutex> g(g_java_threads_lock);
    g_java_threads.push_back(id);
  }
  release_cb(r);
}

std::vector<long long> java_threads() {
  std::lock_guard<std::mutex> g(g_java_threads_lock);
  return g_java_threads;
}

// Java timers that the reference half has started so far. Its timer threads
// are pooled, so a new timer may run on the thread of an older one: the
// count tells timers apart where the thread cannot.
int java_timers_started() {
  JNIEnv* e = env();
  jclass cls = e->FindClass("com/tovi/ad/Ad_Timer");
  if (clear_exception(e) || cls == nullptr) return -1;
  jmethodID m = e->GetStaticMethodID(cls, "timersStarted", "()I");
  int n = clear_exception(e) || m == nullptr ? -1 : e->CallStaticIntMethod(cls, m);
  if (clear_exception(e)) n = -1;
  e->DeleteLocalRef(cls);
  return n;
}

TEST_F(PollIdle, ShippedIdleTimeIsShortAndTheTimerGoesByItself) {
  EXPECT_EQ(toviad::http::poll_idle_ms(), AD_SETTING_HTTP_POLL_IDLE_MS);
  EXPECT_GE(AD_SETTING_HTTP_POLL_IDLE_MS, 100);
  EXPECT_LE(AD_SETTING_HTTP_POLL_IDLE_MS, 250);
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  int id = place_get(server.url("/a"));
  ASSERT_GE(id, 0);
  EXPECT_EQ(only_outcome(id).result, AD_HTTP_OK);
  EXPECT_TRUE(wait_no_poll_timer(5000)) << "the routine never left after its idle time";
}

TEST_F(PollIdle, RequestsPlacedWhileItIdlesRunOnTheSameTimerThread) {
  // An idle time long enough that no delay of this machine outlasts it.
  toviad::http::set_poll_idle_ms(60000);
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  const std::string url = server.url("/a");
  g_java_threads.clear();
  int timers = -1;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(place_get(url, java_thread_cb), 0);
    // Every request takes slot 0 again: wait for the i + 1st completion.
    ASSERT_TRUE(recorder().wait(static_cast<size_t>(i + 1), 10000));
    EXPECT_EQ(recorder().all().back().result, AD_HTTP_OK);
    std::vector<long long> threads = java_threads();
    ASSERT_EQ(threads.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(threads.back(), threads.front()) << "the requests ran on different threads";
    if (i == 0) timers = java_timers_started();
    ASSERT_GE(timers, 1);
    EXPECT_EQ(java_timers_started(), timers) << "a new poll timer was made";
    // Between requests the routine waits with its timer still there.
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 300 : 5));
    EXPECT_EQ(poll_timer_count(), 1);
  }
  // A shut-down ends the wait at once, not after the idle time.
  long long start = now_ms();
  ToviAd_HttpUnInit();
  EXPECT_EQ(poll_timer_count(), 0);
  EXPECT_LT(now_ms() - start, 10000);
  EXPECT_TRUE(recorder().all().size() == 10u);
}

TEST_F(PollIdle, WithoutIdleTimeEveryRequestAfterTheLastOneGetsANewTimer) {
  toviad::http::set_poll_idle_ms(0);
  ScriptedServer server(answer(with_length(kHead200, "ok"), "ok"));
  const std::string url = server.url("/a");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const int timers = java_timers_started();
    ASSERT_GE(timers, 0);
    ASSERT_GE(place_get(url), 0);
    // Every request takes slot 0 again: wait for the i + 1st completion.
    ASSERT_TRUE(recorder().wait(static_cast<size_t>(i + 1), 10000));
    EXPECT_EQ(recorder().all().back().result, AD_HTTP_OK);
    EXPECT_TRUE(wait_no_poll_timer(5000)) << "the timer outlived the last request";
    EXPECT_EQ(java_timers_started(), timers + 1) << "one new poll timer per request";
  }
}

// ---- file downloads: large reads and ordinary pieces ----

std::vector<Step> chunked_answer(const std::string& body, size_t chunk) {
  std::string out = kHead200 + "Transfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  for (size_t at = 0; at < body.size(); at += chunk) {
    size_t n = std::min(chunk, body.size() - at);
    snprintf(size_line, sizeof(size_line), "%zx\r\n", n);
    out += size_line + body.substr(at, n) + "\r\n";
  }
  out += "0\r\n\r\n";
  return {Step::read_request(), Step::send(out), Step::close()};
}

struct DownloadCase {
  const char* name;
  std::vector<Step> (*script)(const std::string& body);
};
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

// A body of a little over two large read buffers, sent in uneven pieces.
const std::string& big_body() {
  static const std::string body =
      pattern_bytes(2 * AD_SETTING_HTTP_DOWNLOAD_READ_SIZE + 777, 41);
  return body;
}

std::vector<Step> in_pieces(std::vector<Step> steps, const std::string& data) {
  for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 7 + 1000) {
    steps.push_back(Step::send(data.substr(at, piece)));
  }
  return steps;
}

const DownloadCase kDownloadCases[] = {
    {"ContentLength",
     [](const std::string& b) {
       std::vector<Step> s = in_pieces({Step::read_request(), Step::send(with_length(kHead200, b))}, b);
       s.push_back(Step::close());
       return s;
     }},
    {"BytesPastTheLengthAreNotBody",
     [](const std::string& b) {
       std::vector<Step> s = {Step::read_request(), Step::send(with_length(kHead200, b) + b +
                                                                "TRAILING GARBAGE")};
       s.push_back(Step::hold());
       return s;
     }},
    {"UntilTheServerCloses",
     [](const std::string& b) {
       std::vector<Step> s = in_pieces({Step::read_request(), Step::send(kHead200 + "\r\n")}, b);
       s.push_back(Step::close());
       return s;
     }},
    {"Chunked", [](const std::string& b) { return chunked_answer(b, 70000); }},
};

// How a download is read: large reads spliced into the file, large reads
// through the routine's buffer, or ordinary pieces because of a progress
// callback.
enum class ReadPath { kSpliced, kBuffered, kProgress };
const char* read_path_name(ReadPath p) {
  return p == ReadPath::kSpliced ? "Spliced" : p == ReadPath::kBuffered ? "Buffered" : "Progress";
}
const ReadPath kReadPaths[] = {ReadPath::kSpliced, ReadPath::kBuffered, ReadPath::kProgress};
void PrintTo(ReadPath p, std::ostream* os) { *os << read_path_name(p); }

class ReadPathTest : public HttpClientTest {
 protected:
  void use(ReadPath p) { toviad::http::set_download_splicing(p != ReadPath::kBuffered); }
  // Downloads url to path (with the progress callback or without) and
  // waits for its one completion.
  static Outcome download(const std::string& url, const std::string& path, bool with_progress) {
    Placement p;
    p.url = url;
    p.fullpath = path;
    if (with_progress) p.progress = progress_cb;
    int id = place(p);
    EXPECT_GE(id, 0);
    return id < 0 ? Outcome() : only_outcome(id, 20000);
  }
  void TearDown() override {
    HttpClientTest::TearDown();
    toviad::http::set_download_splicing(true);
  }
};

class Downloads : public ReadPathTest,
                  public ::testing::WithParamInterface<std::tuple<DownloadCase, ReadPath>> {};

TEST_P(Downloads, FileIsByteIdenticalWhicheverWayItIsRead) {
  const DownloadCase& c = std::get<0>(GetParam());
  const bool with_progress = std::get<1>(GetParam()) == ReadPath::kProgress;
  use(std::get<1>(GetParam()));
  TempDir dir;
  const std::string& body = big_body();
  ScriptedServer server(c.script(body));
  const std::string path = dir.file("media.bin");
  Outcome o = download(server.url("/media.bin"), path, with_progress);
  EXPECT_EQ(o.result, AD_HTTP_OK);
  EXPECT_EQ(o.rcvd_len, static_cast<int>(body.size()));
  EXPECT_EQ(o.fullpath, path);
  std::string got;
  ASSERT_TRUE(read_file(path, &got));
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body) << "the file differs from the body";
  std::vector<ProgressCall> calls = recorder().progress();
  if (!with_progress) {
    EXPECT_TRUE(calls.empty());
    return;
  }
  // With a progress callback the body comes in ordinary pieces, every one
  // of them told.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().received, static_cast<int>(body.size()));
  int before = 0;
  for (const ProgressCall& call : calls) {
    EXPECT_GE(call.received, before);
    EXPECT_LE(call.received - before, AD_HTTP_RCV_BUF_SIZE);
    before = call.received;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Downloads,
    ::testing::Combine(::testing::ValuesIn(kDownloadCases), ::testing::ValuesIn(kReadPaths)),
    [](const ::testing::TestParamInfo<std::tuple<DownloadCase, ReadPath>>& i) {
      return std::string(std::get<0>(i.param).name) + read_path_name(std::get<1>(i.param));
    });

// A download to a file that is already there is appended to it (the caller
// deletes a file it wants fresh), whichever way it is read.
class ExistingFile : public ReadPathTest, public ::testing::WithParamInterface<ReadPath> {};

TEST_P(ExistingFile, DownloadIsAppended) {
  use(GetParam());
  TempDir dir;
  const std::string path = dir.file("media.bin");
  const std::string before = "BYTES ALREADY THERE\n";
  ASSERT_TRUE(write_file(path, before));
  const std::string& body = big_body();
  ScriptedServer server(answer(with_length(kHead200, body), body));
  Outcome o = download(server.url("/media.bin"), path, GetParam() == ReadPath::kProgress);
  EXPECT_EQ(o.result, AD_HTTP_OK);
  EXPECT_EQ(o.rcvd_len, static_cast<int>(body.size()));
  std::string got;
  ASSERT_TRUE(read_file(path, &got));
  EXPECT_EQ(got.size(), before.size() + body.size());
  EXPECT_TRUE(got == before + body) << "not the earlier bytes followed by the body";
}

INSTANTIATE_TEST_SUITE_P(Reads, ExistingFile, ::testing::ValuesIn(kReadPaths),
                         [](const ::testing::TestParamInfo<ReadPath>& i) {
                           return std::string(read_path_name(i.param));
                         });

// A media download (req_type 1) without a length that runs past the media
// size limit, on a connection the server keeps open, ends "answer too
// large" at the read that crosses the limit, whichever way it is read: not
// at its end, which would fill the disk until the time limit. The partial
// file is removed; with a progress callback no piece past the limit was
// taken.
class MediaOverTheLimit : public ReadPathTest, public ::testing::WithParamInterface<ReadPath> {};

TEST_P(MediaOverTheLimit, IsCutOffAtTheReadThatCrossesIt) {
  use(GetParam());
  // Well below only_outcome's wait: a body let run on ends in a time-out.
  toviad::http::set_request_time_limit_ms(6000);
  constexpr size_t kLimit = AD_SETTING_MEDIA_MAX_BYTES;
  ScriptedServer server({Step::read_request(),
                         Step::send(kHead200 + "\r\n" + pattern_bytes(kLimit + 4 * 1024 * 1024, 5)),
                         Step::hold()});
  TempDir dir;
  Placement p;
  p.url = server.url("/media.bin");
  p.fullpath = dir.file("media.bin");
  p.req_type = 1;
  if (GetParam() == ReadPath::kProgress) p.progress = progress_cb;
  const int id = place(p);
  ASSERT_GE(id, 0);
  EXPECT_EQ(only_outcome(id, 10000).result, AD_HTTP_TOO_LARGE_ERR);
  EXPECT_FALSE(file_exists(p.fullpath)) << "the partial file is removed";
  if (GetParam() == ReadPath::kProgress) {
    std::vector<ProgressCall> calls = recorder().progress();
    ASSERT_FALSE(calls.empty());
    EXPECT_LE(calls.back().received, static_cast<int>(kLimit));
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, MediaOverTheLimit, ::testing::ValuesIn(kReadPaths),
                         [](const ::testing::TestParamInfo<ReadPath>& i) {
                           return std::string(read_path_name(i.param));
                         });

// A small file system of its own under a test directory (tmpfs), unmounted
// when it goes; ok() is false without the privilege to mount.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const char* size) : dir_(dir) {
    if (mkdir(dir.c_str(), 0700) != 0) return;
    std::string options = std::string("size=") + size + ",mode=0700";
    ok_ = mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (ok_) umount2(dir_.c_str(), MNT_DETACH);
    rmdir(dir_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

class FullDisk : public ReadPathTest, public ::testing::WithParamInterface<ReadPath> {};

TEST_P(FullDisk, DownloadThatNoLongerFitsIsFileErrorAndLeavesNoFile) {
  const bool with_progress = GetParam() == ReadPath::kProgress;
  use(GetParam());
  toviad::http::set_poll_idle_ms(60000);  // both downloads in one routine run
  TempDir dir;
  SmallDisk disk(dir.file("small"), "256k");
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  const std::string& body = big_body();
  ScriptedServer server(answer(with_length(kHead200, body), body));
  const std::string path = dir.file("small/media.bin");
  Outcome o = download(server.url("/media.bin"), path, with_progress);
  EXPECT_EQ(o.result, AD_HTTP_FILE_ERR);
  EXPECT_TRUE(o.path_null);
  EXPECT_FALSE(file_exists(path));
  // The next download of the same routine run gets nothing of the failed
  // one's bytes.
  recorder().clear();
  const std::string next_body = pattern_bytes(AD_SETTING_HTTP_DOWNLOAD_READ_SIZE + 4321, 43);
  ScriptedServer next(answer(with_length(kHead200, next_body), next_body));
  const std::string next_path = dir.file("next.bin");
  EXPECT_EQ(download(next.url("/next.bin"), next_path, with_progress).result, AD_HTTP_OK);
  std::string got;
  ASSERT_TRUE(read_file(next_path, &got));
  EXPECT_TRUE(got == next_body) << "the next download differs (" << got.size() << " bytes)";
  ToviAd_HttpUnInit();
  toviad::http::set_poll_idle_ms(AD_SETTING_HTTP_POLL_IDLE_MS);
  EXPECT_EQ(poll_timer_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Reads, FullDisk, ::testing::ValuesIn(kReadPaths),
                         [](const ::testing::TestParamInfo<ReadPath>& i) {
                           return std::string(read_path_name(i.param));
                         });

}  // namespace
