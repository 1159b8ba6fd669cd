// TLS connections as the polling routine drives them (non-blocking sockets,
// every step from one poll(), the waits the TLS state asks for, bytes left
// inside it read before sleeping) against nginx on loopback: which
// certificates are accepted and which refused with what cause, both
// protocols with both key kinds, resumption, twenty handshakes at once, and
// where the trusted roots come from.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ad_http.h"
#include "http/http_stream.h"
#include "http/http_tls.h"
#include "http/http_tls_roots.h"
#include "tls_world.h"

using namespace toviad::http;
using toviad_test::StderrCapture;
using toviad_test::TempDir;
using toviad_test::TlsSite;
using toviad_test::TlsWorld;

namespace {

// A steady clock, so a change of the system time cannot shorten or stretch a deadline.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One GET over TLS, and what came of it.
struct Fetch {
  std::string host;  // as the URL names it ("::1" for [::1])
  int port = 0;
  std::string path;
  int result = 1;    // 1: under way; 0: complete answer; else the code it ended with
  std::string answer;
  // Driving state.
  enum Phase { kConnect, kHandshake, kSend, kReceive, kDone } phase = kConnect;
  // -1 when there is no socket, before start() and after finish().
  int sock = -1;
  // Owned through a raw pointer and released by finish(). Copying a Fetch copies the pointer and
  // the socket number too, so the vectors are filled before any fetch is started.
  TlsConn* tls = nullptr;
  std::string request;
  // Bytes of the request already taken by tls_send; a later step goes on from here.
  size_t sent = 0;
  bool waited_for_roots = false;
  std::string log;   // what the library logged meanwhile (fetch_one)

  Fetch(std::string h, int p, std::string what) : host(std::move(h)), port(p), path(std::move(what)) {}

  // The port is kept apart from the host, so a colon can only belong to an IPv6 address.
  bool ipv6() const { return host.find(':') != std::string::npos; }
  // The body of a complete 200 answer ("" otherwise).
  std::string body() const {
    size_t end = answer.find("\r\n\r\n");
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || end == std::string::npos) return "";
    // The blank line is four characters, "\r\n\r\n", and the body starts right after them.
    return answer.substr(end + 4);
  }
  // Ends a fetch with its result, good or bad. The TLS state goes before the socket, so it never
  // refers to a descriptor that is closed and perhaps already reused.
  void finish(int code) {
    result = code;
    phase = kDone;
    tls_free(tls);
    tls = nullptr;
    if (sock >= 0) close(sock);
    sock = -1;
  }
};

bool start(Fetch* f) {
  // Large enough for either address family. The connection goes to loopback whatever the host
  // says; the host decides only the family here and the name that TLS checks.
  sockaddr_storage ss = {};
  socklen_t len = 0;
  if (f->ipv6()) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(f->port));
    inet_pton(AF_INET6, "::1", &a->sin6_addr);
    len = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(f->port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(*a);
  }
  f->sock = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (f->sock < 0) return false;
  int rc = connect(f->sock, reinterpret_cast<sockaddr*>(&ss), len);
  // Asking for Connection: close lets the end of the stream mark the end of the answer, so no
  // length has to be parsed.
  f->request = "GET " + f->path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  // A non-blocking connect normally fails with EINPROGRESS, which only means it is under way; its
  // outcome is read in the first step.
  return rc == 0 || errno == EINPROGRESS;
}

// One step of a fetch, as advance_slot takes one for a slot.
void step(Fetch* f) {
  // Each phase falls into the next when it is done, so one call goes as far as the socket allows.
  // A return without finish() keeps the phase, and the next call resumes there.
  switch (f->phase) {
    case Fetch::kConnect: {
      int err = 0;
      socklen_t len = sizeof(err);
      // SO_ERROR holds the outcome of the non-blocking connect once the socket polls ready; 0
      // means connected.
      getsockopt(f->sock, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return f->finish(AD_HTTP_CONNECT_ERR);
      f->phase = Fetch::kHandshake;
    }
      [[fallthrough]];
    case Fetch::kHandshake: {
      // Without a TLS state the open has not succeeded yet; while the roots are awaited, each
      // further step tries it again.
      if (f->tls == nullptr) {
        AdHttpUrl url = {};
        // The URL only points into the fetch's own string; the cast is needed because its field is
        // not const.
        url.host = const_cast<char*>(f->host.c_str());
        url.host_len = static_cast<int32_t>(f->host.size());
        url.port = f->port;
        url.host_is_ipv6 = f->ipv6() ? 1 : 0;
        url.https = 1;
        int rc = tls_open(f->sock, url, &f->tls);
        if (rc == kTlsWaitRoots) {
          f->waited_for_roots = true;
          return;
        }
        if (rc != 0) return f->finish(rc);
      }
      long rc = tls_handshake(f->tls);
      if (rc == kStreamAgain) return;
      // The handshake's own code becomes the result, which is how a refused certificate arrives as
      // AD_HTTP_CERT_ERR.
      if (rc != 0) return f->finish(static_cast<int>(rc));
      f->phase = Fetch::kSend;
    }
      [[fallthrough]];
    case Fetch::kSend:
      // A send may take only part of the request: if 30 bytes of it go out, the next call starts
      // at offset 30 with the rest.
      while (f->sent < f->request.size()) {
        long n = tls_send(f->tls, f->request.data() + f->sent, f->request.size() - f->sent);
        if (n == kStreamAgain) return;
        if (n <= 0) return f->finish(AD_HTTP_SEND_ERR);
        f->sent += static_cast<size_t>(n);
      }
      f->phase = Fetch::kReceive;
      [[fallthrough]];
    case Fetch::kReceive:
      // At most 16 reads of 16384 bytes, 256 KiB, in one step, so that a big body does not hold up
      // the other fetches in the loop. The phase stays kReceive and the next round reads on.
      for (int i = 0; i < 16; ++i) {
        char buf[16384];
        long n = tls_recv(f->tls, buf, sizeof(buf));
        if (n == kStreamAgain) return;
        if (n < 0) return f->finish(AD_HTTP_RCV_ERR);
        // The peer's end of stream counts as success here; whether the answer is whole shows when
        // the body is compared.
        if (n == 0) return f->finish(0);  // Connection: close ends the answer
        f->answer.append(buf, static_cast<size_t>(n));
      }
      return;
    case Fetch::kDone:
      return;
  }
}

// Drives every fetch to its end from one poll loop; false when any is still
// under way after timeout_ms.
bool run(std::vector<Fetch>* fetches, int timeout_ms = 30000) {
  for (Fetch& f : *fetches) {
    // A fetch that cannot even start is finished at once, so the loop below passes over it and the
    // others still run.
    if (!start(&f)) f.finish(AD_HTTP_CONNECT_ERR);
  }
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    // fds and of grow together, so of[k] is the fetch behind fds[k]. Finished fetches and those
    // with nothing to poll are left out, so k is not an index into fetches.
    std::vector<pollfd> fds;
    std::vector<Fetch*> of;
    std::vector<Fetch*> ready;
    int wait_ms = 1000;
    for (Fetch& f : *fetches) {
      if (f.phase == Fetch::kDone) continue;
      short events = POLLIN;
      switch (f.phase) {
        case Fetch::kConnect: events = POLLOUT; break;
        // The TLS state says which direction it needs. Before it exists the fetch waits for roots,
        // not for its socket, so it asks for no events.
        case Fetch::kHandshake: events = f.tls != nullptr ? tls_wanted_events(f.tls) : 0; break;
        // TLS may have to read before it can send, or the reverse, so the wanted direction is only
        // a suggestion to stream_wanted_events.
        case Fetch::kSend: events = stream_wanted_events({f.sock, f.tls}, POLLOUT); break;
        default: events = stream_wanted_events({f.sock, f.tls}, POLLIN); break;
      }
      const bool roots_now = f.phase == Fetch::kHandshake && f.tls == nullptr;
      // Neither case shows on the socket: waiting for roots has no descriptor to poll, and bytes
      // already taken into the TLS state no longer make the socket readable. Without the ready
      // list, poll would sleep while there is work to do.
      if (roots_now || (f.tls != nullptr && tls_has_buffered(f.tls))) {
        ready.push_back(&f);
        // Roots are asked for again after 5 ms rather than in a busy loop; buffered bytes need no
        // wait.
        wait_ms = roots_now ? 5 : 0;
      }
      if (events != 0) {
        fds.push_back(pollfd{f.sock, events, 0});
        of.push_back(&f);
      }
    }
    // An unfinished fetch has either events to poll or a place in ready, so both lists empty means
    // that all have ended.
    if (fds.empty() && ready.empty()) return true;
    // Checked before the poll, which can then sleep up to a second, so a run may end that much
    // after its deadline.
    if (now_ms() > deadline) return false;
    poll(fds.data(), fds.size(), wait_ms);
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents != 0) step(of[k]);
    }
    // A fetch can be in both lists and be stepped twice in a round. That does no harm even if the
    // first step ended it, since a step in kDone just returns.
    for (Fetch* f : ready) step(f);
  }
}

// One fetch on its own, with what the library logged meanwhile.
Fetch fetch_one(const std::string& host, int port, const std::string& path) {
  std::vector<Fetch> one{Fetch(host, port, path)};
  // Catches what is written to stderr during this fetch, which is where the refusal lines are
  // looked for.
  StderrCapture capture;
  if (!run(&one)) one[0].result = 1;
  one[0].log = capture.text();
  return one[0];
}

void use_roots(const std::vector<std::string>& dirs, const std::string& bundle,
               const std::string& extra) {
  std::vector<const char*> list;
  for (const std::string& d : dirs) list.push_back(d.c_str());
  // The folder list has no length; a null pointer ends it.
  list.push_back(nullptr);
  tls_set_root_sources_for_tests(list.data(), bundle.c_str(), extra.c_str());
  // A resumed session does not present the certificate again, so one kept from an earlier set of
  // roots would get past the check that the new set is meant to decide.
  tls_forget_sessions_for_tests();
}

// The log lines nginx wrote for one site, split into their fields.
std::vector<std::vector<std::string>> log_of(TlsWorld& w, TlsSite site) {
  std::vector<std::vector<std::string>> out;
  const std::string port = std::to_string(w.port(site));
  for (const std::string& line : w.nginx().tls_log()) {
    std::vector<std::string> fields;
    size_t at = 0;
    // A line such as "8443 TLSv1.3 r" gives the fields 8443, TLSv1.3 and r: port, protocol and
    // whether the session was resumed. At the last field sp becomes the line's length, and at then
    // passes it and ends the loop.
    while (at <= line.size()) {
      size_t sp = line.find(' ', at);
      if (sp == std::string::npos) sp = line.size();
      fields.push_back(line.substr(at, sp - at));
      at = sp + 1;
    }
    // The log covers all sites, and the port tells them apart.
    if (!fields.empty() && fields[0] == port) out.push_back(fields);
  }
  return out;
}

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TlsWorld& w = TlsWorld::get();
    // Without a working nginx the tests are skipped, not failed, and the reason is shown.
    if (!w.ok()) GTEST_SKIP() << w.error();
    // Only the test CA is trusted unless a case says otherwise.
    use_roots({}, "", w.ca_file());
  }
  void TearDown() override { tls_set_root_sources_for_tests(nullptr, nullptr, nullptr); }
};

TEST_F(HttpsTest, EachKindOfCertificateAcceptedOrRefusedWithItsCause) {
  struct Case {
    const char* name;
    TlsSite site;
    const char* host;
    int result;
    const char* cause;  // named in the log line of a refusal
  };
  const Case cases[] = {
      {"rsa_for_its_host", toviad_test::kSiteRsa, "localhost", 0, nullptr},
      {"ecdsa_for_its_host", toviad_test::kSiteEcdsa, "localhost", 0, nullptr},
      {"ipv4_url_against_ip_entry", toviad_test::kSiteIp, "127.0.0.1", 0, nullptr},
      {"ipv6_url_against_ip_entry", toviad_test::kSiteIp, "::1", 0, nullptr},
      {"ipv4_url_cert_with_names_only", toviad_test::kSiteRsa, "127.0.0.1", AD_HTTP_CERT_ERR,
       "issued for another host"},
      {"name_url_cert_with_addresses_only", toviad_test::kSiteIp, "localhost", AD_HTTP_CERT_ERR,
       "issued for another host"},
      {"wrong_host", toviad_test::kSiteWrongHost, "localhost", AD_HTTP_CERT_ERR,
       "issued for another host"},
      {"expired", toviad_test::kSiteExpired, "localhost", AD_HTTP_CERT_ERR, "expired"},
      {"self_signed", toviad_test::kSiteSelfSigned, "localhost", AD_HTTP_CERT_ERR, "self-signed"},
      {"untrusted_ca", toviad_test::kSiteOtherCa, "localhost", AD_HTTP_CERT_ERR,
       "not from a trusted root"},
  };
  TlsWorld& w = TlsWorld::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fetch f = fetch_one(c.host, w.port(c.site), "/small.txt");
    const std::string& log = f.log;
    EXPECT_EQ(f.result, c.result) << log;
    if (c.result == 0) {
      EXPECT_EQ(f.body(), w.small_body());
      EXPECT_EQ(log.find("refused"), std::string::npos) << log;
      continue;
    }
    // The refusal comes during the handshake, before the request is sent, so there can be no byte
    // of an answer.
    EXPECT_EQ(f.answer, "");
    // One line, naming the host and the cause.
    const std::string expected =
        std::string("https: certificate of ") + c.host + " refused: " + c.cause;
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    // Exactly one line break: the refusal is logged once and nothing else beside it.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

TEST_F(HttpsTest, BothProtocolsWithBothKeyKindsCarryTheBodyUnchanged) {
  struct Case {
    const char* name;
    TlsSite site;
    const char* protocol;  // as nginx logs it
  };
  // The first four sites each fix one protocol for one kind of key, and the last leaves the choice
  // open. TLS 1.3 allows RSA handshake signatures only in the PSS form, so that case fails if PSS
  // is not offered.
  const Case cases[] = {
      {"rsa_tls12", toviad_test::kSiteRsa12, "TLSv1.2"},
      {"rsa_tls13_needs_pss", toviad_test::kSiteRsa13, "TLSv1.3"},
      {"ecdsa_tls12", toviad_test::kSiteEcdsa12, "TLSv1.2"},
      {"ecdsa_tls13", toviad_test::kSiteEcdsa13, "TLSv1.3"},
      {"both_offered_takes_tls13", toviad_test::kSiteRsa, "TLSv1.3"},
  };
  TlsWorld& w = TlsWorld::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fetch f = fetch_one("localhost", w.port(c.site), "/big.bin");
    ASSERT_EQ(f.result, 0) << f.log;
    // Compared inside EXPECT_TRUE so that a failure prints the body's size and not its whole
    // content.
    EXPECT_TRUE(f.body() == w.big_body()) << "body of " << f.body().size() << " bytes";
    auto lines = log_of(w, c.site);
    ASSERT_FALSE(lines.empty());
    // The last line for this site belongs to the fetch just made; field 1 is the protocol.
    EXPECT_EQ(lines.back()[1], c.protocol);
  }
}

TEST_F(HttpsTest, ASecondConnectionToAnOriginResumesItsSession) {
  TlsWorld& w = TlsWorld::get();
  for (TlsSite site : {toviad_test::kSiteRsa12, toviad_test::kSiteEcdsa13}) {
    SCOPED_TRACE(w.port(site));
    const size_t before = log_of(w, site).size();
    // In TLS 1.3 the session ticket arrives after the handshake, so the first fetch must read on
    // through its answer before the second can resume.
    for (int i = 0; i < 2; ++i) {
      Fetch f = fetch_one("localhost", w.port(site), "/small.txt");
      ASSERT_EQ(f.result, 0) << i << ": " << f.log;
    }
    // Without the kept session the next one starts afresh.
    tls_forget_sessions_for_tests();
    Fetch fresh = fetch_one("localhost", w.port(site), "/small.txt");
    ASSERT_EQ(fresh.result, 0) << fresh.log;
    auto lines = log_of(w, site);
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines[before][2], ".");      // first: full handshake
    EXPECT_EQ(lines[before + 1][2], "r");  // second: resumed
    EXPECT_EQ(lines[before + 2][2], ".");  // after forgetting: full again
  }
  // A session is the origin's own: another port does not resume it.
  const size_t before = log_of(w, toviad_test::kSiteRsa13).size();
  // The last fetch above left a session for localhost on another port. Only the port differs here,
  // so a full handshake shows that it is part of what a session is kept under.
  Fetch other = fetch_one("localhost", w.port(toviad_test::kSiteRsa13), "/small.txt");
  ASSERT_EQ(other.result, 0) << other.log;
  auto lines = log_of(w, toviad_test::kSiteRsa13);
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back()[2], ".");
}

TEST_F(HttpsTest, TwentyHandshakesAtOnceAllSucceed) {
  TlsWorld& w = TlsWorld::get();
  std::vector<Fetch> fetches;
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    // Even fetches use RSA over TLS 1.3 and odd ones ECDSA over TLS 1.2, so different handshakes
    // interleave in one loop. Every fourth asks for the big body, so 0, 4 and 8 are still
    // receiving while small ones end.
    const TlsSite site = i % 2 == 0 ? toviad_test::kSiteRsa13 : toviad_test::kSiteEcdsa12;
    fetches.emplace_back("localhost", w.port(site), i % 4 == 0 ? "/big.bin" : "/small.txt");
  }
  // Stops the test on a timeout, since the results of unfinished fetches would say nothing.
  ASSERT_TRUE(run(&fetches));
  for (size_t i = 0; i < fetches.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fetches[i].result, 0);
    EXPECT_TRUE(fetches[i].body() == (i % 4 == 0 ? w.big_body() : w.small_body()));
  }
}

TEST_F(HttpsTest, TrustedRootsComeFromTheFirstPlaceThatHasThem) {
  TlsWorld& w = TlsWorld::get();
  // Serves two cases: the folder itself exists but holds no roots, while the path "missing" inside
  // it is never created.
  TempDir empty;
  const std::string missing = empty.file("missing");
  const std::string other_root = w.cert_file("other_ca_root.crt");
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::string bundle;
    std::string extra;
    TlsSite site;
    int result;
    size_t roots;
  };
  // The site is chosen so that its outcome names the source used. In the third case the bundle
  // would accept the site, so the refusal shows that it was not read; in the fourth, one root from
  // the bundle and one from the extra file make 2.
  const Case cases[] = {
      // Android's form: one PEM file per root, its text after it; a missing
      // folder before it is passed over.
      {"android_folder_after_a_missing_one", {missing, w.android_roots_dir()}, "", "",
       toviad_test::kSiteRsa, 0, 1},
      {"bundle_when_no_folder_has_roots", {empty.path()}, other_root, "",
       toviad_test::kSiteOtherCa, 0, 1},
      {"a_folder_with_roots_wins_over_the_bundle", {w.android_roots_dir()}, other_root, "",
       toviad_test::kSiteOtherCa, AD_HTTP_CERT_ERR, 1},
      {"extra_file_beside_the_bundle", {missing}, other_root, w.ca_file(),
       toviad_test::kSiteEcdsa, 0, 2},
      {"no_roots_anywhere", {missing}, "", "", toviad_test::kSiteRsa, AD_HTTP_CERT_ERR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the sources anew for each case makes its first open wait for a fresh load, which
    // waited_for_roots then confirms.
    use_roots(c.dirs, c.bundle, c.extra);
    Fetch f = fetch_one("localhost", w.port(c.site), "/small.txt");
    EXPECT_EQ(f.result, c.result) << f.log;
    // They were loaded elsewhere while the first open waited.
    EXPECT_TRUE(f.waited_for_roots);
    // The count catches what the result alone cannot: the extra file by itself would accept the
    // fourth site too, but with 1 root instead of 2.
    EXPECT_EQ(tls_root_count(), c.roots);
  }
}

}  // namespace
