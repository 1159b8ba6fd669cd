// What a completion callback may do: call any function of the client (place,
// cancel, release, shut down) without a deadlock, because no lock of the
// client is held while it runs; and what a shut-down from outside still
// promises (no callback runs after it returns). Driven by native timers, no
// JVM.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ad_http.h"
#include "native_timers.h"
#include "recorder.h"
#include "scripted_server.h"

using namespace toviad_test;

namespace {

std::vector<Step> ok_answer(const std::string& body) {
  return answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n",
                body);
}

// The nth completion (from 0) of request id, waiting for it.
Outcome wait_outcome(int id, int timeout_ms, size_t nth = 0) {
  return recorder().wait_of(id, timeout_ms, nth);
}

// What the callback under test does, set by each case.
std::mutex g_lock;
std::function<void(AdHttpResult*)> g_action;
std::atomic<int> g_action_done{0};

void acting_cb(AdHttpResult* r) {
  recorder().add([&] {
    Outcome o;
    o.result = r->result;
    o.http_id = r->http_id;
    o.thread = std::this_thread::get_id();
    o.at_ms = now_ms();
    return o;
  }());
  std::function<void(AdHttpResult*)> action;
  {
    std::lock_guard<std::mutex> g(g_lock);
    action = g_action;
  }
  if (action) action(r);
  g_action_done.fetch_add(1);
}

void set_action(std::function<void(AdHttpResult*)> a) {
  std::lock_guard<std::mutex> g(g_lock);
  g_action = std::move(a);
  g_action_done.store(0);
}

bool wait_done(int n, int timeout_ms) {
  const long long end = now_ms() + timeout_ms;
  while (g_action_done.load() < n && now_ms() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return g_action_done.load() >= n;
}

class Callbacks : public NativeClientTest {
 protected:
  void TearDown() override {
    set_action(nullptr);
    NativeClientTest::TearDown();
  }
};

TEST_F(Callbacks, ACallbackShutsTheClientDownAndTheOthersEndInsideIt) {
  ScriptedServer quick(ok_answer("q"));
  SilentListener silent;
  const int held = place_get(silent.url("/never"), release_cb);
  ASSERT_GE(held, 0);
  std::thread::id cb_thread;
  int held_results_in_cb = -1;
  set_action([&](AdHttpResult* r) {
    if (r->result != AD_HTTP_OK) return;
    cb_thread = std::this_thread::get_id();
    ToviAd_HttpUnInit();
    held_results_in_cb = static_cast<int>(recorder().of(held).size());
  });
  const int id = place_get(quick.url("/q"), acting_cb);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(wait_done(1, 5000)) << "the callback never came back from ToviAd_HttpUnInit";
  // The other request ended with -10 inside the callback, on its thread.
  EXPECT_EQ(held_results_in_cb, 1);
  Outcome h = wait_outcome(held, 100);
  EXPECT_EQ(h.result, AD_HTTP_UNINIT_ERR);
  EXPECT_EQ(h.thread, cb_thread);
  // The callback's own request was released when it returned, without a
  // second callback: both slots are free, and the client works on.
  set_action(nullptr);
  ASSERT_LT(held, id);
  const int after = place_get(quick.url("/after"), release_cb);
  EXPECT_EQ(after, held);  // the lowest free slot
  EXPECT_EQ(wait_outcome(after, 5000, 1).result, AD_HTTP_OK);
  EXPECT_EQ(recorder().of(id).size(), 1u);
}

// Places on a URL with req_object as the request's object.
int place_with(const std::string& url, void* object, AdHttpResultCb cb) {
  Placement p;
  p.url = url;
  p.req_object = object;
  p.cb = cb;
  return place(p);
}

TEST_F(Callbacks, ACallbackPlacesCancelsAndReleasesWhatItLikes) {
  ScriptedServer quick(ok_answer("q"));
  SilentListener silent;
  int victim_object = 0;
  int next_object = 0;
  const int victim = place_with(silent.url("/victim"), &victim_object, release_cb);
  ASSERT_GE(victim, 0);
  int placed = -100;
  set_action([&](AdHttpResult* r) {
    if (r->result != AD_HTTP_OK || placed != -100) return;
    ToviAd_CancelHttpRequest(victim);        // another request, no callback
    AdHttpResultNotify(r);                   // its own
    placed = place_with(quick.url("/next"), &next_object, release_cb);
  });
  const int id = place_get(quick.url("/first"), acting_cb);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(wait_done(1, 5000));
  ASSERT_GE(placed, 0);
  EXPECT_EQ(placed, victim);  // the lowest free slot, the victim's
  ASSERT_TRUE(recorder().wait(2, 5000));
  ASSERT_EQ(recorder().of_object(&next_object).size(), 1u);
  EXPECT_EQ(recorder().of_object(&next_object)[0].result, AD_HTTP_OK);
  EXPECT_TRUE(recorder().of_object(&victim_object).empty());
  ASSERT_TRUE(quick.wait_requests(2, 2000));
  EXPECT_EQ(quick.requests()[1].substr(0, 10), "GET /next ");
}

TEST_F(Callbacks, ASlowCallbackHoldsUpNoOtherThreadButShutDownWaitsForIt) {
  ScriptedServer quick(ok_answer("q"));
  SilentListener silent;
  std::atomic<long long> cb_returned{0};
  set_action([&](AdHttpResult* r) {
    if (r->result != AD_HTTP_OK) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    AdHttpResultNotify(r);
    cb_returned.store(now_ms());
  });
  const int id = place_get(quick.url("/slow-callback"), acting_cb);
  ASSERT_GE(id, 0);
  wait_outcome(id, 5000);  // the callback has begun
  // Placing and cancelling on this thread meanwhile take no time.
  long long start = now_ms();
  const int other = place_get(silent.url("/other"), release_cb);
  ASSERT_GE(other, 0);
  ToviAd_CancelHttpRequest(other);
  EXPECT_LT(now_ms() - start, 200);
  EXPECT_EQ(cb_returned.load(), 0);
  // A shut-down from outside returns only after the callback has.
  ToviAd_HttpUnInit();
  ASSERT_NE(cb_returned.load(), 0);
  EXPECT_LE(cb_returned.load(), now_ms());
  EXPECT_EQ(g_action_done.load(), 1);
}

TEST_F(Callbacks, ShutDownFromACallbackOfAShutDown) {
  // The -10 callbacks of a shut-down may shut down again and place.
  SilentListener silent;
  ScriptedServer quick(ok_answer("q"));
  const int a = place_get(silent.url("/a"), acting_cb);
  const int b = place_get(silent.url("/b"), acting_cb);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  int placed = -100;
  set_action([&](AdHttpResult* r) {
    if (r->http_id != a) return;
    ToviAd_HttpUnInit();  // ends b inside this callback
    placed = place_get(quick.url("/later"), release_cb);
  });
  ToviAd_HttpUnInit();
  EXPECT_EQ(wait_outcome(a, 100).result, AD_HTTP_UNINIT_ERR);
  EXPECT_EQ(wait_outcome(b, 100).result, AD_HTTP_UNINIT_ERR);
  EXPECT_EQ(recorder().of(b).size(), 1u);
  ASSERT_EQ(placed, a);  // the slot a's end had freed
  EXPECT_EQ(wait_outcome(placed, 5000, 1).result, AD_HTTP_OK);
}

}  // namespace
