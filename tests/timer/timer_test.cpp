// The timer service on real java.util.Timer threads of the reference Java
// half (embedded JVM, -Xcheck:jni).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ad_timer.h"
#include "embedded_jvm.h"
#include "host_bridge.h"
#include "jvm_test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

using host_test::eventually;

// The switch lives in a static of the Java half and outlasts the test that sets it, so TearDown
// turns it off again even when an assertion ended the test early.
void set_fail_create_timer(bool fail) {
  host_test::call_static_void(toviad_test::env(), "com/tovi/ad/Ad_Utils", "setFailCreateTimer",
                              "(Z)V", fail ? JNI_TRUE : JNI_FALSE);
}

// Name of the current Java thread.
std::string java_thread_name(JNIEnv* e) {
  // Thread.currentThread() answers for the calling thread, so this must run on the tick's own
  // thread, with that thread's environment.
  jclass thread_class = e->FindClass("java/lang/Thread");
  jobject t = e->CallStaticObjectMethod(
      thread_class, e->GetStaticMethodID(thread_class, "currentThread", "()Ljava/lang/Thread;"));
  EXPECT_FALSE(toviad_test::clear_exception(e));
  auto name = static_cast<jstring>(
      e->CallObjectMethod(t, e->GetMethodID(thread_class, "getName", "()Ljava/lang/String;")));
  EXPECT_FALSE(toviad_test::clear_exception(e));
  std::string out = host_test::utf8_of(e, name).value_or("");
  // Local references last until a native method returns to Java; a thread attached from native
  // code has no such return, so they are released by hand.
  e->DeleteLocalRef(name);
  e->DeleteLocalRef(t);
  e->DeleteLocalRef(thread_class);
  return out;
}

// Live Java threads whose name starts with prefix.
int java_threads_named(const std::string& prefix) {
  JNIEnv* e = toviad_test::env();
  // The frame collects the classes, the map, the set and the array, and PopLocalFrame releases
  // them together.
  e->PushLocalFrame(64);
  jclass thread_class = e->FindClass("java/lang/Thread");
  // getAllStackTraces lists live threads only. A cancelled timer's thread leaves the list some
  // time after the cancellation, which is why callers wait for zero with eventually().
  jobject map = e->CallStaticObjectMethod(
      thread_class, e->GetStaticMethodID(thread_class, "getAllStackTraces", "()Ljava/util/Map;"));
  EXPECT_FALSE(toviad_test::clear_exception(e));
  jclass map_class = e->FindClass("java/util/Map");
  jobject keys = e->CallObjectMethod(map, e->GetMethodID(map_class, "keySet", "()Ljava/util/Set;"));
  EXPECT_FALSE(toviad_test::clear_exception(e));
  jclass set_class = e->FindClass("java/util/Set");
  auto array = static_cast<jobjectArray>(
      e->CallObjectMethod(keys, e->GetMethodID(set_class, "toArray", "()[Ljava/lang/Object;")));
  EXPECT_FALSE(toviad_test::clear_exception(e));
  jmethodID get_name = e->GetMethodID(thread_class, "getName", "()Ljava/lang/String;");
  int count = 0;
  for (jsize i = 0; i < e->GetArrayLength(array); ++i) {
    jobject t = e->GetObjectArrayElement(array, i);
    auto name = static_cast<jstring>(e->CallObjectMethod(t, get_name));
    EXPECT_FALSE(toviad_test::clear_exception(e));
    // rfind with start 0 can match only at the very beginning, so "toviad-timer-7" counts and a
    // name with the prefix further in does not.
    if (host_test::utf8_of(e, name).value_or("").rfind(prefix, 0) == 0) ++count;
    // Two references per thread would outgrow the frame: 50 timer threads alone make 100 against
    // its 64.
    e->DeleteLocalRef(name);
    e->DeleteLocalRef(t);
  }
  EXPECT_FALSE(toviad_test::clear_exception(e));
  e->PopLocalFrame(nullptr);
  return count;
}

// Tick recorder shared by the tests: per timer id, the ticks seen and the
// thread they came on.
struct TickLog {
  // Guards the three arrays below; ticks arrive on one Java thread per timer while the test thread
  // reads.
  std::mutex lock;
  // Indexed by timer id, which starts at 1, hence the extra element. Index 0 stays valid so that a
  // test can ask whether a tick came for id 0.
  int ticks[AD_TIMER_COUNT + 1] = {};
  std::string thread[AD_TIMER_COUNT + 1];
  bool attached_before[AD_TIMER_COUNT + 1] = {};
  void reset() {
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i <= AD_TIMER_COUNT; ++i) {
      ticks[i] = 0;
      thread[i].clear();
      attached_before[i] = false;
    }
  }
  int count(int id) {
    std::lock_guard<std::mutex> g(lock);
    return ticks[id];
  }
};
// Global because the tests pass null as record_tick's user data.
TickLog g_log;

// Runs on the thread that delivers the tick. GetEnv never attaches a thread, so asking it before
// Adapter_Get_FirstEnv shows whether the thread was attached when the tick arrived.
void record_tick(int32_t id, void* /*user_data*/) {
  JavaVM* vm = toviad_test::start_jvm();
  JNIEnv* probe = nullptr;
  bool attached = vm->GetEnv(reinterpret_cast<void**>(&probe), JNI_VERSION_1_4) == JNI_OK;
  JNIEnv* e = Adapter_Get_FirstEnv();
  // The name is read only when the library hands back the same environment the VM reports for this
  // thread; otherwise "?" is logged and the name comparison in the fifty-timer test fails.
  std::string name = e != nullptr && e == probe ? java_thread_name(e) : std::string("?");
  // Taken after the Java calls, so no thread calls into the VM while holding the log's lock.
  std::lock_guard<std::mutex> g(g_log.lock);
  // Only a timer's first tick stores the thread and its attachment; later ones just raise the
  // count.
  if (g_log.ticks[id]++ == 0) {
    g_log.thread[id] = name;
    g_log.attached_before[id] = attached;
  }
}

// Goes over every id, taken or not, since deleting a free one changes nothing. Afterwards the next
// creation gives 1, which the tests' fixed ids depend on.
void delete_all() {
  for (int id = 1; id <= AD_TIMER_COUNT; ++id) ad_delete_timer(id);
}

class TimerService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test that destroys the block leaves none behind, so it is made again here when missing.
    if (ad_get_global_mem() == nullptr) ad_set_global_mem(ad_global_mem_create());
    ASSERT_NE(ad_get_global_mem(), nullptr);
    // Timers go before the log is emptied: a deletion from this thread waits for a running
    // callback, so no old tick can write into the fresh log.
    delete_all();
    g_log.reset();
  }
  void TearDown() override {
    set_fail_create_timer(false);
    delete_all();
    EXPECT_FALSE(toviad_test::clear_exception(toviad_test::env()));
  }
};

TEST_F(TimerService, FiftyTimersTickOnTheirJavaThreadsAndAFiftyFirstIsRefused) {
  for (int i = 1; i <= AD_TIMER_COUNT; ++i) {
    ASSERT_EQ(ad_create_timer(20, &record_tick, nullptr), i);
  }
  // 0 means no free entry; a Java timer that could not be made gives -1 instead.
  EXPECT_EQ(ad_create_timer(20, &record_tick, nullptr), 0);
  // Two ticks per timer are asked for, because one alone would not show that the timer repeats.
  ASSERT_TRUE(eventually([] {
    for (int id = 1; id <= AD_TIMER_COUNT; ++id)
      if (g_log.count(id) < 2) return false;
    return true;
  })) << "every timer ticks repeatedly";
  for (int id = 1; id <= AD_TIMER_COUNT; ++id) {
    std::lock_guard<std::mutex> g(g_log.lock);
    EXPECT_EQ(g_log.thread[id], "toviad-timer-" + std::to_string(id));
    EXPECT_TRUE(g_log.attached_before[id]) << "Java timer threads are attached already";
  }
  // The exact count also shows that the refused creation left no Java thread behind.
  EXPECT_EQ(java_threads_named("toviad-timer-"), AD_TIMER_COUNT);
}

TEST_F(TimerService, ADeletedIdIsHandedOutAgainLowestFirst) {
  // With a delay of 100 s no tick comes during the test, so only the handing out of ids is at
  // work.
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(ad_create_timer(100000, &record_tick, nullptr), i);
  ad_delete_timer(7);
  ad_delete_timer(3);
  // Ids 3 and 7 are free although 7 was deleted first: the lowest free one wins, so 3 comes next,
  // then 7, and with 1 to 10 taken again, 11.
  EXPECT_EQ(ad_create_timer(100000, &record_tick, nullptr), 3);
  EXPECT_EQ(ad_create_timer(100000, &record_tick, nullptr), 7);
  EXPECT_EQ(ad_create_timer(100000, &record_tick, nullptr), 11);
  // Deleting 0 or an id nobody holds changes nothing.
  ad_delete_timer(0);
  ad_delete_timer(12);
  ad_delete_timer(-3);
  // Ids 1 to 11 are still held, so getting 12 shows that none of the three deletions above freed
  // an entry or spoiled the free one.
  EXPECT_EQ(ad_create_timer(100000, &record_tick, nullptr), 12);
}

TEST_F(TimerService, DeletionStopsTheJavaTimer) {
  ASSERT_EQ(ad_create_timer(5, &record_tick, nullptr), 1);
  ASSERT_TRUE(eventually([] { return g_log.count(1) >= 1; }));
  ad_delete_timer(1);
  // Read after the deletion returned, when no callback runs any more. Comparing again once the
  // Java thread has ended covers ticks that were already on their way.
  int seen = g_log.count(1);
  EXPECT_TRUE(eventually([] { return java_threads_named("toviad-timer-") == 0; }))
      << "no thread serves the cancelled timer any more";
  EXPECT_EQ(g_log.count(1), seen);
  // Entries are indexed from 0 and ids from 1, so timer 1 is entry 0.
  EXPECT_EQ(ad_get_global_timer_mem()[0].callback, nullptr);
  EXPECT_EQ(ad_get_global_timer_mem()[0].jtimer, nullptr);
}

TEST_F(TimerService, AJavaTimerThatIsNotMadeGivesMinusOneAndFreesTheEntry) {
  ASSERT_EQ(ad_create_timer(100000, &record_tick, nullptr), 1);
  set_fail_create_timer(true);
  EXPECT_EQ(ad_create_timer(100000, &record_tick, nullptr), -1);
  // The second failure takes the same entry as the first; had the first kept it, the creation
  // further down would not get 2.
  EXPECT_EQ(ad_create_timer(100000, &record_tick, nullptr), -1);
  EXPECT_EQ(ad_get_global_timer_mem()[1].callback, nullptr);
  set_fail_create_timer(false);
  EXPECT_EQ(ad_create_timer(100000, &record_tick, nullptr), 2);
}

TEST_F(TimerService, TicksForBadOrFreeIdsDoNothing) {
  ASSERT_EQ(ad_create_timer(100000, &record_tick, nullptr), 1);
  // 0, -1 and 51 lie outside the range 1 to 50; 2 and 50 lie inside it but nobody holds them.
  // Timer 1 exists throughout, so a tick sent to the wrong entry would show up in the log.
  for (jint id : {0, -1, 51, 2, 50}) {
    SCOPED_TRACE(id);
    host_test::call_static_void(toviad_test::env(), "com/tovi/ad/Ad_Utils",
                                "ad_utils_timer_handler", "(I)V", id);
  }
  for (int id = 0; id <= AD_TIMER_COUNT; ++id) EXPECT_EQ(g_log.count(id), 0) << id;
  // The native bound to Ad_Utils does dispatch a taken entry.
  host_test::call_static_void(toviad_test::env(), "com/tovi/ad/Ad_Utils",
                              "ad_utils_timer_handler", "(I)V", 1);
  // Exactly one: the timer's own first tick is 100 s away, so this count comes from the call
  // above.
  EXPECT_EQ(g_log.count(1), 1);
}

// A callback that deletes its own timer at its first tick.
std::atomic<int> g_self_ticks{0};
// The id is stored before the atomic count goes up, so a test thread that sees the count also sees
// the id.
void delete_self(int32_t id, void* user_data) {
  *static_cast<int32_t*>(user_data) = id;
  g_self_ticks++;
  ad_delete_timer(id);
}

TEST_F(TimerService, ACallbackMayDeleteItsOwnTimer) {
  g_self_ticks = 0;
  int32_t seen_id = 0;
  // 0 ms: the first tick may come before the creation has returned.
  int32_t id = ad_create_timer(0, &delete_self, &seen_id);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(eventually([] { return g_self_ticks.load() >= 1; }));
  // Once the Java thread has ended no further tick can come from it, so the count of exactly 1
  // below is final.
  EXPECT_TRUE(eventually([] { return java_threads_named("toviad-timer-") == 0; }));
  EXPECT_EQ(g_self_ticks.load(), 1);
  EXPECT_EQ(seen_id, 1);
  // A late tick of the deleted timer finds the entry free.
  ad_TimerHandler(nullptr, nullptr, 1);
  EXPECT_EQ(g_self_ticks.load(), 1);
  EXPECT_EQ(ad_create_timer(100000, &record_tick, nullptr), 1);
}

// A callback that stays busy for a while.
std::atomic<bool> g_busy_entered{false};
std::atomic<bool> g_busy_done{false};
// exchange lets only the first tick through to the sleep; later ones return at once and cannot set
// the done flag early.
void busy(int32_t /*id*/, void* /*user_data*/) {
  if (g_busy_entered.exchange(true)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  g_busy_done = true;
}

TEST_F(TimerService, ADeletionFromAnotherThreadWaitsForTheRunningCallback) {
  g_busy_entered = false;
  g_busy_done = false;
  ASSERT_EQ(ad_create_timer(1, &busy, nullptr), 1);
  // The deletion must come while the callback is inside its 150 ms sleep, so the test first waits
  // until it has entered.
  ASSERT_TRUE(eventually([] { return g_busy_entered.load(); }));
  ad_delete_timer(1);
  EXPECT_TRUE(g_busy_done.load()) << "returned while the callback still ran";
}

// Two timers whose callbacks delete each other while both are running: a
// deletion from inside a callback does not wait, so neither blocks.
std::atomic<int> g_cross_entered{0};
std::atomic<int> g_cross_done{0};
// fetch_add returns the count before adding: the first two callers get 0 and 1 and go on, a third
// gets 2 and leaves. The first spins until the second arrives, and a timer's ticks run one after
// another on its thread, so the two are one from each timer.
void cross_delete(int32_t id, void* user_data) {
  if (g_cross_entered.fetch_add(1) >= 2) return;
  auto* other = static_cast<std::atomic<int32_t>*>(user_data);
  while (g_cross_entered.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ad_delete_timer(other->load());
  ad_delete_timer(id);
  g_cross_done++;
}

TEST_F(TimerService, CallbacksDeletingEachOtherDoNotDeadlock) {
  g_cross_entered = 0;
  g_cross_done = 0;
  // The partners' ids are written down before either timer exists, since the first may tick before
  // the second is created. It then waits in its callback until the second ticks, so id 2 is taken
  // by the time it is deleted.
  std::atomic<int32_t> other_of_1{2}, other_of_2{1};
  ASSERT_EQ(ad_create_timer(5, &cross_delete, &other_of_1), 1);
  ASSERT_EQ(ad_create_timer(5, &cross_delete, &other_of_2), 2);
  EXPECT_TRUE(eventually([] { return g_cross_done.load() == 2; }));
}

// Each creation hands the callback its own user data: the tick must see the
// pair of the same creation, never a half-filled entry.
struct Tagged {
  int tag;
};
std::atomic<int> g_mismatches{0};
std::atomic<int> g_tagged_ticks{0};
// Counts a mismatch when it is given no data or the other callback's: seeing tag B here would mean
// one creation's function was paired with another's data.
void tagged_a(int32_t, void* ud) {
  g_tagged_ticks++;
  if (ud == nullptr || static_cast<Tagged*>(ud)->tag != 'A') g_mismatches++;
}
void tagged_b(int32_t, void* ud) {
  g_tagged_ticks++;
  if (ud == nullptr || static_cast<Tagged*>(ud)->tag != 'B') g_mismatches++;
}

TEST_F(TimerService, ConcurrentCreationsDeletionsAndTicksSeeCompleteEntries) {
  g_mismatches = 0;
  g_tagged_ticks = 0;
  static Tagged a{'A'}, b{'B'};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  JavaVM* vm = toviad_test::start_jvm();
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 60 && !stop; ++round) {
        // Neighbouring workers use opposite pairs in the same round: in round 0 worker 0 takes A
        // and worker 1 takes B. An entry passed between them thus often changes its pair.
        bool use_a = (round + w) % 2 == 0;
        int32_t id = ad_create_timer(1, use_a ? &tagged_a : &tagged_b, use_a ? &a : &b);
        // Gives the 1 ms timer time to tick before it is deleted.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (id > 0) ad_delete_timer(id);
      }
      // Creating timers needs the VM on this thread, and a native thread that was attached must be
      // detached before it exits.
      vm->DetachCurrentThread();
    });
  }
  // Meanwhile, ticks for every id from yet another thread.
  std::thread ticker([&] {
    while (!stop) {
      // Four workers hold at most four timers at once and the lowest free id is handed out first,
      // so 1 to 8 covers the ids in use and some free ones.
      for (int id = 1; id <= 8; ++id) ad_TimerHandler(nullptr, nullptr, id);
    }
  });
  // The workers are joined before stop is set, so they finish all their rounds and the flag ends
  // only the ticker.
  for (auto& t : workers) t.join();
  stop = true;
  ticker.join();
  EXPECT_GT(g_tagged_ticks.load(), 0);
  EXPECT_EQ(g_mismatches.load(), 0);
  for (int i = 0; i < AD_TIMER_COUNT; ++i) EXPECT_EQ(ad_get_global_timer_mem()[i].callback, nullptr);
  EXPECT_TRUE(eventually([] { return java_threads_named("toviad-timer-") == 0; }));
}

std::atomic<int> g_slow_running{0};
std::atomic<int> g_slow_ticks{0};
// Each callback lasts 20 ms against a 1 ms interval, so callbacks of several timers overlap;
// g_slow_running tells how many are inside at a given moment.
void slow_tick(int32_t, void*) {
  g_slow_running++;
  g_slow_ticks++;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_slow_running--;
}

TEST_F(TimerService, DestroyingTheBlockWhileTicksRunEndsThemAll) {
  g_slow_running = 0;
  g_slow_ticks = 0;
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(ad_create_timer(1, &slow_tick, nullptr), i);
  // At least two callbacks must be running when the block goes, or the destruction would have
  // nothing to wait for.
  ASSERT_TRUE(eventually([] { return g_slow_running.load() >= 2; }));
  ad_global_mem_destroy();
  EXPECT_EQ(ad_get_global_mem(), nullptr);
  EXPECT_EQ(g_slow_running.load(), 0) << "destroy returned while a callback still ran";
  // Taken after the destruction; the direct handler calls below must leave it unchanged.
  int ticks = g_slow_ticks.load();
  // The Java timers of the gone entries are stopped; late ticks do nothing.
  EXPECT_TRUE(eventually([] { return java_threads_named("toviad-timer-") == 0; }));
  for (int id = 1; id <= 5; ++id) ad_TimerHandler(nullptr, nullptr, id);
  EXPECT_EQ(g_slow_ticks.load(), ticks);
  // Without a block creation is refused and deletion is ignored.
  EXPECT_EQ(ad_create_timer(1, &slow_tick, nullptr), 0);
  ad_delete_timer(1);
}

TEST(GlobalBlock, LayoutAndHandle) {
  // Only tells whether a block was installed, so that the end of the test can install a new one
  // for the tests after it.
  AdGlobalMem* old = ad_get_global_mem();
  AdGlobalMem* block = ad_global_mem_create();
  ASSERT_NE(block, nullptr);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block);
  bool zero = true;
  for (int i = 0; i < AD_GLOBAL_MEM_SIZE; ++i) zero = zero && bytes[i] == 0;
  EXPECT_TRUE(zero);
  EXPECT_EQ(ad_set_global_mem_wrap(block), block);
  EXPECT_EQ(ad_get_global_mem(), block);
  EXPECT_EQ(ad_get_global_mem_wrap(), block);
  EXPECT_EQ(ad_get_global_timer_mem(), block->timers);
  // This area starts right behind the timer entries, so changing AdTimerEntry's size or
  // AD_TIMER_COUNT moves it.
  EXPECT_EQ(static_cast<unsigned char*>(ad_process_get_global_mem()),
            reinterpret_cast<unsigned char*>(block) + sizeof(AdTimerEntry) * AD_TIMER_COUNT);
  EXPECT_EQ(static_cast<unsigned char*>(ad_get_mm_global_pos()),
            reinterpret_cast<unsigned char*>(block) + 11428);
  ad_global_mem_destroy();
  EXPECT_EQ(ad_get_global_mem(), nullptr);
  // The addresses inside the block must become null with it, not an offset added to a null
  // pointer.
  EXPECT_EQ(ad_process_get_global_mem(), nullptr);
  EXPECT_EQ(ad_get_mm_global_pos(), nullptr);
  EXPECT_EQ(ad_get_global_timer_mem(), nullptr);
  ad_global_mem_destroy();  // nothing left: does nothing
  if (old != nullptr) ad_set_global_mem(ad_global_mem_create());
}

}  // namespace
