// Ticks that are not the current timer's: a Java half whose ticks, once
// begun, wait at a gate the test opens (late_tick_half/), so that a tick of a
// deleted timer reaches the native handler after another timer took the
// same id.
#include <gtest/gtest.h>

#include <mutex>

#include "ad_timer.h"
#include "embedded_jvm.h"
#include "host_bridge.h"

namespace {

using toviad_test::env;

jclass utils(JNIEnv* e) {
  jclass cls = e->FindClass("com/tovi/ad/Ad_Utils");
  EXPECT_NE(cls, nullptr);
  return cls;
}

void call_void(const char* name) {
  JNIEnv* e = env();
  jclass cls = utils(e);
  e->CallStaticVoidMethod(cls, e->GetStaticMethodID(cls, name, "()V"));
  EXPECT_FALSE(toviad_test::clear_exception(e));
  e->DeleteLocalRef(cls);
}

bool await(const char* name, int n) {
  JNIEnv* e = env();
  jclass cls = utils(e);
  jboolean ok = e->CallStaticBooleanMethod(cls, e->GetStaticMethodID(cls, name, "(IJ)Z"),
                                           static_cast<jint>(n), static_cast<jlong>(10000));
  EXPECT_FALSE(toviad_test::clear_exception(e));
  e->DeleteLocalRef(cls);
  return ok == JNI_TRUE;
}

jint last_java_id() {
  JNIEnv* e = env();
  jclass cls = utils(e);
  jint id = e->CallStaticIntMethod(cls, e->GetStaticMethodID(cls, "lastId", "()I"));
  EXPECT_FALSE(toviad_test::clear_exception(e));
  e->DeleteLocalRef(cls);
  return id;
}

// A tick delivered through the Java native, as a Java timer delivers it.
void java_tick(jint id) {
  JNIEnv* e = env();
  jclass cls = utils(e);
  e->CallStaticVoidMethod(cls, e->GetStaticMethodID(cls, "ad_utils_timer_handler", "(I)V"), id);
  EXPECT_FALSE(toviad_test::clear_exception(e));
  e->DeleteLocalRef(cls);
}

// Per user data: the callbacks it got and the ids they were given.
struct Calls {
  std::mutex lock;
  int count = 0;
  int32_t last_id = 0;
  int seen() {
    std::lock_guard<std::mutex> g(lock);
    return count;
  }
};

void record(int32_t id, void* user_data) {
  auto* c = static_cast<Calls*>(user_data);
  std::lock_guard<std::mutex> g(c->lock);
  c->count++;
  c->last_id = id;
}

class LateTicks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    toviad_test::JvmOptions options;
    options.class_path = std::string(TOVIAD_LATE_TICK_CLASSES) + ":" + TOVIAD_JAVA_CLASSES;
    toviad_test::start_jvm(options);
  }
  void SetUp() override {
    ASSERT_EQ(toviad_test::on_load_result(), AD_JNI_VERSION);
    ASSERT_NE(ad_get_global_mem(), nullptr);
    call_void("resetCounts");
  }
  void TearDown() override {
    call_void("openGate");
    for (int id = 1; id <= AD_TIMER_COUNT; ++id) ad_delete_timer(id);
  }
};

TEST_F(LateTicks, ATickOfADeletedTimerDoesNotRunTheTimerThatTookItsId) {
  Calls first, second;
  call_void("closeGate");
  int32_t a = ad_create_timer(5, &record, &first);
  ASSERT_EQ(a, 1);
  ASSERT_TRUE(await("awaitWaiting", 1)) << "the first tick has begun";
  ad_delete_timer(a);
  // The next creation takes the same entry, hence the same id.
  int32_t b = ad_create_timer(100000, &record, &second);
  ASSERT_EQ(b, a);
  call_void("openGate");
  ASSERT_TRUE(await("awaitDelivered", 1)) << "the late tick reached the handler";
  EXPECT_EQ(second.seen(), 0) << "the new timer ran from the deleted one's tick";
  EXPECT_EQ(first.seen(), 0) << "the deleted timer ran after its deletion";
  // The new timer is whole: a native caller's tick by its id runs it.
  ad_TimerHandler(nullptr, nullptr, b);
  EXPECT_EQ(second.seen(), 1);
  EXPECT_EQ(second.last_id, b);
}

TEST_F(LateTicks, AJavaTickBeforeTheFirstIsDueIsDropped) {
  Calls calls;
  int32_t id = ad_create_timer(100000, &record, &calls);
  ASSERT_EQ(id, 1);
  const jint java_id = last_java_id();
  java_tick(java_id);
  EXPECT_EQ(calls.seen(), 0) << "ran 100 s before its first tick was due";
  // With a delay that has passed, the Java side's ticks are the timer's own.
  Calls quick;
  call_void("closeGate");
  int32_t q = ad_create_timer(20, &record, &quick);
  ASSERT_EQ(q, 2);
  ASSERT_TRUE(await("awaitWaiting", 1));
  call_void("openGate");
  ASSERT_TRUE(await("awaitDelivered", 1));
  EXPECT_GE(quick.seen(), 1);
  EXPECT_EQ(quick.last_id, q) << "callbacks get the C id";
}

}  // namespace
