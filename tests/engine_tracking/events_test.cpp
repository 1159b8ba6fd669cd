// The tracking events against recording doubles of the HTTP client, the
// memory wrappers, the view's acknowledgement and the thread environment
// (__wrap_<function>: the program is linked with REPLACING, so that they
// take the place of the library's; the engine's own acknowledgement,
// view_sink::display_end_done, by its linker name). The doubles script what each placement
// answers and when the library's memory runs out, and let the test end each
// placed request with any result, so every path runs exactly: which reports
// go out and how, how often the view is acknowledged, when its reference is
// deleted, and that every text is freed.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ad_engine.h"
#include "ad_http.h"
#include "ad_util.h"
#include "ad_settings.h"
#include "engine/test_mode.h"
#include "engine/tracking.h"
#include "host_bridge.h"

namespace {

// ------------------------------------------------------------- doubles

struct Placed {
  std::string url;
  std::string header;
  int32_t header_len;
  int32_t req_type;
  uint16_t method;
  void* req_object;
  void* pXml;
  bool has_progress;
  AdHttpResultCb callback;
  int32_t id;
};

struct World {
  std::map<void*, int> live;       // blocks from ad_calloc/ad_malloc not yet freed
  int double_frees = 0;
  // The library's allocations that still succeed (-1: no end); memory runs
  // out for good once they are made.
  int allocations_left = -1;
  // After this many placements, memory runs out (-1: never).
  int exhausted_after_placements = -1;
  std::deque<int32_t> answers;     // what the next placements answer; then:
  bool slots_busy = false;         // AD_HTTP_SLOT_ERR, or else a new id
  int32_t next_id = 0;
  std::vector<int32_t> attempts;   // every placement's answer
  std::vector<Placed> placed;
  std::vector<int32_t> cancelled;
  std::vector<jobject> acks;
  std::vector<jobject> deleted;
  std::vector<std::pair<int32_t, int32_t>> progress;
};
World* g_world = nullptr;

jobjectRefType JNICALL fake_ref_type(JNIEnv*, jobject) { return JNIGlobalRefType; }
void JNICALL fake_delete_global(JNIEnv*, jobject ref) { g_world->deleted.push_back(ref); }

JNINativeInterface_ g_functions = [] {
  JNINativeInterface_ f;
  std::memset(&f, 0, sizeof(f));
  f.GetObjectRefType = &fake_ref_type;
  f.DeleteGlobalRef = &fake_delete_global;
  return f;
}();
JNIEnv g_env = [] {
  JNIEnv e;
  e.functions = &g_functions;
  return e;
}();

void* track(void* p) {
  if (p != nullptr && g_world != nullptr) g_world->live[p] = 1;
  return p;
}

// False when memory has run out for the library.
bool memory_left() {
  if (g_world == nullptr || g_world->allocations_left < 0) return true;
  if (g_world->allocations_left == 0) return false;
  --g_world->allocations_left;
  return true;
}

}  // namespace

extern "C" {

void* __wrap_ad_calloc(int size) {
  if (size < 0 || !memory_left()) return nullptr;
  return track(std::calloc(1, size == 0 ? 1 : static_cast<size_t>(size)));
}

void* __wrap_ad_malloc(int size) {
  if (size < 0 || !memory_left()) return nullptr;
  return track(std::malloc(size == 0 ? 1 : static_cast<size_t>(size)));
}

void __wrap_ad_free(void* p) {
  if (p == nullptr) return;
  if (g_world != nullptr) {
    auto it = g_world->live.find(p);
    if (it == g_world->live.end()) {
      ++g_world->double_frees;  // freed twice, or never ours
      return;
    }
    g_world->live.erase(it);
  }
  std::free(p);
}

int32_t __wrap_ToviAd_SendHttpRequest(const AdHttpReq* req, AdHttpProgressCb progress,
                               AdHttpResultCb result_cb) {
  World& w = *g_world;
  int32_t rc;
  if (!w.answers.empty()) {
    rc = w.answers.front();
    w.answers.pop_front();
  } else if (w.slots_busy) {
    rc = AD_HTTP_SLOT_ERR;
  } else {
    rc = w.next_id++;
  }
  w.attempts.push_back(rc);
  if (rc >= 0 && w.exhausted_after_placements >= 0 &&
      static_cast<int>(w.placed.size()) + 1 >= w.exhausted_after_placements) {
    w.allocations_left = 0;
  }
  if (rc >= 0) {
    Placed p;
    p.url = req->url != nullptr ? req->url : "(null)";
    p.header = req->header != nullptr ? std::string(req->header, static_cast<size_t>(req->header_len)) : "";
    p.header_len = req->header_len;
    p.req_type = req->req_type;
    p.method = req->method;
    p.req_object = req->req_object;
    p.pXml = req->pXml;
    p.has_progress = progress != nullptr;
    p.callback = result_cb;
    p.id = rc;
    w.placed.push_back(p);
  }
  return rc;
}

void __wrap_ToviAd_CancelHttpRequest(int32_t http_id) { g_world->cancelled.push_back(http_id); }

void __wrap_AD_Display_end_done(jobject view) { g_world->acks.push_back(view); }

void __wrap_AD_download_progress_callback(int32_t total_len, int32_t recv_len, jobject /*view*/) {
  g_world->progress.emplace_back(total_len, recv_len);
}

JNIEnv* __wrap_Adapter_Get_FirstEnv(void) { return &g_env; }

}  // extern "C"

// The engine's own acknowledgement of a display-end event,
// toviad::engine::view_sink::display_end_done(jobject), by its linker name (the same on
// every ABI the tests run on).
extern "C" void __wrap__ZN6toviad6engine9view_sink16display_end_doneEP8_jobject(jobject view) {
  g_world->acks.push_back(view);
}

namespace {

// The library's header block (its bytes are checked in
// tests/engine/request_parts_test.cpp): what every report must carry.
std::string header_block() {
  char block[AD_HTTP_HEADER_BLOCK_LEN + 1];
  ad_http_fill_header(block);
  return block;
}

jobject const kView = reinterpret_cast<jobject>(0x5a10);

class Events : public ::testing::Test {
 protected:
  void SetUp() override { g_world = &world; }
  void TearDown() override {
    toviad::engine::drop_waiting_reports();
    g_world = nullptr;
  }

  // A heap text as the event entry points receive it (null stays null),
  // freed with ad_free; it is not one of the library's allocations.
  static char* text(const char* s) {
    if (s == nullptr) return nullptr;
    char* t = static_cast<char*>(track(std::calloc(1, std::strlen(s) + 1)));
    std::memcpy(t, s, std::strlen(s));
    return t;
  }

  // Ends placed request i with result, as the client's poll thread would.
  void complete(size_t i, int16_t result) {
    ASSERT_LT(i, world.placed.size());
    const Placed& p = world.placed[i];
    AdHttpResult r;
    std::memset(&r, 0, sizeof(r));
    r.req_object = p.req_object;
    r.req_type = p.req_type;
    r.pXml = p.pXml;
    r.http_id = p.id;
    r.result = result;
    p.callback(&r);
  }

  size_t acks() const { return world.acks.size(); }
  size_t deletions() const { return world.deleted.size(); }
  void expect_nothing_left() {
    EXPECT_TRUE(world.live.empty()) << world.live.size() << " blocks were not freed";
    EXPECT_EQ(world.double_frees, 0);
  }

  World world;
};

TEST_F(Events, EachEventReportsItsUrlAndItsListFieldWithTheHeaderBlock) {
  const char* list = "http://h.test/x|http://h.test/y|http://h.test/z";
  struct Case {
    const char* name;
    int event;  // 0 click, 1 display start, 2 display end
    const char* field;
    AdHttpResultCb callback;
  };
  const Case cases[] = {
      {"click", 0, "http://h.test/x", &AD_ClickUrl_event_rsp_cb},
      {"display start", 1, "http://h.test/y", &AD_Display_start_rsp_cb},
      {"display end", 2, "http://h.test/z", &AD_Display_end_rsp_cb},
  };
  for (const Case& c : cases) {
    World fresh;
    world = fresh;
    char* own = text("http://h.test/own");
    if (c.event == 0) AD_ClickUrl_event(own, text(list), kView);
    if (c.event == 1) AD_Display_start_event(own, text(list), kView);
    if (c.event == 2) AD_Display_end_event(own, text("12"), text(list), kView);
    ASSERT_EQ(world.placed.size(), 2u) << c.name;
    const char* urls[] = {"http://h.test/own", c.field};
    for (int i = 0; i < 2; ++i) {
      const Placed& p = world.placed[static_cast<size_t>(i)];
      EXPECT_EQ(p.url, urls[i]) << c.name;
      EXPECT_EQ(p.req_type, i == 0 ? 2 : 3) << c.name;
      EXPECT_EQ(p.method, 0) << c.name;
      EXPECT_EQ(p.header, header_block()) << c.name;
      EXPECT_EQ(p.header_len, AD_HTTP_HEADER_BLOCK_LEN) << c.name;
      EXPECT_FALSE(p.has_progress) << c.name;
      EXPECT_EQ(p.callback, c.callback) << c.name;
      // Only display end names the view.
      EXPECT_EQ(p.req_object, c.event == 2 ? static_cast<void*>(kView) : nullptr) << c.name;
    }
    // Texts and header buffers are freed before the event returns.
    expect_nothing_left();
    for (size_t i = 0; i < 2; ++i) complete(i, AD_HTTP_OK);
    EXPECT_EQ(world.cancelled, std::vector<int32_t>({0, 1})) << c.name;
    if (c.event != 2) {
      EXPECT_TRUE(world.deleted.empty()) << "the view is not theirs";
    }
  }
}

// A display end: what each placement answers and how each placed report
// ends, and what the view hears.
struct EndCase {
  const char* name;
  const char* own;   // exposureUrlE (null: none)
  const char* list;  // reportUrls (null: none)
  std::vector<int32_t> answers;  // per placement: a code, or >= 0 for placed
  std::vector<int16_t> results;  // per placed report, in order
  size_t acks_at_once;
  size_t acks_total;
};

TEST_F(Events, DisplayEndAcknowledgements) {
  const char* u = "http://h.test/e";
  const EndCase cases[] = {
      {"exposure succeeds, no field 2", u, "a|b", {0}, {AD_HTTP_OK}, 1, 2},
      {"both sends fail at once", u, "a|b|http://h.test/z",
       {AD_HTTP_CONNECT_ERR, AD_HTTP_DNS_ERR}, {}, 2, 2},
      {"both texts null", nullptr, nullptr, {}, {}, 0, 0},
      {"exposure fails after it was sent", u, nullptr, {0}, {AD_HTTP_STATUS_ERR}, 0, 0},
      {"both succeed: only the exposure report", u, "a|b|c", {0, 1}, {AD_HTTP_OK, AD_HTTP_OK}, 0,
       1},
      {"list report fails later", u, "a|b|c", {0, 1}, {AD_HTTP_OK, AD_HTTP_TIMEOUT_ERR}, 0, 1},
      {"exposure times out, list succeeds", u, "a|b|c", {0, 1},
       {AD_HTTP_TIMEOUT_ERR, AD_HTTP_OK}, 0, 0},
      {"exposure refused, no list", u, nullptr, {AD_HTTP_CONNECT_ERR}, {}, 1, 1},
      {"list field refused", nullptr, "a|b|c", {AD_HTTP_CONNECT_ERR}, {}, 1, 1},
      {"list without a separator", nullptr, "abc", {}, {}, 1, 1},
      {"list x|y has no field 2", nullptr, "x|y", {}, {}, 1, 1},
      {"empty field 2 is sent and refused", nullptr, "|y|", {AD_HTTP_CONNECT_ERR}, {}, 1, 1},
      {"shut-down while sent", u, "a|b|c", {0, 1}, {AD_HTTP_UNINIT_ERR, AD_HTTP_UNINIT_ERR}, 0, 0},
  };
  for (const EndCase& c : cases) {
    World fresh;
    world = fresh;
    world.answers.assign(c.answers.begin(), c.answers.end());
    AD_Display_end_event(text(c.own), text("30"), text(c.list), kView);
    EXPECT_EQ(acks(), c.acks_at_once) << c.name;
    ASSERT_EQ(world.placed.size(), c.results.size()) << c.name;
    expect_nothing_left();
    for (size_t i = 0; i < c.results.size(); ++i) {
      EXPECT_EQ(deletions(), 0u) << c.name << ": a report still holds the view";
      complete(i, c.results[i]);
    }
    EXPECT_EQ(acks(), c.acks_total) << c.name;
    for (jobject v : world.acks) EXPECT_EQ(v, kView) << c.name;
    EXPECT_EQ(world.deleted, std::vector<jobject>({kView})) << c.name << ": deleted once, last";
    // Only successful requests are released by the callback.
    size_t successes = 0;
    for (int16_t r : c.results) successes += r == AD_HTTP_OK ? 1 : 0;
    EXPECT_EQ(world.cancelled.size(), successes) << c.name;
  }
}

TEST_F(Events, ADisplayEndWithoutAViewAcknowledgesNothing) {
  world.answers = {AD_HTTP_CONNECT_ERR, AD_HTTP_CONNECT_ERR};
  AD_Display_end_event(text("http://h.test/e"), nullptr, text("a|b|c"), nullptr);
  AD_Display_end_event(nullptr, text("1"), text("a|b"), nullptr);
  EXPECT_EQ(acks(), 0u);
  EXPECT_EQ(deletions(), 0u);
  expect_nothing_left();
}

TEST_F(Events, MemoryGoneAfterTheOwnReportAcknowledgesDisplayEndAtOnce) {
  // The list field's report cannot be made once the own one is placed.
  world.exhausted_after_placements = 1;
  AD_Display_end_event(text("http://h.test/e"), text("5"), text("a|b|c"), kView);
  ASSERT_EQ(world.placed.size(), 1u);
  EXPECT_EQ(world.placed[0].url, "http://h.test/e");
  EXPECT_EQ(acks(), 1u);
  expect_nothing_left();
  complete(0, AD_HTTP_OK);
  EXPECT_EQ(acks(), 2u);
  EXPECT_EQ(deletions(), 1u);

  World fresh;
  world = fresh;
  world.exhausted_after_placements = 1;
  AD_Display_start_event(text("http://h.test/s"), text("a|b|c"), nullptr);
  ASSERT_EQ(world.placed.size(), 1u) << "the list report is not sent";
  expect_nothing_left();
}

TEST_F(Events, BusyReportsWaitUntilACompletionFreesASlot) {
  world.slots_busy = true;
  AD_Display_end_event(text("http://h.test/e"), nullptr, text("a|b|http://h.test/z"), kView);
  AD_Display_start_event(text("http://h.test/s1"), nullptr, nullptr);
  AD_ClickUrl_event(text("http://h.test/c1"), nullptr, nullptr);
  EXPECT_TRUE(world.placed.empty());
  EXPECT_EQ(acks(), 0u) << "a waiting report is not a failed one";
  EXPECT_EQ(deletions(), 0u) << "the waiting reports hold the view";
  expect_nothing_left();

  // The end of some other request of the engine, whose slot was freed.
  world.slots_busy = false;
  AdHttpResult other;
  std::memset(&other, 0, sizeof(other));
  other.http_id = 17;
  other.result = AD_HTTP_OK;
  AD_Display_start_rsp_cb(&other);
  EXPECT_EQ(world.cancelled, std::vector<int32_t>({17}));
  ASSERT_EQ(world.placed.size(), 4u);
  const char* order[] = {"http://h.test/e", "http://h.test/z", "http://h.test/s1",
                         "http://h.test/c1"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(world.placed[i].url, order[i]);
  EXPECT_EQ(world.placed[0].req_object, static_cast<void*>(kView));
  EXPECT_EQ(world.placed[2].callback, &AD_Display_start_rsp_cb);
  EXPECT_EQ(world.placed[3].callback, &AD_ClickUrl_event_rsp_cb);
  complete(1, AD_HTTP_OK);
  EXPECT_EQ(acks(), 0u);
  complete(0, AD_HTTP_OK);
  EXPECT_EQ(acks(), 1u);
  EXPECT_EQ(deletions(), 1u);
}

TEST_F(Events, ShutDownAndFailedEndsDoNotDrainButOtherEndsDo) {
  world.slots_busy = true;
  AD_ClickUrl_event(text("http://h.test/c"), nullptr, nullptr);
  const size_t tried = world.attempts.size();
  world.slots_busy = false;
  AdHttpResult r;
  std::memset(&r, 0, sizeof(r));
  r.http_id = 3;
  r.result = AD_HTTP_UNINIT_ERR;
  AD_ClickUrl_event_rsp_cb(&r);
  EXPECT_EQ(world.attempts.size(), tried) << "no placement while the client shuts down";
  EXPECT_TRUE(world.cancelled.empty()) << "a failed request is released already";
  r.result = AD_HTTP_RCV_ERR;
  AD_ClickUrl_event_rsp_cb(&r);
  EXPECT_TRUE(world.cancelled.empty());
  ASSERT_EQ(world.placed.size(), 1u);
  EXPECT_EQ(world.placed[0].url, "http://h.test/c");
}

TEST_F(Events, AFullQueueAndTheShutDownCountAsNotSent) {
  world.slots_busy = true;
  for (size_t i = 0; i + 1 < toviad::engine::kReportQueueCapacity; ++i) {
    AD_Display_start_event(text("http://h.test/s"), nullptr, nullptr);
  }
  AD_Display_end_event(text("http://h.test/e1"), nullptr, nullptr, kView);
  EXPECT_EQ(acks(), 0u) << "the last place of the queue is taken";
  // The queue is full: this one cannot be sent, and is acknowledged.
  jobject second = reinterpret_cast<jobject>(0x5a20);
  AD_Display_end_event(text("http://h.test/e2"), nullptr, nullptr, second);
  EXPECT_EQ(world.acks, std::vector<jobject>({second}));
  EXPECT_EQ(world.deleted, std::vector<jobject>({second}));
  expect_nothing_left();
  // Shut-down drops what waits; the waiting display end is acknowledged as
  // not sent and its view let go.
  toviad::engine::drop_waiting_reports();
  EXPECT_EQ(world.acks, std::vector<jobject>({second, kView}));
  EXPECT_EQ(world.deleted, std::vector<jobject>({second, kView}));
  EXPECT_TRUE(world.placed.empty());
  // Nothing waits any more: with slots free, an event places its own
  // report alone.
  world.slots_busy = false;
  AD_ClickUrl_event(text("http://h.test/c"), nullptr, nullptr);
  ASSERT_EQ(world.placed.size(), 1u);
  EXPECT_EQ(world.placed[0].url, "http://h.test/c");
}

// Memory running out at each of the event's allocations in turn: whatever
// was placed ends, and then nothing the event made is left, nothing is
// freed twice, and a display end's view is deleted exactly once and
// acknowledged at most twice.
TEST_F(Events, MemoryRunningOutAtAnyPointLeavesNothingBehind) {
  const char* list = "http://h.test/x|http://h.test/y|http://h.test/z";
  for (int event = 0; event < 3; ++event) {
    for (int left = 0; left <= 6; ++left) {
      SCOPED_TRACE(testing::Message() << "event " << event << ", allocations left " << left);
      World fresh;
      world = fresh;
      world.allocations_left = left;
      char* own = text("http://h.test/own");
      if (event == 0) AD_ClickUrl_event(own, text(list), nullptr);
      if (event == 1) AD_Display_start_event(own, text(list), nullptr);
      if (event == 2) AD_Display_end_event(own, text("5"), text(list), kView);
      expect_nothing_left();
      for (size_t i = 0; i < world.placed.size(); ++i) complete(i, AD_HTTP_OK);
      EXPECT_LE(world.placed.size(), 2u);
      EXPECT_EQ(world.cancelled.size(), world.placed.size());
      EXPECT_EQ(deletions(), event == 2 ? 1u : 0u);
      EXPECT_LE(acks(), 2u);
      expect_nothing_left();
    }
  }
}

TEST_F(Events, TestServerRequestKeepsTheCallersCodesAndFreesItsCopiesOnEveryPath) {
  char* adl = text("adl-1");
  char* pub = text("pub-1");
  // Memory running out at any point: the request's copies go, whether it
  // was placed (and ended) or not.
  for (int left = 0; left <= 4; ++left) {
    World fresh;
    world = fresh;
    world.live[adl] = 1;
    world.live[pub] = 1;
    world.allocations_left = left;
    AD_test_net_mode(0, nullptr, adl, pub);
    ASSERT_LE(world.placed.size(), 1u) << left;
    if (!world.placed.empty()) complete(0, AD_HTTP_UNINIT_ERR);
    EXPECT_EQ(world.live.size(), 2u) << left;
    EXPECT_EQ(world.double_frees, 0) << left;
  }
  // Refused at once, and placed and ended (the client shut down).
  World fresh;
  world = fresh;
  world.live[adl] = 1;
  world.live[pub] = 1;
  world.answers = {AD_HTTP_CONNECT_ERR};
  AD_test_net_mode(1, nullptr, adl, pub);
  AD_test_net_mode(3, nullptr, adl, pub);
  ASSERT_EQ(world.placed.size(), 1u);
  const Placed& p = world.placed[0];
  EXPECT_EQ(p.url, toviad::engine::test_server_origin() +
                       "/ad?tovicode=" AD_SETTING_TEST_TOVICODE "&adlcode=123456789012&fmt=xml");
  EXPECT_EQ(p.req_type, 0);
  EXPECT_EQ(p.header, header_block());
  complete(0, AD_HTTP_UNINIT_ERR);
  // Only the caller's two texts are left, untouched.
  EXPECT_STREQ(adl, "adl-1");
  EXPECT_STREQ(pub, "pub-1");
  EXPECT_EQ(world.live.size(), 2u);
  ad_free(adl);
  ad_free(pub);
  expect_nothing_left();
}

TEST_F(Events, DownloadProgressSwapsItsCountsIntoTheViewsOrder) {
  AD_Download_Progress(10, 100, kView);
  AD_Download_Progress(0, 0, kView);
  AD_Download_Progress(-1, 7, nullptr);
  ASSERT_EQ(world.progress.size(), 3u);
  EXPECT_EQ(world.progress[0], std::make_pair(100, 10));
  EXPECT_EQ(world.progress[1], std::make_pair(0, 0));
  EXPECT_EQ(world.progress[2], std::make_pair(7, -1));
}

}  // namespace
