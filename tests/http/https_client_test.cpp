// https through the whole client, in the embedded JVM (the polling routine
// on a java.util.Timer thread), against nginx's TLS sites (tests/tls) and
// the scripted server: bodies unchanged in memory and in files, refused
// certificates ending with their own code, twenty requests at once,
// resumption, a handshake cut by cancel, time limit, shut-down or the
// server, a large download that leaves the others their turns, and the CA
// file named by the environment when the library is loaded.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "http/http_tls.h"
#include "http/http_tls_roots.h"
#include "http/http_transfer.h"
#include "scripted_server.h"
#include "tls_world.h"

extern char** environ;

using namespace toviad_test;

namespace {

// Set for a child of this program: the URL it fetches.
constexpr char kChildUrl[] = "TOVIAD_TEST_HTTPS_CHILD_URL";

Outcome only_outcome(int id, int timeout_ms = 15000) {
  Outcome o = recorder().wait_of(id, timeout_ms);
  if (o.http_id != id) ADD_FAILURE() << "no completion for request " << id;
  return o;
}

std::string https_url(const ScriptedServer& s, const std::string& path) {
  return "https://" + s.url(path).substr(strlen("http://"));
}

void trust_only_the_test_ca() {
  const char* none[] = {nullptr};
  toviad::http::tls_set_root_sources_for_tests(none, "", TlsWorld::get().ca_file().c_str());
  toviad::http::tls_forget_sessions_for_tests();
}

class HttpsClient : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    if (getenv(kChildUrl) != nullptr) return;  // the child uses its parent's server
    if (!TlsWorld::get().ok()) GTEST_SKIP() << TlsWorld::get().error();
    trust_only_the_test_ca();
  }
  void TearDown() override {
    HttpClientTest::TearDown();
    toviad::http::set_turn_bytes(0);
    toviad::http::tls_set_root_sources_for_tests(nullptr, nullptr, nullptr);
  }
  TempDir out_;
};

TEST_F(HttpsClient, BodiesArriveUnchangedInMemoryAndInFiles) {
  struct Case {
    const char* name;
    TlsSite site;
    const char* path;
    bool to_file;
    bool progress;
  };
  const Case cases[] = {
      {"memory_rsa_tls13", kSiteRsa, "/small.txt", false, false},
      {"memory_ecdsa_tls12", kSiteEcdsa12, "/small.txt", false, false},
      {"file_without_progress", kSiteRsa, "/big.bin", true, false},
      {"file_with_progress", kSiteEcdsa13, "/big.bin", true, true},
      {"file_tls12_server_order", kSiteRsa12, "/big.bin", true, false},
  };
  TlsWorld& w = TlsWorld::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    p.url = w.url(c.site, c.path);
    if (c.to_file) p.fullpath = out_.file(std::string(c.name) + ".bin");
    if (c.progress) p.progress = progress_cb;
    int id = place(p);
    ASSERT_GE(id, 0);
    Outcome o = only_outcome(id);
    ASSERT_EQ(o.result, AD_HTTP_OK);
    EXPECT_EQ(o.status, 200);
    const std::string& expected = c.to_file ? w.big_body() : w.small_body();
    EXPECT_EQ(o.rcvd_len, static_cast<int>(expected.size()));
    if (c.to_file) {
      std::string got;
      ASSERT_TRUE(read_file(p.fullpath, &got));
      EXPECT_TRUE(got == expected) << "file of " << got.size() << " bytes differs";
    } else {
      EXPECT_EQ(o.body, expected);
      EXPECT_TRUE(o.zero_after_body);
    }
    if (c.progress) {
      // Piece by piece, up to the whole length.
      std::vector<ProgressCall> calls = recorder().progress();
      ASSERT_GT(calls.size(), 2u);
      EXPECT_EQ(calls.back().received, static_cast<int>(expected.size()));
      EXPECT_EQ(calls.back().content_len, static_cast<int>(expected.size()));
    }
    recorder().clear();
  }
}

TEST_F(HttpsClient, RefusedCertificatesEndWithTheirOwnCodeAndLeaveNoFile) {
  struct Case {
    const char* name;
    TlsSite site;
    const char* host;
  };
  const Case cases[] = {
      {"wrong_host", kSiteWrongHost, "localhost"},
      {"expired", kSiteExpired, "localhost"},
      {"self_signed", kSiteSelfSigned, "localhost"},
      {"untrusted_ca", kSiteOtherCa, "localhost"},
      {"ip_url_against_names_only", kSiteRsa, "127.0.0.1"},
  };
  TlsWorld& w = TlsWorld::get();
  const size_t logged = w.nginx().tls_log().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    p.url = w.url(c.site, "/big.bin", c.host);
    p.fullpath = out_.file(c.name);
    int id = place(p);
    ASSERT_GE(id, 0);
    Outcome o = only_outcome(id);
    EXPECT_EQ(o.result, AD_HTTP_CERT_ERR);
    EXPECT_TRUE(o.buf_null);
    EXPECT_TRUE(o.path_null);
    EXPECT_FALSE(file_exists(p.fullpath));
    recorder().clear();  // the next case may get the same slot
  }
  // No request reached a server whose certificate was refused.
  EXPECT_EQ(w.nginx().tls_log().size(), logged);
  // The same URLs with the right host and a trusted certificate work.
  int ok = place_get(w.url(kSiteIp, "/small.txt", "127.0.0.1"));
  EXPECT_EQ(only_outcome(ok).result, AD_HTTP_OK);
}

TEST_F(HttpsClient, TwentyRequestsHandshakeAtOnce) {
  TlsWorld& w = TlsWorld::get();
  const TlsSite sites[] = {kSiteRsa, kSiteEcdsa, kSiteRsa12, kSiteEcdsa13};
  std::vector<int> ids;
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    Placement p;
    p.url = w.url(sites[i % 4], "/small.txt");
    int id = place(p);
    ASSERT_GE(id, 0) << i;
    ids.push_back(id);
  }
  ASSERT_TRUE(recorder().wait(AD_HTTP_SLOT_COUNT, 20000));
  for (int id : ids) {
    Outcome o = only_outcome(id);
    EXPECT_EQ(o.result, AD_HTTP_OK) << id;
    EXPECT_EQ(o.body, w.small_body()) << id;
  }
}

TEST_F(HttpsClient, TheNextRequestToAnOriginResumesItsSession) {
  TlsWorld& w = TlsWorld::get();
  for (TlsSite site : {kSiteRsa12, kSiteEcdsa13}) {
    const std::string port = std::to_string(w.port(site));
    for (int i = 0; i < 2; ++i) {
      int id = place_get(w.url(site, "/small.txt"));
      ASSERT_EQ(only_outcome(id).result, AD_HTTP_OK);
      recorder().clear();
    }
    // nginx logs a request after its answer went out: wait for the lines.
    std::vector<std::string> mine;
    for (long long end = now_ms() + 3000; mine.size() < 2 && now_ms() < end;) {
      mine.clear();
      for (const std::string& line : w.nginx().tls_log()) {
        if (line.compare(0, port.size() + 1, port + " ") == 0) mine.push_back(line);
      }
      if (mine.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(mine.size(), 2u);
    // "<port> <protocol> <reused> ...": a full handshake, then a resumed one.
    EXPECT_NE(mine[mine.size() - 2].find(" . "), std::string::npos) << mine[mine.size() - 2];
    EXPECT_NE(mine.back().find(" r "), std::string::npos) << mine.back();
  }
}

TEST_F(HttpsClient, AHandshakeEndsByCancelTimeLimitShutDownOrTheServer) {
  enum class End { kCancel, kTimeLimit, kShutDown, kServer };
  struct Case {
    const char* name;
    std::vector<Step> script;  // what the server does after accepting
    End end;
    int result;  // the completion's code; 1: none (cancelled)
  };
  const Case cases[] = {
      {"cancelled", {Step::hold()}, End::kCancel, 1},
      {"time_limit", {Step::hold()}, End::kTimeLimit, AD_HTTP_TIMEOUT_ERR},
      {"shut_down", {Step::hold()}, End::kShutDown, AD_HTTP_UNINIT_ERR},
      {"server_closes", {Step::sleep(100), Step::close()}, End::kServer, AD_HTTP_CONNECT_ERR},
      {"server_speaks_plain_http",
       {Step::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"), Step::close()},
       End::kServer, AD_HTTP_CONNECT_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toviad::http::set_request_time_limit_ms(c.end == End::kTimeLimit ? 600 : AD_HTTP_TIMEOUT_MS);
    ScriptedServer server(c.script);
    Placement p;
    p.url = https_url(server, "/h");
    p.fullpath = out_.file(c.name);
    const long long placed = now_ms();
    int id = place(p);
    ASSERT_GE(id, 0);
    // The connection is made; the handshake waits for the server.
    for (int i = 0; i < 200 && server.connections() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server.connections(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (c.end == End::kCancel) ToviAd_CancelHttpRequest(id);
    if (c.end == End::kShutDown) ToviAd_HttpUnInit();
    if (c.result == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(recorder().of(id).empty());
      // Its slot is free again: the next placement takes it.
      int again = place_get(https_url(server, "/again"));
      EXPECT_EQ(again, id);
      ToviAd_CancelHttpRequest(again);
    } else {
      Outcome o = only_outcome(id);
      EXPECT_EQ(o.result, c.result);
      if (c.end == End::kTimeLimit) {
        EXPECT_GE(o.at_ms - placed, 600);
        EXPECT_LT(o.at_ms - placed, 3000);
      }
    }
    EXPECT_FALSE(file_exists(p.fullpath));
    recorder().clear();
  }
}

TEST_F(HttpsClient, ALargeDownloadLeavesTheOthersTheirTurns) {
  TlsWorld& w = TlsWorld::get();
  const std::string large = pattern_bytes(16 * 1024 * 1024, 21);
  ASSERT_TRUE(write_file(w.served_file("large.bin"), large));
  // The large one's connection is made and its bytes stream in before the
  // others are placed.
  Placement big;
  big.url = w.url(kSiteEcdsa13, "/large.bin");
  big.fullpath = out_.file("large.bin");
  big.progress = progress_cb;
  int big_id = place(big);
  ASSERT_GE(big_id, 0);
  for (int i = 0; i < 500 && recorder().progress().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(recorder().progress().empty());
  std::vector<int> small;
  for (int i = 0; i < 8; ++i) small.push_back(place_get(w.url(kSiteEcdsa13, "/small.txt")));
  Outcome b = only_outcome(big_id, 30000);
  ASSERT_EQ(b.result, AD_HTTP_OK);
  for (int id : small) {
    ASSERT_GE(id, 0);
    Outcome o = only_outcome(id);
    EXPECT_EQ(o.result, AD_HTTP_OK);
    EXPECT_LT(o.at_ms, b.at_ms) << "a small request waited for the whole large download";
  }
  std::string got;
  ASSERT_TRUE(read_file(big.fullpath, &got));
  EXPECT_TRUE(got == large);
}

// Every turn of the routine ends after one read, and the server keeps the
// connection open after its answer: the last record, taken from the socket
// by TLS but only partly read into the full receive buffer, waits inside the
// TLS state while the socket has nothing more to say. The routine must take
// it up without waiting for the socket.
TEST_F(HttpsClient, BytesLeftInsideTheTlsStateAreReadWithoutWaiting) {
  HoldingTlsServer server("rsa");
  ASSERT_TRUE(server.ok());
  toviad::http::set_turn_bytes(1);
  // Two records of 16 KiB: the first is read whole, the second only up to
  // the buffer's 30720 bytes; the rest stays inside the TLS state.
  const std::string head_start = "HTTP/1.1 200 OK\r\nContent-Length: ";
  const size_t head_len = head_start.size() + 5 + 4;
  const std::string body = pattern_bytes(2 * 16384 - head_len, 31);
  const std::string answer = head_start + std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(answer.size(), 2u * 16384);
  Placement p;
  p.url = "https://localhost:" + std::to_string(server.port()) + "/held";
  p.fullpath = out_.file("held.bin");
  toviad::http::set_request_time_limit_ms(4000);
  const long long placed = now_ms();
  int id = place(p);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(server.send(answer));
  Outcome o = only_outcome(id);
  EXPECT_EQ(o.result, AD_HTTP_OK);
  EXPECT_LT(o.at_ms - placed, 3000);
  std::string got;
  ASSERT_TRUE(read_file(p.fullpath, &got));
  EXPECT_TRUE(got == body);
}

// The CA file named by TOVIAD_CA_FILE when the library was loaded (here: when
// this program started, the library being linked in) is trusted beside the
// platform's roots. A child of this program checks it with and without the
// variable.
TEST_F(HttpsClient, CaFileNamedByTheEnvironmentAtLoadIsTrusted) {
  if (getenv(kChildUrl) != nullptr) {
    // The child: the platform's places and the environment's file.
    toviad::http::tls_set_root_sources_for_tests(nullptr, nullptr, nullptr);
    int id = place_get(getenv(kChildUrl));
    Outcome o = only_outcome(id);
    const bool trusted = getenv("TOVIAD_CA_FILE") != nullptr;
    EXPECT_EQ(o.result, trusted ? AD_HTTP_OK : AD_HTTP_CERT_ERR);
    return;
  }
  auto run_child = [](bool with_ca) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (strncmp(*e, "TOVIAD_CA_FILE=", 15) != 0) env_text.push_back(*e);
    }
    env_text.push_back(std::string(kChildUrl) + "=" +
                       TlsWorld::get().url(kSiteRsa, "/small.txt"));
    if (with_ca) env_text.push_back("TOVIAD_CA_FILE=" + TlsWorld::get().ca_file());
    std::vector<char*> envp;
    for (std::string& s : env_text) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char filter[] = "--gtest_filter=HttpsClient.CaFileNamedByTheEnvironmentAtLoadIsTrusted";
    std::vector<char*> argv = {&self[0], filter, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run_child(true), 0) << "the environment's CA was not trusted";
  EXPECT_EQ(run_child(false), 0) << "without the variable the test CA must not be trusted";
}

}  // namespace
