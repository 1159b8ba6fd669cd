// The library with a Java half of com/tovi/ad written apart from the
// reference one: only the listed members, Ad_Logic's natives on instances,
// a CreateTimer that throws for 0 ms (embedded JVM, -Xcheck:jni).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "ad_device.h"
#include "ad_storage.h"
#include "ad_timer.h"
#include "ad_util.h"
#include "embedded_jvm.h"
#include "engine_double.h"
#include "foreign_half_env.h"
#include "host_bridge.h"
#include "jvm_test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

using host_test::eventually;

// Asks the file system directly, so the storage calls are checked against something other than
// their own answers.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

JNIEnv* env() { return toviad_test::env(); }

// Calls an instance native of a fresh Ad_Logic.
void call_logic(const char* name, const char* sig, ...) {
  JNIEnv* e = env();
  jobject logic = host_test::new_object(e, "com/tovi/ad/Ad_Logic");
  ASSERT_NE(logic, nullptr);
  jclass cls = e->GetObjectClass(logic);
  jmethodID mid = e->GetMethodID(cls, name, sig);
  // A failed assertion leaves this helper only; the calling test goes on and has to notice the
  // missing effect itself.
  ASSERT_NE(mid, nullptr) << name;
  va_list args;
  va_start(args, sig);
  e->CallVoidMethodV(logic, mid, args);
  va_end(args);
  // Clears what the native threw as well as reporting it, because the JNI calls that follow must
  // not run with an exception pending.
  EXPECT_FALSE(toviad_test::clear_exception(e)) << name << " threw";
  e->DeleteLocalRef(cls);
  e->DeleteLocalRef(logic);
}

TEST(ForeignHalf, LoadChecksTheDefaultRootOnceBeforeTheBlockExists) {
  // 65540 is 0x10004, the value of JNI_VERSION_1_4, which JNI_OnLoad returns on success.
  EXPECT_EQ(foreign_half::on_load_result(), 65540);
  auto checks = foreign_half::cache_checks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].root, "/sdcard/ToviAD");
  // The probe looked at the global block while the check was running, so false here proves that
  // the root is checked before the block is allocated.
  EXPECT_FALSE(checks[0].block_existed);
  EXPECT_NE(ad_get_global_mem(), nullptr);
  EXPECT_STREQ(ad_get_sys_drive(), "/sdcard/ToviAD");
}

TEST(ForeignHalf, NativesAreBoundOnStaticAndInstanceMethods) {
  EXPECT_TRUE(toviad_test::call_static_void("com/tovi/ad/Ad_Utils", "ad_utils_jnitest"));
  engine_double::reset();
  call_logic("ad_logic_release_resource", "(Ljava/lang/Object;)V", nullptr);
  EXPECT_EQ(engine_double::calls(engine_double::Entry::Release).size(), 1u);
}

// Indexed by timer id. Ids start at 1, hence the one extra element in each array.
struct TickLog {
  std::mutex lock;
  int ticks[AD_TIMER_COUNT + 1] = {};
  std::thread::id thread[AD_TIMER_COUNT + 1];
  bool java_thread[AD_TIMER_COUNT + 1] = {};
};
TickLog g_log;

void record_tick(int32_t id, void*) {
  JNIEnv* probe = nullptr;
  // GetEnv reports the state of the thread without attaching it, so JNI_OK means that the tick
  // came in on a thread the VM already knew.
  bool attached = toviad_test::start_jvm()->GetEnv(reinterpret_cast<void**>(&probe),
                                                    JNI_VERSION_1_4) == JNI_OK;
  std::lock_guard<std::mutex> g(g_log.lock);
  // The post-increment lets the first tick alone store the thread; later ticks just count.
  if (g_log.ticks[id]++ == 0) {
    g_log.thread[id] = std::this_thread::get_id();
    g_log.java_thread[id] = attached;
  }
}

TEST(ForeignHalf, FiftyTimersTickOnItsJavaTimersAndAFiftyFirstGetsZero) {
  // Expecting id i on the i-th call needs an empty timer table, so earlier tests must not leave a
  // timer behind.
  for (int i = 1; i <= AD_TIMER_COUNT; ++i) ASSERT_EQ(ad_create_timer(10, &record_tick, nullptr), i);
  EXPECT_EQ(ad_create_timer(10, &record_tick, nullptr), 0);
  // The lock is held for one look at the counters and released between looks, otherwise
  // record_tick could not advance them.
  EXPECT_TRUE(eventually([] {
    std::lock_guard<std::mutex> g(g_log.lock);
    for (int id = 1; id <= AD_TIMER_COUNT; ++id)
      if (g_log.ticks[id] < 2) return false;
    return true;
  }));
  for (int id = 1; id <= AD_TIMER_COUNT; ++id) ad_delete_timer(id);
  std::set<std::thread::id> threads;
  // Taken after the deletions, so a tick still in progress can finish its entry while the timers
  // are being removed.
  std::lock_guard<std::mutex> g(g_log.lock);
  for (int id = 1; id <= AD_TIMER_COUNT; ++id) {
    EXPECT_TRUE(g_log.java_thread[id]) << "timer " << id << " ticks on a Java thread";
    EXPECT_NE(g_log.thread[id], std::this_thread::get_id());
    threads.insert(g_log.thread[id]);
  }
  // Two timers sharing a thread would collapse into one element and make the set smaller than the
  // table.
  EXPECT_EQ(threads.size(), static_cast<size_t>(AD_TIMER_COUNT)) << "one thread per timer";
}

TEST(ForeignHalf, ACreateTimerThatThrowsGivesMinusOneAndLeavesNothingPending) {
  // A failed Java call gives -1, as distinct from the 0 that a full table gives.
  EXPECT_EQ(ad_create_timer(0, &record_tick, nullptr), -1);
  EXPECT_FALSE(env()->ExceptionCheck());
  EXPECT_EQ(ad_get_global_timer_mem()[0].callback, nullptr) << "the entry is free again";
  // Getting id 1 again confirms that the failed attempt did not use up the first entry. The long
  // interval keeps the timer from ticking before it is deleted.
  EXPECT_EQ(ad_create_timer(100000, &record_tick, nullptr), 1);
  ad_delete_timer(1);
}

TEST(ForeignHalf, StorageAndNetworkStateGoThroughItsMembers) {
  // The literal is split before the final e, which would otherwise be read as another hex digit of
  // the \x9F escape.
  const std::string dir = foreign_half::tmp_dir() + "/Gr\xC3\xBC\xC3\x9F" "e";
  const std::string file = dir + "/data.txt";
  EXPECT_EQ(ad_create_dir(dir.c_str()), 1);
  EXPECT_TRUE(exists(dir));
  EXPECT_EQ(ad_is_file_exist(file.c_str()), 0);
  // The temporary stream is closed at the end of this statement, so the file exists before the
  // next check.
  std::ofstream(file) << "x";
  EXPECT_EQ(ad_is_file_exist(file.c_str()), 1);
  EXPECT_EQ(ad_rename_file(file.c_str(), (file + ".bak").c_str()), 1);
  EXPECT_TRUE(exists(file + ".bak"));
  EXPECT_EQ(ad_delete_file((file + ".bak").c_str()), 1);
  EXPECT_EQ(ad_delete_dir(dir.c_str()), 1);
  EXPECT_FALSE(exists(dir));
  // This Java side reports no Wi-Fi (the answer without Java would be 1).
  EXPECT_EQ(ad_sys_onwifi(), 0);
  EXPECT_FALSE(env()->ExceptionCheck());
}

TEST(ForeignHalf, TheIntakeReadsItsRequestData) {
  engine_double::reset();
  JNIEnv* e = env();
  jobject data = host_test::new_object(e, "com/tovi/ad/ToviAdRequestData");
  jclass cls = e->GetObjectClass(data);
  e->SetObjectField(data, e->GetFieldID(cls, "strToviCode", "Ljava/lang/String;"),
                    host_test::jstring_of(e, "pub-1"));
  e->SetObjectField(data, e->GetFieldID(cls, "strToviUrl", "Ljava/lang/String;"),
                    host_test::jstring_of(e, ""));
  e->SetIntField(data, e->GetFieldID(cls, "intWidth", "I"), 320);
  e->SetIntField(data, e->GetFieldID(cls, "intHeight", "I"), 50);
  jobject view = host_test::new_object(e, "com/tovi/ad/AdView");
  call_logic("ad_logic_req_interface", "(Ljava/lang/Object;Ljava/lang/Object;)V", data, view);
  std::vector<engine_double::Call> r = engine_double::calls(engine_double::Entry::AdRequest);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text[2], std::string("pub-1"));  // strToviCode
  EXPECT_EQ(r[0].text[1], std::nullopt);          // strToviUrl, empty
  EXPECT_EQ(r[0].number[5], 320);                 // intWidth
  EXPECT_EQ(r[0].number[6], 50);                  // intHeight
  // The double noted the type during the call, before it deleted the reference.
  EXPECT_EQ(r[0].view_type, JNIGlobalRefType);
  e->DeleteLocalRef(view);
  e->DeleteLocalRef(cls);
  e->DeleteLocalRef(data);
}

}  // namespace

int main(int argc, char** argv) {
  // run starts the VM and calls JNI_OnLoad before the tests, so each of them finds the library
  // loaded. Its result is 2 when the setup fails and 3 when the tests pass but the cleanup does
  // not.
  return foreign_half::run(argc, argv, TOVIAD_FOREIGN_HALF_CLASSES);
}
