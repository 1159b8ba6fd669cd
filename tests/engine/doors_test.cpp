// The exported entries of the engine that a caller may call with results,
// timer contexts and views of its own (AD_HTTP_Get_file_rsp,
// AD_get_xml_rsp_cb, AD_to_ui_cache, AD_req_cache_timer_cb with a caller's
// context), on real files in a temporary cache root. The view calls, the
// HTTP client's cancel and the thread environment are recording doubles
// (__wrap_<function>, the engine's view calls by their linker names); with
// no global block the disk worker runs its jobs on the posting thread.
//
// A request that waits has its cache-timer entry (without a timer); the
// caller's result carries that entry's very code strings, as the exported
// table shows them. Each entry must end the wait the way the engine's own
// path does: the view hears the new ad or the cached one (-100 without
// one), a shut-down shows nothing, the entry is gone, and the view
// reference handed in is deleted once. The cached delivery they share with
// the engine's own paths is tested here too.
#include <jni.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ad_engine.h"
#include "ad_http.h"
#include "ad_registry.h"
#include "ad_storage.h"
#include "ad_util.h"
#include "engine/cache_store.h"
#include "engine/delivery.h"
#include "engine/disk_worker.h"
#include "engine/registries.h"
#include "engine/request_ctx.h"
#include "engine_test_support.h"
#include "fake_view_env.h"

namespace {

using engine_test::spit;
using engine_test::exists;
using engine_test::heap;
using engine_test::ad_named;

struct Shown {
  jobject view;
  int32_t code;     // 0: an ad
  std::string name;  // the ad's name
  std::string file;  // its filePath ("" for a text ad)
};

std::vector<Shown> g_shown;
std::vector<jobject>& g_deleted = engine_test::FakeViewEnv::deleted();
std::vector<int32_t> g_cancelled;

engine_test::FakeViewEnv g_view_env;

}  // namespace

extern "C" {

JNIEnv* __wrap_Adapter_Get_FirstEnv(void) { return g_view_env.env(); }
void __wrap_ToviAd_CancelHttpRequest(int32_t http_id) { g_cancelled.push_back(http_id); }

// toviad::engine::view_sink::deliver_ad(const AdXmlData*, int32_t, int32_t,
// jobject) and view_sink::deliver_error(jobject, int32_t); Delivered is 0.
int __wrap__ZN6toviad6engine9view_sink10deliver_adEPK9AdXmlDataiiP8_jobject(const AdXmlData* ad,
                                                                  int32_t code, int32_t,
                                                                  jobject view) {
  g_shown.push_back({view, code, ad->name != nullptr ? ad->name : "",
                     ad->filePath != nullptr ? ad->filePath : ""});
  return 0;
}
int __wrap__ZN6toviad6engine9view_sink13deliver_errorEP8_jobjecti(jobject view, int32_t code) {
  g_shown.push_back({view, code, "", ""});
  return 0;
}

}  // extern "C"

namespace {

using toviad::engine::Location;
using toviad::engine::RequestRef;

jobject const kWaitingView = reinterpret_cast<jobject>(0x5a01);
jobject const kCallerView = reinterpret_cast<jobject>(0x5a02);

class Doors : public ::testing::Test {
 protected:
  void SetUp() override {
    g_shown.clear();
    g_deleted.clear();
    g_cancelled.clear();
    static int serial = 0;
    code_ = "D" + std::to_string(++serial);
    ASSERT_TRUE(toviad::engine::location_of("PUB", code_.c_str(), &loc_));
    mkdir(loc_.publisher_dir.c_str(), 0700);
    mkdir(loc_.dir.c_str(), 0700);
  }
  void TearDown() override {
    waiting_ = RequestRef();
    toviad::engine::run_disk_jobs_now();
  }

  // A request of the location that waits for the network: its entry holds
  // its code strings (without a timer). One that does not wait has none.
  void wait(bool waits = true) {
    waiting_ = RequestRef::make(heap(code_.c_str()), heap("PUB"), kWaitingView);
    if (waits) {
      ASSERT_NE(toviad::engine::take_cache_timer_entry(waiting_), 0u);
    }
  }
  bool still_waits() const {
    return static_cast<bool>(
        toviad::engine::request_with_codes(waiting_->adlcode, waiting_->tovicode));
  }
  // The location's cached ad: a text ad named old.
  void cache_old() {
    AdXmlData* ad = ad_named("old", 1);
    ASSERT_TRUE(toviad::engine::store_text_ad(loc_, *ad));
    AD_xml_free_data(ad);
  }
  std::string cached() {
    AdXmlData* ad = toviad::engine::load_cached_ad(loc_);
    if (ad == nullptr) return "none";
    std::string name = ad->name != nullptr ? ad->name : "";
    AD_xml_free_data(ad);
    return name;
  }
  // A result record of the caller with the waiting entry's code strings.
  AdHttpResult result(int16_t code, int32_t cache_flag) {
    AdHttpResult r;
    std::memset(&r, 0, sizeof(r));
    r.result = code;
    r.cache_flag = cache_flag;
    r.http_id = 7;
    r.adlcode = waiting_->adlcode;
    r.tovicode = waiting_->tovicode;
    r.req_object = kCallerView;
    return r;
  }
  size_t deletions_of(jobject view) const {
    size_t n = 0;
    for (jobject v : g_deleted) n += v == view ? 1 : 0;
    return n;
  }

  std::string code_;
  Location loc_;
  RequestRef waiting_;
};

TEST_F(Doors, DownloadAnswerEndsTheWaitAsTheEnginesOwnDownloadDoes) {
  enum Shows { NewAd, Cached, Nothing };
  struct Case {
    const char* name;
    int16_t code;
    int32_t cache_flag;
    bool waits;
    const char* file;  // the caller's file in the location ("": none; "/..": outside)
    Shows shows;
    const char* after;  // the location's cached ad afterwards
    bool file_stays;
  };
  const Case cases[] = {
      {"unique media file, waiting", AD_HTTP_OK, 0, true, "-12.ppp", NewAd, "new", true},
      {"older pending file, waiting", AD_HTTP_OK, 0, true, ".ppp.bak", NewAd, "new", false},
      {"unique media file, nobody waits", AD_HTTP_OK, 1, false, "-12.ppp", Nothing, "new", true},
      {"a file that is no media file", AD_HTTP_OK, 0, true, "-notes.txt", Cached, "old", false},
      {"a file outside the location", AD_HTTP_OK, 0, true, "/..", Cached, "old", true},
      {"a failed download", AD_HTTP_FILE_ERR, 0, true, "", Cached, "old", false},
      {"a shut-down", AD_HTTP_UNINIT_ERR, 0, true, "", Nothing, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    cache_old();
    wait(c.waits);
    std::string path;
    if (std::strcmp(c.file, "/..") == 0) {
      path = loc_.publisher_dir + "/" + code_ + "-12.ppp";
    } else if (c.file[0] != '\0') {
      path = loc_.dir + "/" + code_ + c.file;
    }
    if (!path.empty()) spit(path, "media bytes");
    AdHttpResult r = result(c.code, c.cache_flag);
    r.pXml = ad_named("new", 0);
    r.fullpath = path.empty() ? nullptr : const_cast<char*>(path.c_str());
    AD_HTTP_Get_file_rsp(&r);
    toviad::engine::run_disk_jobs_now();

    EXPECT_FALSE(still_waits());
    if (c.shows == Nothing) {
      EXPECT_TRUE(g_shown.empty());
    } else {
      ASSERT_EQ(g_shown.size(), 1u);
      EXPECT_EQ(g_shown[0].view, kCallerView);
      EXPECT_EQ(g_shown[0].code, 0);
      EXPECT_EQ(g_shown[0].name, c.shows == NewAd ? "new" : "old");
      if (c.shows == NewAd) {
        // A file of its own under the location, complete.
        EXPECT_EQ(g_shown[0].file.compare(0, loc_.dir.size() + 1, loc_.dir + "/"), 0);
        EXPECT_TRUE(exists(g_shown[0].file)) << g_shown[0].file;
      }
    }
    EXPECT_EQ(cached(), c.after);
    if (!path.empty()) {
      EXPECT_EQ(exists(path), c.file_stays) << path;
    }
    EXPECT_EQ(deletions_of(kCallerView), 1u);
    EXPECT_EQ(g_cancelled.size(), c.code == AD_HTTP_OK && std::strcmp(c.file, "/..") != 0 ? 1u : 0u);
    TearDown();
    if (!path.empty()) std::remove(path.c_str());
  }
}

TEST_F(Doors, FailedAnswerFallsBackToTheCacheForAWaitingView) {
  struct Case {
    const char* name;
    int16_t code;
    int32_t cache_flag;
    bool cached_first;
    int32_t shown;     // what the view hears: 0 the cached ad, -100 none, 1 nothing
    bool ends_wait;
  };
  const Case cases[] = {
      {"time-out with a cached ad", AD_HTTP_TIMEOUT_ERR, 0, true, 0, true},
      {"time-out without one", AD_HTTP_TIMEOUT_ERR, 0, false, -100, true},
      {"shut-down", AD_HTTP_UNINIT_ERR, 0, true, 1, true},
      {"cache refresh", AD_HTTP_STATUS_ERR, 1, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.cached_first) cache_old();
    wait();
    AdHttpResult r = result(c.code, c.cache_flag);
    r.pXml = heap("http://ads.test/url");  // the caller's URL buffer, freed
    AD_get_xml_rsp_cb(&r);
    toviad::engine::run_disk_jobs_now();
    EXPECT_EQ(r.pXml, nullptr);
    if (c.shown == 1) {
      EXPECT_TRUE(g_shown.empty());
    } else {
      ASSERT_EQ(g_shown.size(), 1u);
      EXPECT_EQ(g_shown[0].view, kCallerView);
      EXPECT_EQ(g_shown[0].code, c.shown);
      if (c.shown == 0) {
        EXPECT_EQ(g_shown[0].name, "old");
      }
    }
    EXPECT_EQ(still_waits(), !c.ends_wait);
    EXPECT_EQ(deletions_of(kCallerView), 1u);
    TearDown();
  }
}

TEST_F(Doors, CachedDeliveryShowsTheLocationsAdOrNoneAndEndsTheWait) {
  for (bool cached_first : {true, false}) {
    SCOPED_TRACE(cached_first ? "with a cached ad" : "without one");
    SetUp();
    if (cached_first) cache_old();
    wait();
    AD_to_ui_cache(waiting_->adlcode, waiting_->tovicode, kCallerView);
    toviad::engine::run_disk_jobs_now();
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].view, kCallerView);
    EXPECT_EQ(g_shown[0].code, cached_first ? 0 : -100);
    EXPECT_FALSE(still_waits());
    EXPECT_EQ(deletions_of(kCallerView), 1u);
    TearDown();
  }
}

TEST_F(Doors, CallersCacheTimerShowsTheCachedAdToTheWaitingRequestOnce) {
  cache_old();
  wait();
  // Equal codes in other strings are another request's: nothing happens.
  char* adl = heap(code_.c_str());
  char* tovi = heap("PUB");
  AdCacheTimerCtx other{adl, tovi};
  AD_req_cache_timer_cb(0, &other);
  toviad::engine::run_disk_jobs_now();
  EXPECT_TRUE(g_shown.empty());
  EXPECT_TRUE(still_waits());
  ad_free(adl);
  ad_free(tovi);

  AdCacheTimerCtx own{waiting_->adlcode, waiting_->tovicode};
  AD_req_cache_timer_cb(0, &own);
  AD_req_cache_timer_cb(0, &own);  // the entry is gone: once only
  toviad::engine::run_disk_jobs_now();
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].view, kWaitingView);
  EXPECT_EQ(g_shown[0].name, "old");
  EXPECT_FALSE(still_waits());
  EXPECT_TRUE(g_deleted.empty());  // the request still holds its view
}

// The cached delivery that these doors and the engine's own paths share:
// the entry is taken out in every case; a view whose entry another path
// took already (its cache timer, say) gets the cached ad again only when
// the caller says so.
TEST_F(Doors, CachedDeliveryAfterTheEntryWasTakenShowsOnlyWhenAsked) {
  using toviad::engine::IfGone;
  struct Case {
    const char* name;
    bool taken_before;
    IfGone if_gone;
    bool shown;
  };
  const Case cases[] = {
      {"entry there, show nothing when gone", false, IfGone::ShowNothing, true},
      {"entry there, show when gone", false, IfGone::ShowCached, true},
      {"entry taken, show nothing when gone", true, IfGone::ShowNothing, false},
      {"entry taken, show when gone", true, IfGone::ShowCached, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    cache_old();
    wait();
    if (c.taken_before) toviad::engine::claim_entry_of(waiting_.get());
    EXPECT_EQ(toviad::engine::deliver_cached(*waiting_, c.if_gone), !c.taken_before);
    EXPECT_FALSE(still_waits());
    toviad::engine::run_disk_jobs_now();
    if (c.shown) {
      ASSERT_EQ(g_shown.size(), 1u);
      EXPECT_EQ(g_shown[0].view, kWaitingView);
      EXPECT_EQ(g_shown[0].name, "old");
    } else {
      EXPECT_TRUE(g_shown.empty());
    }
    TearDown();
  }
}

}  // namespace

namespace {

// A temporary cache root for the whole program.
::testing::Environment* const g_cache_root = ::testing::AddGlobalTestEnvironment(
    new engine_test::TempCacheRoot("/tmp/toviad-doors-XXXXXX"));  // owned by GoogleTest

}  // namespace
