// The engine's registries without a JVM: cache-timer entries and their
// handles, and the released-view entries that a release makes and the end
// of the requests under way takes back. The thread environment is a double
// whose references are the objects themselves (IsSameObject compares
// pointers), and the timer service's delete is recorded.
#include <jni.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ad_engine.h"
#include "ad_registry.h"
#include "ad_util.h"
#include "engine/registries.h"
#include "engine/request_ctx.h"
#include "engine_test_support.h"
#include "fake_view_env.h"

namespace {

using engine_test::heap;

std::vector<int32_t> g_deleted_timers;

engine_test::FakeViewEnv g_view_env;

}  // namespace

extern "C" {
JNIEnv* __wrap_Adapter_Get_FirstEnv(void) { return g_view_env.env(); }
void __wrap_ad_delete_timer(int32_t id) { g_deleted_timers.push_back(id); }
}

namespace {

using toviad::engine::ClaimedEntry;
using toviad::engine::RequestRef;

jobject const kView = reinterpret_cast<jobject>(0x7a01);

RequestRef request(jobject view = nullptr) {
  return RequestRef::make(heap("adl"), heap("pub"), view);
}

class Registries : public ::testing::Test {
 protected:
  void SetUp() override { g_deleted_timers.clear(); }
  void TearDown() override { toviad::engine::release_all_entries(); }
};

// A handle names one occupant of its entry: once that occupant is claimed
// and the entry taken again, the old handle finds nothing, and the new
// occupant is claimed only by its own handle.
TEST_F(Registries, AnOldHandleNeverReachesTheNextOccupantOfItsEntry) {
  RequestRef first = request();
  const uintptr_t old_handle = toviad::engine::take_cache_timer_entry(first);
  ASSERT_NE(old_handle, 0u);
  ASSERT_TRUE(toviad::engine::claim_entry_by_handle(old_handle));

  RequestRef second = request();
  const uintptr_t handle = toviad::engine::take_cache_timer_entry(second);
  ASSERT_NE(handle, 0u);
  EXPECT_NE(handle, old_handle);
  EXPECT_FALSE(toviad::engine::set_cache_timer_id(old_handle, 9));
  EXPECT_FALSE(toviad::engine::request_of_handle(old_handle));
  EXPECT_FALSE(toviad::engine::claim_entry_by_handle(old_handle));
  EXPECT_TRUE(toviad::engine::request_of_handle(handle).get() == second.get());
  EXPECT_TRUE(toviad::engine::claim_entry_by_handle(handle));
}

// Claiming an entry ends its cache timer (once); an entry whose timer could
// not be made deletes none. The shut-down claims every entry the same way.
TEST_F(Registries, AClaimedEntryDeletesItsTimerOnce) {
  RequestRef a = request();
  const uintptr_t ha = toviad::engine::take_cache_timer_entry(a);
  ASSERT_TRUE(toviad::engine::set_cache_timer_id(ha, 41));
  {
    ClaimedEntry claimed = toviad::engine::claim_entry_by_handle(ha);
    ASSERT_TRUE(claimed);
  }
  EXPECT_EQ(g_deleted_timers, (std::vector<int32_t>{41}));

  RequestRef b = request();
  const uintptr_t hb = toviad::engine::take_cache_timer_entry(b);
  ASSERT_TRUE(toviad::engine::set_cache_timer_id(hb, 42));
  RequestRef c = request();
  ASSERT_NE(toviad::engine::take_cache_timer_entry(c), 0u);  // its timer never made
  toviad::engine::release_all_entries();
  EXPECT_EQ(g_deleted_timers, (std::vector<int32_t>{41, 42}));
  EXPECT_EQ(ADGetUnusedADL(), 0);
}

// A release of a view with requests under way makes one released-view
// entry, however often it is asked; the entry lasts while any released
// request of that view is under way, and goes with the last of them or at
// the shut-down.
TEST_F(Registries, AReleasedViewsEntryLastsUntilItsLastRequestEnds) {
  EXPECT_EQ(ad_logic_release_resource(kView), -1) << "nothing under way: no mark";
  RequestRef one = request(kView);
  RequestRef two = request(kView);
  const int32_t entry = ad_logic_release_resource(kView);
  ASSERT_GE(entry, 0);
  const int32_t free_after_one = ADGetUnusedReleaseView();
  EXPECT_EQ(ad_logic_release_resource(kView), entry);
  EXPECT_EQ(ADGetUnusedReleaseView(), free_after_one) << "no second entry for one view";
  EXPECT_EQ(ADGetUsedReleaseView(kView), entry);

  one.reset();
  EXPECT_EQ(ADGetUsedReleaseView(kView), entry) << "another released request is under way";
  two.reset();
  EXPECT_EQ(ADGetUsedReleaseView(kView), -1);

  RequestRef three = request(kView);
  ASSERT_GE(ad_logic_release_resource(kView), 0);
  toviad::engine::release_all_entries();
  EXPECT_EQ(ADGetUsedReleaseView(kView), -1);
}

}  // namespace
