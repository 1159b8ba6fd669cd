// The host bridge in a real JVM (-Xcheck:jni): load, registration, the
// request intake and event entry points called through their Java natives,
// the text conversions and the thread environments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ad_timer.h"
#include "ad_util.h"
#include "embedded_jvm.h"
#include "engine/engine_placeholder.h"
#include "jni/jni_support.h"
#include "host_bridge.h"
#include "jvm_test_env.h"

using host_test::call_static_void;
using host_test::jstring_of;
using host_test::new_object;
using host_test::utf8_of;
using toviad::engine::AdRequestArgs;
using toviad::engine::TrackingEvent;

namespace {

JNIEnv* env() { return toviad_test::env(); }

std::optional<std::string> take(char* heap) {
  if (heap == nullptr) return std::nullopt;
  std::string s(heap);
  ad_free(heap);
  return s;
}

// What the stand-in ad request was handed, in argument order (1..21).
struct RecordedRequest {
  int calls = 0;
  std::optional<std::string> text[22];
  int32_t number[22] = {};
  bool view_null = true;
  bool view_is_global = false;
  jobject expected_view = nullptr;
  bool view_matches = false;
};
RecordedRequest g_request;

void record_request(const AdRequestArgs& a) {
  RecordedRequest& r = g_request;
  r.calls++;
  char* texts[22] = {nullptr, a.strToviUrl, a.strToviCode, a.strAdlCode, a.strVersion,
                     nullptr, nullptr, a.strUseId, a.strPhoneNumber, a.strPhoneImei,
                     a.strPhoneImsi, a.strResponeFormat, a.strLocationLongitude,
                     a.strLocationLatitude, nullptr, nullptr, nullptr, nullptr, nullptr,
                     a.strContentProvider, a.strPlayPoint, nullptr};
  for (int i = 1; i <= 21; ++i) r.text[i] = take(texts[i]);
  r.number[5] = a.intWidth;
  r.number[6] = a.intHeight;
  r.number[14] = a.intTestMode;
  r.number[15] = a.intNetMode;
  r.number[16] = a.intAdType;
  r.number[17] = a.intIsCache;
  r.number[18] = a.intTimeOut;
  r.view_null = a.view == nullptr;
  if (a.view != nullptr) {
    JNIEnv* e = Adapter_Get_FirstEnv();
    r.view_is_global = e->GetObjectRefType(a.view) == JNIGlobalRefType;
    r.view_matches = e->IsSameObject(a.view, r.expected_view) == JNI_TRUE;
    e->DeleteGlobalRef(a.view);
  }
}

struct RecordedEvent {
  int calls = 0;
  TrackingEvent event = TrackingEvent::DisplayStart;
  std::optional<std::string> url, second, reports;
  bool view_null = true;
  jobjectRefType view_type = JNIInvalidRefType;
  jobject expected_view = nullptr;
  bool view_matches = false;
};
RecordedEvent g_event;

void record_event(TrackingEvent event, char* url, char* second, char* reports, jobject view) {
  RecordedEvent& r = g_event;
  r.calls++;
  r.event = event;
  r.url = take(url);
  r.second = take(second);
  r.reports = take(reports);
  r.view_null = view == nullptr;
  if (view != nullptr) {
    JNIEnv* e = Adapter_Get_FirstEnv();
    r.view_type = e->GetObjectRefType(view);
    r.view_matches = e->IsSameObject(view, r.expected_view) == JNI_TRUE;
    if (event == TrackingEvent::DisplayEnd) e->DeleteGlobalRef(view);
  }
}

// A global reference for comparisons made inside nested native calls.
struct GlobalView {
  GlobalView(JNIEnv* e, jobject obj) : env(e), ref(e->NewGlobalRef(obj)) {}
  ~GlobalView() { env->DeleteGlobalRef(ref); }
  JNIEnv* env;
  jobject ref;
};

class HostBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    g_request = RecordedRequest();
    g_event = RecordedEvent();
    toviad::engine::g_ad_request_hook = &record_request;
    toviad::engine::g_tracking_hook = &record_event;
    frame_ok_ = env()->PushLocalFrame(64) == JNI_OK;
    ASSERT_TRUE(frame_ok_);
  }
  void TearDown() override {
    toviad::engine::g_ad_request_hook = nullptr;
    toviad::engine::g_tracking_hook = nullptr;
    toviad::engine::g_release_hook = nullptr;
    if (frame_ok_) env()->PopLocalFrame(nullptr);
    EXPECT_FALSE(toviad_test::clear_exception(env())) << "a Java exception was left pending";
  }
  bool frame_ok_ = false;
};

void set_text(JNIEnv* e, jobject obj, const char* field, const std::string& value) {
  jclass cls = e->GetObjectClass(obj);
  jfieldID id = e->GetFieldID(cls, field, "Ljava/lang/String;");
  ASSERT_NE(id, nullptr) << field;
  e->SetObjectField(obj, id, jstring_of(e, value));
  e->DeleteLocalRef(cls);
}

void set_int(JNIEnv* e, jobject obj, const char* field, jint value) {
  jclass cls = e->GetObjectClass(obj);
  jfieldID id = e->GetFieldID(cls, field, "I");
  ASSERT_NE(id, nullptr) << field;
  e->SetIntField(obj, id, value);
  e->DeleteLocalRef(cls);
}

// The 13 text fields with their argument position.
const std::vector<std::pair<const char*, int>> kTextFields = {
    {"strToviCode", 2},          {"strToviUrl", 1},          {"strAdlCode", 3},
    {"strVersion", 4},           {"strUseId", 7},            {"strPhoneNumber", 8},
    {"strPhoneImei", 9},         {"strPhoneImsi", 10},       {"strResponeFormat", 11},
    {"strLocationLongitude", 12}, {"strLocationLatitude", 13}, {"strContentProvider", 19},
    {"strPlayPoint", 20}};
const std::vector<std::pair<const char*, int>> kIntFields = {
    {"intWidth", 5},   {"intHeight", 6},  {"intTestMode", 14}, {"intNetMode", 15},
    {"intAdType", 16}, {"intIsCache", 17}, {"intTimeOut", 18}};

void request(JNIEnv* e, jobject data, jobject view) {
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_req_interface",
                   "(Ljava/lang/Object;Ljava/lang/Object;)V", data, view);
}

TEST_F(HostBridge, LoadSucceededAndCheckedTheCacheRootOnce) {
  EXPECT_EQ(toviad_test::on_load_result(), 65540);
  ASSERT_EQ(host_test::list_size(env(), "com/tovi/ad/Ad_FileSys", "cacheChecks"), 1);
  std::string root = std::getenv("TOVIAD_CACHE_ROOT");
  root.pop_back();  // one trailing '/' is dropped
  EXPECT_EQ(host_test::list_item(env(), "com/tovi/ad/Ad_FileSys", "cacheChecks", 0), root);
  EXPECT_NE(ad_get_global_mem(), nullptr);
}

TEST_F(HostBridge, NativesOfBothClassesAreBound) {
  call_static_void(env(), "com/tovi/ad/Ad_Utils", "ad_utils_jnitest", "()V");
  call_static_void(env(), "com/tovi/ad/Ad_Utils", "ad_utils_timer_handler", "(I)V", 51);
  call_static_void(env(), "com/tovi/ad/Ad_Logic", "ad_logic_release_resource",
                   "(Ljava/lang/Object;)V", nullptr);
}

TEST_F(HostBridge, EveryFieldReachesItsArgumentPosition) {
  JNIEnv* e = env();
  jobject data = new_object(e, "com/tovi/ad/ToviAdRequestData");
  for (const auto& f : kTextFields) set_text(e, data, f.first, "arg" + std::to_string(f.second));
  for (const auto& f : kIntFields) set_int(e, data, f.first, 1000 + f.second);
  jobject view = new_object(e, "com/tovi/ad/AdView");
  g_request.expected_view = e->NewGlobalRef(view);  // compared inside the native call
  request(e, data, view);
  e->DeleteGlobalRef(g_request.expected_view);

  ASSERT_EQ(g_request.calls, 1);
  for (const auto& f : kTextFields) {
    EXPECT_EQ(g_request.text[f.second], "arg" + std::to_string(f.second)) << f.first;
  }
  for (const auto& f : kIntFields) EXPECT_EQ(g_request.number[f.second], 1000 + f.second) << f.first;
  EXPECT_FALSE(g_request.view_null);
  EXPECT_TRUE(g_request.view_is_global);
  EXPECT_TRUE(g_request.view_matches);
}

TEST_F(HostBridge, TextFieldConversions) {
  struct Case {
    const char* name;
    std::optional<std::string> value;     // nullopt: the field stays null
    std::optional<std::string> expected;  // what arrives
  };
  const Case cases[] = {
      {"unset field arrives as null", std::nullopt, std::nullopt},
      {"empty string arrives as null", std::string(), std::nullopt},
      {"ASCII text unchanged", std::string("ad-123"), std::string("ad-123")},
      {"non-ASCII text as its UTF-8 bytes", std::string("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"),
       std::string("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93")},
      // Standard UTF-8 (4 bytes), not the JVM's modified form (6 bytes).
      {"supplementary character", std::string("\xF0\x9D\x84\x9E"), std::string("\xF0\x9D\x84\x9E")},
  };
  JNIEnv* e = env();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_request = RecordedRequest();
    jobject data = new_object(e, "com/tovi/ad/ToviAdRequestData");
    if (c.value) {
      for (const auto& f : kTextFields) set_text(e, data, f.first, *c.value);
    }
    request(e, data, nullptr);
    ASSERT_EQ(g_request.calls, 1);
    for (const auto& f : kTextFields) EXPECT_EQ(g_request.text[f.second], c.expected) << f.first;
    EXPECT_TRUE(g_request.view_null);
    e->DeleteLocalRef(data);
  }
}

TEST_F(HostBridge, NullOrForeignRequestDataStartsNothing) {
  jobject view = new_object(env(), "com/tovi/ad/AdView");
  request(env(), nullptr, view);
  EXPECT_EQ(g_request.calls, 0);
  // An object of another class has none of the fields to read.
  request(env(), view, view);
  request(env(), jstring_of(env(), "strToviCode"), nullptr);
  EXPECT_EQ(g_request.calls, 0);
}

TEST_F(HostBridge, EventsConvertTheirStringsAndHandTheView) {
  JNIEnv* e = env();
  jobject view = new_object(e, "com/tovi/ad/AdView");
  GlobalView expected(e, view);
  g_event.expected_view = expected.ref;
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_display_start",
                   "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V",
                   jstring_of(e, "http://t/s?\xC3\xA9"), jstring_of(e, ""), view);
  ASSERT_EQ(g_event.calls, 1);
  EXPECT_EQ(g_event.event, TrackingEvent::DisplayStart);
  EXPECT_EQ(g_event.url, std::string("http://t/s?\xC3\xA9"));
  EXPECT_EQ(g_event.reports, std::nullopt);
  EXPECT_TRUE(g_event.view_matches);

  g_event.calls = 0;
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_display_click",
                   "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V", nullptr,
                   jstring_of(e, "r1|r2"), nullptr);
  ASSERT_EQ(g_event.calls, 1);
  EXPECT_EQ(g_event.event, TrackingEvent::Click);
  EXPECT_EQ(g_event.url, std::nullopt);
  EXPECT_EQ(g_event.reports, std::string("r1|r2"));
  EXPECT_TRUE(g_event.view_null);

  g_event.calls = 0;
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_display_end",
                   "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V",
                   jstring_of(e, "http://t/e"), jstring_of(e, "15"), jstring_of(e, "r"), view);
  ASSERT_EQ(g_event.calls, 1);
  EXPECT_EQ(g_event.event, TrackingEvent::DisplayEnd);
  EXPECT_EQ(g_event.url, std::string("http://t/e"));
  EXPECT_EQ(g_event.second, std::string("15"));
  EXPECT_EQ(g_event.reports, std::string("r"));
  // Used after the native returned: it must be a global reference.
  EXPECT_EQ(g_event.view_type, JNIGlobalRefType);
  EXPECT_TRUE(g_event.view_matches);
}

jobject g_released_view = nullptr;
bool g_release_matches = false;
int g_release_calls = 0;

TEST_F(HostBridge, ReleaseHandsTheViewOn) {
  JNIEnv* e = env();
  jobject view = new_object(e, "com/tovi/ad/AdView");
  GlobalView expected(e, view);
  g_released_view = expected.ref;
  g_release_calls = 0;
  toviad::engine::g_release_hook = [](jobject v) {
    g_release_calls++;
    g_release_matches = Adapter_Get_FirstEnv()->IsSameObject(v, g_released_view) == JNI_TRUE;
  };
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_release_resource",
                   "(Ljava/lang/Object;)V", view);
  EXPECT_EQ(g_release_calls, 1);
  EXPECT_TRUE(g_release_matches);
}

TEST_F(HostBridge, StoJstringDecodesUtf8AndReplacesBadBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected_utf8;
  };
  const Case cases[] = {
      {"ASCII", "abc", "abc"},
      {"two- and three-byte sequences", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
      {"invalid byte replaced", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"truncated sequence replaced", "x\xE2\x82", "x\xEF\xBF\xBD"},
      {"length limits the bytes, no NUL needed", std::string("abcdef", 3), "abc"},
      {"empty", "", ""},
  };
  JNIEnv* e = env();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jstring s = stoJstring(e, c.bytes.data(), static_cast<int>(c.bytes.size()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(utf8_of(e, s), c.expected_utf8);
  }
  EXPECT_EQ(stoJstring(e, nullptr, 0), nullptr);
  EXPECT_EQ(stoJstring(e, "abc", -1), nullptr);
}

TEST_F(HostBridge, JstringToStringAndBack) {
  JNIEnv* e = env();
  char* heap = jstringTostring(e, jstring_of(e, "\xE4\xB8\xAD\xE6\x96\x87"));
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(std::strlen(heap), 6u);  // bytes, not characters
  EXPECT_STREQ(heap, "\xE4\xB8\xAD\xE6\x96\x87");
  ad_free(heap);
  EXPECT_EQ(jstringTostring(e, jstring_of(e, "")), nullptr);
  EXPECT_EQ(jstringTostring(e, nullptr), nullptr);

  const jchar units[] = {0x48, 0x20AC, 0xD834, 0xDD1E};
  EXPECT_EQ(utf8_of(e, ustoJstring(e, units, 4)), std::string("H\xE2\x82\xAC\xF0\x9D\x84\x9E"));
  EXPECT_EQ(utf8_of(e, ustoJstring(e, units, 0)), std::string());
  EXPECT_EQ(ustoJstring(e, nullptr, 2), nullptr);
}

TEST(HostEnvironment, AttachesAForeignThreadAndFindsAnAttachedOne) {
  JavaVM* vm = toviad_test::start_jvm();
  JNIEnv* main_env = Adapter_Get_FirstEnv();
  EXPECT_EQ(main_env, toviad_test::env());

  bool was_detached = false;
  bool got_env = false;
  bool attached_after = false;
  bool same_on_second_call = false;
  std::thread t([&] {
    JNIEnv* probe = nullptr;
    was_detached = vm->GetEnv(reinterpret_cast<void**>(&probe), JNI_VERSION_1_4) == JNI_EDETACHED;
    JNIEnv* e = Adapter_Get_FirstEnv();
    got_env = e != nullptr;
    attached_after = vm->GetEnv(reinterpret_cast<void**>(&probe), JNI_VERSION_1_4) == JNI_OK;
    same_on_second_call = Adapter_Get_FirstEnv() == e;
    vm->DetachCurrentThread();  // the library never detaches; the test cleans up
  });
  t.join();
  EXPECT_TRUE(was_detached);
  EXPECT_TRUE(got_env);
  EXPECT_TRUE(attached_after);
  EXPECT_TRUE(same_on_second_call);
}

// A thread that the library attached is detached again when it ends; left
// attached, its Java thread would live on (and on Android the runtime aborts
// when such a thread exits).
TEST(HostEnvironment, AThreadAttachedByTheLibraryIsDetachedWhenItEnds) {
  JNIEnv* main_env = toviad_test::env();
  jobject java_thread = nullptr;
  std::thread t([&] {
    JNIEnv* e = Adapter_Get_FirstEnv();
    if (e == nullptr) return;
    jclass cls = e->FindClass("java/lang/Thread");
    jobject self = e->CallStaticObjectMethod(
        cls, e->GetStaticMethodID(cls, "currentThread", "()Ljava/lang/Thread;"));
    if (!toviad_test::clear_exception(e)) java_thread = e->NewGlobalRef(self);
    e->DeleteLocalRef(self);
    e->DeleteLocalRef(cls);
  });
  t.join();
  ASSERT_NE(java_thread, nullptr);
  jclass cls = main_env->FindClass("java/lang/Thread");
  jmethodID is_alive = main_env->GetMethodID(cls, "isAlive", "()Z");
  bool alive = true;
  for (int i = 0; i < 500 && alive; ++i) {
    alive = main_env->CallBooleanMethod(java_thread, is_alive) == JNI_TRUE;
    EXPECT_FALSE(toviad_test::clear_exception(main_env));
    if (alive) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(alive) << "the ended thread is still attached";
  main_env->DeleteGlobalRef(java_thread);
  main_env->DeleteLocalRef(cls);
}

// Runs last in this program (tests run in declaration order): uninit, then
// further loads in the same process.
TEST_F(HostBridge, UninitTwiceThenASecondLoadReplacesTheBlock) {
  JNIEnv* e = env();
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_uninit", "()V");
  EXPECT_EQ(ad_get_global_mem(), nullptr);
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_uninit", "()V");
  EXPECT_EQ(ad_get_global_mem(), nullptr);
  EXPECT_EQ(ad_create_timer(10, [](int32_t, void*) {}, nullptr), 0);

  JavaVM* vm = toviad_test::start_jvm();
  // Class references that other threads may hold stay valid across loads.
  const jclass timer_class = toviad::jni::cached_class(toviad::jni::JClass::Timer);
  ASSERT_NE(timer_class, nullptr);
  ASSERT_EQ(JNI_OnLoad(vm, nullptr), 65540);
  EXPECT_EQ(toviad::jni::cached_class(toviad::jni::JClass::Timer), timer_class);
  ASSERT_NE(ad_get_global_mem(), nullptr);
  EXPECT_EQ(host_test::list_size(e, "com/tovi/ad/Ad_FileSys", "cacheChecks"), 2);
  // A timer of this block, then a third load: the block is replaced and the
  // timer's entry is gone with it.
  int32_t id = ad_create_timer(100000, [](int32_t, void*) {}, nullptr);
  ASSERT_EQ(id, 1);
  ASSERT_EQ(JNI_OnLoad(vm, nullptr), 65540);
  AdGlobalMem* after = ad_get_global_mem();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->timers[0].callback, nullptr);
  EXPECT_EQ(ad_create_timer(100000, [](int32_t, void*) {}, nullptr), 1);
  ad_delete_timer(1);
}

// Last of all: unload unbinds the natives and frees the block.
TEST_F(HostBridge, UnloadUnbindsTheNativesAndFreesTheBlock) {
  ASSERT_NE(ad_get_global_mem(), nullptr);
  ASSERT_TRUE(toviad_test::call_static_void("com/tovi/ad/Ad_Utils", "ad_utils_jnitest"));
  JNI_OnUnload(toviad_test::start_jvm(), nullptr);
  EXPECT_EQ(ad_get_global_mem(), nullptr);
  // Unbound natives throw UnsatisfiedLinkError (described and cleared).
  EXPECT_FALSE(toviad_test::call_static_void("com/tovi/ad/Ad_Utils", "ad_utils_jnitest"));
  EXPECT_FALSE(toviad_test::call_static_void("com/tovi/ad/Ad_Logic", "ad_logic_uninit"));
}

}  // namespace
