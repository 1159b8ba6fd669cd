// The engine's part of a shut-down without a JVM: the disk worker's queue
// (its timer never fires here: the timer service is a double that makes
// ids and nothing else) is worked off before the shut-down returns, and
// every cache-timer entry is claimed, its timer deleted.
#include <jni.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ad_registry.h"
#include "ad_util.h"
#include "engine/disk_worker.h"
#include "engine/engine_lifecycle.h"
#include "engine/registries.h"
#include "engine/request_ctx.h"
#include "engine_test_support.h"

namespace {

using engine_test::heap;

int32_t g_next_timer = 100;
std::vector<int32_t> g_deleted_timers;

}  // namespace

extern "C" {
JNIEnv* __wrap_Adapter_Get_FirstEnv(void) { return nullptr; }
int32_t __wrap_ad_create_timer(int32_t, void (*)(int32_t, void*), void*) { return ++g_next_timer; }
void __wrap_ad_delete_timer(int32_t id) { g_deleted_timers.push_back(id); }
}

namespace {

TEST(EngineShutdown, WorksOffTheDiskQueueAndClaimsEveryEntry) {
  int ran = 0;
  toviad::engine::post_disk_job([&ran]() { ++ran; });
  toviad::engine::post_disk_job([&ran]() { ++ran; });
  ASSERT_EQ(ran, 0) << "queued for the worker's timer, which never fires here";

  toviad::engine::RequestRef waiting =
      toviad::engine::RequestRef::make(heap("adl"), heap("pub"), nullptr);
  const uintptr_t handle = toviad::engine::take_cache_timer_entry(waiting);
  ASSERT_TRUE(toviad::engine::set_cache_timer_id(handle, 7));

  toviad::engine::engine_shutdown();
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(toviad::engine::request_of_handle(handle));
  EXPECT_EQ(ADGetUnusedADL(), 0);
  EXPECT_NE(std::find(g_deleted_timers.begin(), g_deleted_timers.end(), 7),
            g_deleted_timers.end());
}

}  // namespace
