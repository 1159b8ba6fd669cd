// Name lookups off the callers' threads: the resolver on its own, and the
// client with it (driven by native timers, no JVM). Slow and failing names
// come from lookup_shim.c, preloaded into this program by ctest; a case that
// finds no shim fails rather than passing against fast lookups.
#include <dlfcn.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ad_http.h"
#include "ad_settings.h"
#include "http/http_resolver.h"
#include "http/http_transfer.h"
#include "native_timers.h"
#include "recorder.h"
#include "scripted_server.h"

using namespace toviad_test;
using namespace toviad::http;

namespace {

int shim_lookups() {
  using Fn = int (*)();
  static Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "toviad_shim_lookups"));
  return fn != nullptr ? fn() : -1;
}

// A name of the shim's that no earlier case has used (the cache keeps
// answers across cases).
std::string fresh_name(const std::string& kind, int ms) {
  static std::atomic<int> n{0};
  return kind + std::to_string(ms) + "-" + std::to_string(n.fetch_add(1)) + ".lookup.test";
}

std::string addr_text(const LookupAnswer& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.addr.sa.sa_family == AF_INET) {
    inet_ntop(AF_INET, &a.addr.v4.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(a.addr.v4.sin_port));
  }
  if (a.addr.sa.sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &a.addr.v6.sin6_addr, text, sizeof(text));
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(a.addr.v6.sin6_port));
  }
  return "none";
}

// The answers the resolver delivered, by key.
struct Delivery {
  uint64_t key;
  std::string addr;
  std::thread::id thread;
  long long at_ms;
};
std::mutex g_lock;
std::vector<Delivery> g_delivered;

void record(uint64_t key, const LookupAnswer& a) {
  std::lock_guard<std::mutex> g(g_lock);
  g_delivered.push_back({key, a.addr_len == 0 ? "none" : addr_text(a),
                         std::this_thread::get_id(), now_ms()});
}

std::vector<Delivery> delivered_to(uint64_t key) {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<Delivery> out;
  for (const Delivery& d : g_delivered) {
    if (d.key == key) out.push_back(d);
  }
  return out;
}

bool wait_delivered(uint64_t key, int timeout_ms) {
  const long long end = now_ms() + timeout_ms;
  while (now_ms() < end) {
    if (!delivered_to(key).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Starts one slow lookup per resolver thread and waits until every one is
// under way, so that the next lookup waits in the queue; their keys are
// first_key onwards. The shim's count once they are all under way.
int hold_every_resolver_thread(uint64_t first_key, int ms) {
  const int before = shim_lookups();
  for (int i = 0; i < AD_SETTING_HTTP_RESOLVER_THREADS; ++i) {
    EXPECT_TRUE(lookup_start(fresh_name("slow", ms).c_str(), 80, first_key + i, record));
  }
  const int held = before + AD_SETTING_HTTP_RESOLVER_THREADS;
  const long long end = now_ms() + 2000;
  while (shim_lookups() < held && now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(shim_lookups(), held) << "the resolver's threads are not all held";
  return held;
}

// Waits until the lookups of hold_every_resolver_thread have answered, and
// a little more, so that a thread freed by them had time to take up work
// still queued.
void wait_held_lookups(uint64_t first_key) {
  for (int i = 0; i < AD_SETTING_HTTP_RESOLVER_THREADS; ++i) {
    EXPECT_TRUE(wait_delivered(first_key + i, 5000));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(shim_lookups(), 0) << "lookup_shim is not preloaded";
    set_lookup_cache_ms(-1);
  }
  void TearDown() override { set_lookup_cache_ms(-1); }
};

TEST_F(Resolver, SlowNameIsAnsweredOnItsOwnThreadAndKeptForLater) {
  const std::string name = fresh_name("slow", 300);
  const int before = shim_lookups();
  const long long start = now_ms();
  ASSERT_TRUE(lookup_start(name.c_str(), 81, 101, record));
  EXPECT_LT(now_ms() - start, 100);  // queued, not looked up here
  ASSERT_TRUE(wait_delivered(101, 5000));
  Delivery d = delivered_to(101)[0];
  EXPECT_EQ(d.addr, "127.0.0.1:81");
  EXPECT_NE(d.thread, std::this_thread::get_id());
  EXPECT_GE(d.at_ms - start, 290);
  EXPECT_EQ(shim_lookups(), before + 1);

  // Later askers, with other ports and in other letter cases, get the kept
  // answer without a lookup.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  LookupAnswer again;
  ASSERT_TRUE(lookup_cached(upper.c_str(), 8080, &again));
  EXPECT_EQ(addr_text(again), "127.0.0.1:8080");
  EXPECT_EQ(shim_lookups(), before + 1);
}

TEST_F(Resolver, AStuckNameHoldsUpNoOtherAndOneNameIsLookedUpOnce) {
  static_assert(AD_SETTING_HTTP_RESOLVER_THREADS >= 2, "a second thread serves the others");
  const std::string stuck = fresh_name("slow", 3000);
  const std::string shared = fresh_name("six", 200);
  const int before = shim_lookups();
  const long long start = now_ms();
  ASSERT_TRUE(lookup_start(stuck.c_str(), 80, 201, record));
  ASSERT_TRUE(lookup_start(shared.c_str(), 80, 202, record));
  ASSERT_TRUE(lookup_start(shared.c_str(), 443, 203, record));
  ASSERT_TRUE(wait_delivered(202, 2500));
  ASSERT_TRUE(wait_delivered(203, 500));
  EXPECT_LT(now_ms() - start, 2500);
  EXPECT_EQ(delivered_to(202)[0].addr, "[::1]:80");
  EXPECT_EQ(delivered_to(203)[0].addr, "[::1]:443");
  EXPECT_TRUE(delivered_to(201).empty());
  EXPECT_EQ(shim_lookups(), before + 2);  // the stuck name and the shared one, once
  ASSERT_TRUE(wait_delivered(201, 5000));
}

TEST_F(Resolver, AForgottenLookupIsNotDeliveredButStillKept) {
  const std::string name = fresh_name("slow", 300);
  const int before = shim_lookups();
  ASSERT_TRUE(lookup_start(name.c_str(), 80, 301, record));
  // Forgotten once it is under way (the shim has it).
  const long long end = now_ms() + 2000;
  while (shim_lookups() == before && now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  lookup_forget(301);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(delivered_to(301).empty());
  LookupAnswer kept;
  // Under way when it was forgotten, so it ran on and filled the cache.
  EXPECT_TRUE(lookup_cached(name.c_str(), 80, &kept));
}

// A lookup forgotten while it still waits for a thread is dropped: the name
// is never looked up, and nothing is kept of it.
TEST_F(Resolver, AForgottenLookupThatHasNotBegunIsNeverMade) {
  const int held = hold_every_resolver_thread(310, 400);
  const std::string name = fresh_name("slow", 0);
  ASSERT_TRUE(lookup_start(name.c_str(), 80, 320, record));
  lookup_forget(320);
  wait_held_lookups(310);
  EXPECT_TRUE(delivered_to(320).empty());
  EXPECT_EQ(shim_lookups(), held);
  LookupAnswer a;
  EXPECT_FALSE(lookup_cached(name.c_str(), 80, &a));
}

TEST_F(Resolver, FailuresAreNotKeptAndTheCacheIsBoundedInNamesAndTime) {
  const std::string bad = fresh_name("fail", 50);
  ASSERT_TRUE(lookup_start(bad.c_str(), 80, 401, record));
  ASSERT_TRUE(wait_delivered(401, 3000));
  EXPECT_EQ(delivered_to(401)[0].addr, "none");
  LookupAnswer a;
  EXPECT_FALSE(lookup_cached(bad.c_str(), 80, &a));

  // One name more than the cache holds: the first one looked up goes.
  lookup_clear_cache();
  std::vector<std::string> names;
  for (int i = 0; i <= AD_SETTING_HTTP_LOOKUP_CACHE_NAMES; ++i) {
    names.push_back(fresh_name("slow", 0));
    const uint64_t key = 1000 + static_cast<uint64_t>(i);
    ASSERT_TRUE(lookup_start(names.back().c_str(), 80, key, record));
    ASSERT_TRUE(wait_delivered(key, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct ages
  }
  EXPECT_FALSE(lookup_cached(names.front().c_str(), 80, &a));
  for (size_t i = 1; i < names.size(); ++i) {
    EXPECT_TRUE(lookup_cached(names[i].c_str(), 80, &a)) << names[i];
  }
  EXPECT_EQ(AD_SETTING_HTTP_LOOKUP_CACHE_MS, 60000);

  // Kept only for the cache time.
  set_lookup_cache_ms(150);
  const std::string brief = fresh_name("slow", 0);
  ASSERT_TRUE(lookup_start(brief.c_str(), 80, 450, record));
  ASSERT_TRUE(wait_delivered(450, 3000));
  EXPECT_TRUE(lookup_cached(brief.c_str(), 80, &a));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(lookup_cached(brief.c_str(), 80, &a));
}

TEST_F(Resolver, ThreadsEndWhenIdle) {
  const std::string name = fresh_name("slow", 10);
  ASSERT_TRUE(lookup_start(name.c_str(), 80, 501, record));
  ASSERT_TRUE(wait_delivered(501, 3000));
  EXPECT_GE(lookup_thread_count(), 1);
  EXPECT_LE(lookup_thread_count(), AD_SETTING_HTTP_RESOLVER_THREADS);
  const long long end = now_ms() + AD_SETTING_HTTP_RESOLVER_IDLE_MS + 5000;
  while (lookup_thread_count() > 0 && now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(lookup_thread_count(), 0);
}

// The client with the resolver.

const std::string kHead200 = "HTTP/1.1 200 OK\r\n";
std::vector<Step> ok_answer(const std::string& body) {
  return answer(kHead200 + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n", body);
}

std::string url_of(const std::string& host, const ScriptedServer& server, const std::string& path) {
  return "http://" + host + ":" + std::to_string(server.port()) + path;
}

// The nth completion (from 0) of request id, waiting for it.
Outcome wait_outcome(int id, int timeout_ms, size_t nth = 0) {
  return recorder().wait_of(id, timeout_ms, nth);
}

class LookupClient : public NativeClientTest {
 protected:
  void SetUp() override {
    NativeClientTest::SetUp();
    ASSERT_GE(shim_lookups(), 0) << "lookup_shim is not preloaded";
  }
};

TEST_F(LookupClient, PlacementReturnsAtOnceAndOtherRequestsGoOn) {
  ScriptedServer server(ok_answer("hello"));
  const std::string name = fresh_name("slow", 1500);
  long long start = now_ms();
  const int slow = place_get(url_of(name, server, "/slow"));
  const long long placed_in = now_ms() - start;
  ASSERT_GE(slow, 0);
  EXPECT_LT(placed_in, 250);
  const int fast = place_get(url_of("127.0.0.1", server, "/fast"));
  ASSERT_GE(fast, 0);
  Outcome f = wait_outcome(fast, 5000);
  EXPECT_EQ(f.result, AD_HTTP_OK);
  EXPECT_LT(f.at_ms - start, 1000);  // not behind the slow lookup
  EXPECT_TRUE(recorder().of(slow).empty());
  Outcome s = wait_outcome(slow, 10000);
  EXPECT_EQ(s.result, AD_HTTP_OK);
  EXPECT_EQ(s.body, "hello");
  EXPECT_GE(s.at_ms - start, 1450);

  // The name is kept: the next request to it needs no lookup. (The server
  // closes every connection after its answer, so none is taken from the
  // idle pool, which would need no address; the slot's earlier outcomes
  // are cleared, as it is a free slot's number again.)
  const int lookups = shim_lookups();
  recorder().clear();
  start = now_ms();
  const int again = place_get(url_of(name, server, "/again"));
  ASSERT_GE(again, 0);
  Outcome a = wait_outcome(again, 5000);
  EXPECT_EQ(a.result, AD_HTTP_OK);
  EXPECT_EQ(a.body, "hello");
  EXPECT_LT(a.at_ms - start, 1000);
  EXPECT_EQ(shim_lookups(), lookups);
  ASSERT_TRUE(server.wait_requests(3, 2000));
  EXPECT_EQ(server.requests()[1].substr(0, 10), "GET /slow ");
}

TEST_F(LookupClient, Ipv6AnswerAndUnknownName) {
  ScriptedServer six(ok_answer("six"), AF_INET6);
  const int ok = place_get(url_of(fresh_name("six", 100), six, "/v6"));
  const int unknown = place_get(url_of(fresh_name("fail", 100), six, "/none"));
  ASSERT_GE(ok, 0);
  ASSERT_GE(unknown, 0);  // known only later: told in the result
  EXPECT_EQ(wait_outcome(ok, 5000).result, AD_HTTP_OK);
  Outcome u = wait_outcome(unknown, 5000);
  EXPECT_EQ(u.result, AD_HTTP_DNS_ERR);
  EXPECT_TRUE(u.buf_null);
  EXPECT_EQ(u.status, 0);
  EXPECT_EQ(six.connections(), 1);
}

// A request dropped while its lookup runs: by cancel, by its time limit, or
// by shut-down. The late answer changes nothing, and the slot is free at once.
enum class Drop { kCancel, kTimeLimit, kUnInit };
struct DropCase {
  const char* name;
  Drop how;
  int expected;   // the completion's code, 1: none
  bool on_this_thread;
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DroppedDuringLookup : public LookupClient,
                            public ::testing::WithParamInterface<DropCase> {};

TEST_P(DroppedDuringLookup, LateAnswerIsIgnored) {
  const DropCase& c = GetParam();
  ScriptedServer server(ok_answer("late"));
  if (c.how == Drop::kTimeLimit) set_request_time_limit_ms(200);
  const long long start = now_ms();
  const int id = place_get(url_of(fresh_name("slow", 800), server, "/x"));
  ASSERT_GE(id, 0);
  if (c.how == Drop::kCancel) ToviAd_CancelHttpRequest(id);
  if (c.how == Drop::kUnInit) ToviAd_HttpUnInit();
  if (c.expected != 1) {
    Outcome o = wait_outcome(id, 3000);
    EXPECT_EQ(o.result, c.expected);
    EXPECT_LT(o.at_ms - start, 700);  // before the lookup answered
    EXPECT_EQ(o.thread == std::this_thread::get_id(), c.on_this_thread);
  }
  // The slot is free: the next placement (an address, no lookup) takes it.
  set_request_time_limit_ms(AD_HTTP_TIMEOUT_MS);
  const int next = place_get(url_of("127.0.0.1", server, "/next"));
  EXPECT_EQ(next, id);
  EXPECT_EQ(wait_outcome(next, 3000, c.expected != 1 ? 1 : 0).result, AD_HTTP_OK);
  // Well after the lookup's answer: nothing more came of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200 - (now_ms() - start)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder().of(id).size(), c.expected != 1 ? 2u : 1u);
  EXPECT_EQ(server.connections(), 1);
  ASSERT_TRUE(server.wait_requests(1, 1000));
  EXPECT_EQ(server.requests()[0].substr(0, 10), "GET /next ");
}

// A request dropped while its lookup still waits for a resolver thread
// takes its lookup with it: the name is never looked up.
class DroppedWhileItsLookupIsQueued : public LookupClient,
                                      public ::testing::WithParamInterface<DropCase> {};

TEST_P(DroppedWhileItsLookupIsQueued, TheLookupIsNeverMade) {
  const DropCase& c = GetParam();
  ScriptedServer server(ok_answer("never"));
  const uint64_t first_key = 700 + 10 * static_cast<uint64_t>(c.how);
  const int held = hold_every_resolver_thread(first_key, 600);
  if (c.how == Drop::kTimeLimit) set_request_time_limit_ms(100);
  const std::string name = fresh_name("slow", 0);
  const int id = place_get(url_of(name, server, "/queued"));
  ASSERT_GE(id, 0);
  if (c.how == Drop::kCancel) ToviAd_CancelHttpRequest(id);
  if (c.how == Drop::kUnInit) ToviAd_HttpUnInit();
  if (c.expected != 1) {
    EXPECT_EQ(wait_outcome(id, 3000).result, c.expected);
  }
  wait_held_lookups(first_key);
  EXPECT_EQ(shim_lookups(), held) << "a dropped request's lookup was made";
  LookupAnswer a;
  EXPECT_FALSE(lookup_cached(name.c_str(), server.port(), &a));
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(recorder().of(id).size(), c.expected != 1 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DroppedWhileItsLookupIsQueued,
    ::testing::Values(DropCase{"cancel", Drop::kCancel, 1, false},
                      DropCase{"time_limit", Drop::kTimeLimit, AD_HTTP_TIMEOUT_ERR, false},
                      DropCase{"uninit", Drop::kUnInit, AD_HTTP_UNINIT_ERR, true}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Table, DroppedDuringLookup,
    ::testing::Values(DropCase{"cancel", Drop::kCancel, 1, false},
                      DropCase{"time_limit", Drop::kTimeLimit, AD_HTTP_TIMEOUT_ERR, false},
                      DropCase{"uninit", Drop::kUnInit, AD_HTTP_UNINIT_ERR, true}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

}  // namespace
