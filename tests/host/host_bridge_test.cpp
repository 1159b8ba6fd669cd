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
#include "engine_double.h"
#include "jni/jni_support.h"
#include "host_bridge.h"
#include "jvm_test_env.h"

using host_test::call_static_void;
using host_test::jstring_of;
using host_test::new_object;
using host_test::utf8_of;

namespace {

JNIEnv* env() { return toviad_test::env(); }

using engine_double::Call;
using engine_double::Entry;

std::vector<Call> requests() { return engine_double::calls(Entry::AdRequest); }

// The one call of an event entry point.
std::optional<Call> only_event(Entry which) {
  // Callers assert on the result before dereferencing it: with no call or several, the failure is
  // recorded here and nullopt comes back.
  std::vector<Call> c = engine_double::calls(which);
  if (c.size() != 1) {
    ADD_FAILURE() << c.size() << " calls instead of one";
    return std::nullopt;
  }
  return c.front();
}

// A global reference for comparisons made inside nested native calls.
struct GlobalView {
  // The JNIEnv is kept for the destructor and belongs to one thread, so the object has to be
  // destroyed on the thread that created it.
  GlobalView(JNIEnv* e, jobject obj) : env(e), ref(e->NewGlobalRef(obj)) {}
  ~GlobalView() { env->DeleteGlobalRef(ref); }
  JNIEnv* env;
  jobject ref;
};

// Runs each test inside its own local reference frame, so the test bodies may leave local
// references behind, and begins and ends with an empty call record.
class HostBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_double::reset();
    frame_ok_ = env()->PushLocalFrame(64) == JNI_OK;
    ASSERT_TRUE(frame_ok_);
  }
  void TearDown() override {
    engine_double::reset();
    // The test framework runs TearDown even when SetUp failed, so the frame is popped only if it
    // was really pushed. Popping is allowed with an exception pending, which is why the exception
    // check can follow it.
    if (frame_ok_) env()->PopLocalFrame(nullptr);
    EXPECT_FALSE(toviad_test::clear_exception(env())) << "a Java exception was left pending";
  }
  bool frame_ok_ = false;
};

void set_text(JNIEnv* e, jobject obj, const char* field, const std::string& value) {
  jclass cls = e->GetObjectClass(obj);
  jfieldID id = e->GetFieldID(cls, field, "Ljava/lang/String;");
  // Stops before SetObjectField would be handed a null field id; the NoSuchFieldError that
  // GetFieldID raised then stays pending for TearDown to report.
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
// Together with the text fields these fill positions 1 to 20 without a gap; position 21 is the
// view.
const std::vector<std::pair<const char*, int>> kIntFields = {
    {"intWidth", 5},   {"intHeight", 6},  {"intTestMode", 14}, {"intNetMode", 15},
    {"intAdType", 16}, {"intIsCache", 17}, {"intTimeOut", 18}};

void request(JNIEnv* e, jobject data, jobject view) {
  // Goes through the Java declaration of the native instead of calling the C++ function, so the
  // registration and the signature are exercised too.
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_req_interface",
                   "(Ljava/lang/Object;Ljava/lang/Object;)V", data, view);
}

TEST_F(HostBridge, LoadSucceededAndCheckedTheCacheRootOnce) {
  EXPECT_EQ(toviad_test::on_load_result(), 65540);
  ASSERT_EQ(host_test::list_size(env(), "com/tovi/ad/Ad_FileSys", "cacheChecks"), 1);
  std::string root = std::getenv("TOVIAD_CACHE_ROOT");
  // The variable is expected to end in '/', while the library hands the root to Java without it.
  root.pop_back();  // one trailing '/' is dropped
  EXPECT_EQ(host_test::list_item(env(), "com/tovi/ad/Ad_FileSys", "cacheChecks", 0), root);
  EXPECT_NE(ad_get_global_mem(), nullptr);
}

TEST_F(HostBridge, NativesOfBothClassesAreBound) {
  call_static_void(env(), "com/tovi/ad/Ad_Utils", "ad_utils_jnitest", "()V");
  // No timer with id 51 was created here, so the handler has to return without a callback to run
  // and without leaving an exception.
  call_static_void(env(), "com/tovi/ad/Ad_Utils", "ad_utils_timer_handler", "(I)V", 51);
  call_static_void(env(), "com/tovi/ad/Ad_Logic", "ad_logic_release_resource",
                   "(Ljava/lang/Object;)V", nullptr);
}

TEST_F(HostBridge, EveryFieldReachesItsArgumentPosition) {
  JNIEnv* e = env();
  jobject data = new_object(e, "com/tovi/ad/ToviAdRequestData");
  // Each field gets a value naming its own position, strUseId "arg7" and intWidth 1005 for
  // example, so two swapped arguments of the same type cannot go unnoticed.
  for (const auto& f : kTextFields) set_text(e, data, f.first, "arg" + std::to_string(f.second));
  for (const auto& f : kIntFields) set_int(e, data, f.first, 1000 + f.second);
  jobject view = new_object(e, "com/tovi/ad/AdView");
  GlobalView expected(e, view);  // compared inside the native call
  // Must be set before the request, because the double compares the view during the call and then
  // deletes the reference it was given.
  engine_double::expect_view(expected.ref);
  request(e, data, view);

  std::vector<Call> r = requests();
  ASSERT_EQ(r.size(), 1u);
  for (const auto& f : kTextFields) {
    EXPECT_EQ(r[0].text[f.second], "arg" + std::to_string(f.second)) << f.first;
  }
  for (const auto& f : kIntFields) EXPECT_EQ(r[0].number[f.second], 1000 + f.second) << f.first;
  EXPECT_FALSE(r[0].view_null);
  EXPECT_EQ(r[0].view_type, JNIGlobalRefType);
  EXPECT_TRUE(r[0].view_matches);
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
    // Each case starts from an empty record, so the count of one below refers to this case alone.
    engine_double::reset();
    jobject data = new_object(e, "com/tovi/ad/ToviAdRequestData");
    if (c.value) {
      // Every text field gets the same value, which checks the conversion at all 13 positions and
      // not just at one.
      for (const auto& f : kTextFields) set_text(e, data, f.first, *c.value);
    }
    request(e, data, nullptr);
    std::vector<Call> r = requests();
    ASSERT_EQ(r.size(), 1u);
    for (const auto& f : kTextFields) EXPECT_EQ(r[0].text[f.second], c.expected) << f.first;
    EXPECT_TRUE(r[0].view_null);
    e->DeleteLocalRef(data);
  }
}

TEST_F(HostBridge, NullOrForeignRequestDataStartsNothing) {
  jobject view = new_object(env(), "com/tovi/ad/AdView");
  // The view is valid here, so the missing data object alone has to stop the request.
  request(env(), nullptr, view);
  EXPECT_TRUE(requests().empty());
  // An object of another class has none of the fields to read.
  request(env(), view, view);
  // A string whose text is a field name still has no such field. The failed lookups must also
  // leave no exception pending, which TearDown checks.
  request(env(), jstring_of(env(), "strToviCode"), nullptr);
  EXPECT_TRUE(requests().empty());
}

TEST_F(HostBridge, EventsConvertTheirStringsAndHandTheView) {
  JNIEnv* e = env();
  jobject view = new_object(e, "com/tovi/ad/AdView");
  GlobalView expected(e, view);
  // Serves all the events below. No reset is needed between them, since only_event picks the
  // records by entry point.
  engine_double::expect_view(expected.ref);
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_display_start",
                   "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V",
                   jstring_of(e, "http://t/s?\xC3\xA9"), jstring_of(e, ""), view);
  std::optional<Call> start = only_event(Entry::DisplayStart);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->text[1], std::string("http://t/s?\xC3\xA9"));
  // The empty report text arrives as null, just as empty request fields do.
  EXPECT_EQ(start->text[3], std::nullopt);
  EXPECT_TRUE(start->view_matches);

  // A null string and a null view are accepted: the event is still delivered, with nullopt for the
  // URL.
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_display_click",
                   "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V", nullptr,
                   jstring_of(e, "r1|r2"), nullptr);
  std::optional<Call> click = only_event(Entry::Click);
  ASSERT_TRUE(click);
  EXPECT_EQ(click->text[1], std::nullopt);
  EXPECT_EQ(click->text[3], std::string("r1|r2"));
  EXPECT_TRUE(click->view_null);

  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_display_end",
                   "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V",
                   jstring_of(e, "http://t/e"), jstring_of(e, "15"), jstring_of(e, "r"), view);
  std::optional<Call> end = only_event(Entry::DisplayEnd);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->text[1], std::string("http://t/e"));
  EXPECT_EQ(end->text[2], std::string("15"));
  EXPECT_EQ(end->text[3], std::string("r"));
  // Used after the native returned: it must be a global reference.
  EXPECT_EQ(end->view_type, JNIGlobalRefType);
  EXPECT_TRUE(end->view_matches);
}

TEST_F(HostBridge, ReleaseHandsTheViewOn) {
  JNIEnv* e = env();
  jobject view = new_object(e, "com/tovi/ad/AdView");
  GlobalView expected(e, view);
  engine_double::expect_view(expected.ref);
  // The double does not delete the view on this path, so the test checks its identity and says
  // nothing about who owns the reference.
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_release_resource",
                   "(Ljava/lang/Object;)V", view);
  std::optional<Call> release = only_event(Entry::Release);
  ASSERT_TRUE(release);
  EXPECT_TRUE(release->view_matches);
}

// True once nothing but weak references hold the object: the collector,
// asked a few times, has cleared weak.
bool collected(JNIEnv* e, jobject weak) {
  jclass system = e->FindClass("java/lang/System");
  jmethodID gc = e->GetStaticMethodID(system, "gc", "()V");
  bool gone = host_test::eventually(
      [&] {
        // System.gc is only a request to the collector, so it is repeated on each poll until the
        // object is gone or the limit is reached.
        e->CallStaticVoidMethod(system, gc);
        // Comparing a weak global reference with null gives true once its object has been
        // collected.
        return !toviad_test::clear_exception(e) && e->IsSameObject(weak, nullptr) == JNI_TRUE;
      },
      10000);
  e->DeleteLocalRef(system);
  return gone;
}

// The exported result deliveries call the view and end the life of the
// global reference they are handed: the view is collectable afterwards, and
// a second deletion would be a CheckJNI fatal error.
TEST_F(HostBridge, ResultDeliveriesCallTheViewAndEndItsGlobalReference) {
  JNIEnv* e = env();
  for (bool with_ad : {true, false}) {
    SCOPED_TRACE(with_ad ? "AD_Response_Ui" : "AD_Response_Ui_error");
    // An inner frame of its own lets the local references to the view be dropped before the
    // collection check; the fixture's frame would keep them until TearDown.
    ASSERT_EQ(e->PushLocalFrame(16), JNI_OK);
    jobject view = new_object(e, "com/tovi/ad/AdView");
    // Outlives the inner frame and does not keep the view alive, so it can show later whether
    // anything else still does.
    jobject weak = e->NewWeakGlobalRef(view);
    jobject global = e->NewGlobalRef(view);
    if (with_ad) {
      // Starts out zeroed, so the fields not set here are null or 0. The record remains the test's
      // after the delivery, and AD_xml_free_data ends it.
      auto* record = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
      record->category = 7;
      AD_Response_Ui(record, 0, 1, global);
      AD_xml_free_data(record);
    } else {
      AD_Response_Ui_error(global, -100);
    }
    jclass cls = e->GetObjectClass(view);
    // Read through the local reference, as the global one has already been handed over and must
    // not be used again.
    jint count = e->CallIntMethod(view, e->GetMethodID(cls, "deliveryCount", "()I"));
    EXPECT_FALSE(toviad_test::clear_exception(e));
    EXPECT_EQ(count, 1) << "one ToviAd_ADIF_DisplayStart";
    // Drops the last references this test holds to the view. If it is still not collected, the
    // delivery kept the global one.
    e->PopLocalFrame(nullptr);
    EXPECT_TRUE(collected(e, weak)) << "the view's global reference was not deleted";
    e->DeleteWeakGlobalRef(weak);
  }
}

TEST_F(HostBridge, StoJstringDecodesUtf8AndReplacesBadBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected_utf8;
  };
  // The bytes EF BF BD in the expected texts are U+FFFD, the replacement character. The cut-off
  // pair E2 82 turns into one of them, not one per byte.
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
    // The length is passed as a byte count, so a character of several bytes counts more than once:
    // the second case passes 5 for two characters.
    jstring s = stoJstring(e, c.bytes.data(), static_cast<int>(c.bytes.size()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(utf8_of(e, s), c.expected_utf8);
  }
  // A null pointer or a negative length gives null, whereas the empty case above gives a real,
  // empty Java string.
  EXPECT_EQ(stoJstring(e, nullptr, 0), nullptr);
  EXPECT_EQ(stoJstring(e, "abc", -1), nullptr);
}

TEST_F(HostBridge, JstringToStringAndBack) {
  JNIEnv* e = env();
  char* heap = jstringTostring(e, jstring_of(e, "\xE4\xB8\xAD\xE6\x96\x87"));
  ASSERT_NE(heap, nullptr);
  // Two characters of three bytes each make six.
  EXPECT_EQ(std::strlen(heap), 6u);  // bytes, not characters
  EXPECT_STREQ(heap, "\xE4\xB8\xAD\xE6\x96\x87");
  ad_free(heap);
  // Empty and null strings both come back as null, so a caller cannot tell them apart and has
  // nothing to free in either case.
  EXPECT_EQ(jstringTostring(e, jstring_of(e, "")), nullptr);
  EXPECT_EQ(jstringTostring(e, nullptr), nullptr);

  // D834 DD1E is a surrogate pair: 0x10000 + 0x34 * 0x400 + 0x11E = 0x1D11E, which UTF-8 writes as
  // the four bytes F0 9D 84 9E. Four units thus become three characters.
  const jchar units[] = {0x48, 0x20AC, 0xD834, 0xDD1E};
  EXPECT_EQ(utf8_of(e, ustoJstring(e, units, 4)), std::string("H\xE2\x82\xAC\xF0\x9D\x84\x9E"));
  // A count of 0 gives an empty string; null units give null even with a count above 0.
  EXPECT_EQ(utf8_of(e, ustoJstring(e, units, 0)), std::string());
  EXPECT_EQ(ustoJstring(e, nullptr, 2), nullptr);
}

TEST(HostEnvironment, AttachesAForeignThreadAndFindsAnAttachedOne) {
  JavaVM* vm = toviad_test::start_jvm();
  JNIEnv* main_env = Adapter_Get_FirstEnv();
  // This thread is already attached, so the library must find its existing environment.
  EXPECT_EQ(main_env, toviad_test::env());

  bool was_detached = false;
  bool got_env = false;
  bool attached_after = false;
  bool same_on_second_call = false;
  // The thread writes plain bools and the checks come after join, which makes its writes visible
  // here without a lock.
  std::thread t([&] {
    JNIEnv* probe = nullptr;
    // GetEnv does not attach the thread, so asking first leaves the state that
    // Adapter_Get_FirstEnv has to deal with unchanged.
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
    // Leaves java_thread null, which the assertion after the join reports.
    if (e == nullptr) return;
    jclass cls = e->FindClass("java/lang/Thread");
    jobject self = e->CallStaticObjectMethod(
        cls, e->GetStaticMethodID(cls, "currentThread", "()Ljava/lang/Thread;"));
    // Has to be a global reference: a local one is valid only on the thread that made it and ends
    // when that thread is detached.
    if (!toviad_test::clear_exception(e)) java_thread = e->NewGlobalRef(self);
    e->DeleteLocalRef(self);
    e->DeleteLocalRef(cls);
  });
  t.join();
  ASSERT_NE(java_thread, nullptr);
  jclass cls = main_env->FindClass("java/lang/Thread");
  jmethodID is_alive = main_env->GetMethodID(cls, "isAlive", "()Z");
  bool alive = true;
  // Polls instead of looking once, with at most 500 pauses of 2 ms, so about a second passes
  // before the thread counts as still attached.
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
  // The second call finds no block and has to leave the pointer null without failing.
  call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_uninit", "()V");
  EXPECT_EQ(ad_get_global_mem(), nullptr);
  // With no block there is no table to hold a timer, and the result is 0, the same as for a full
  // table.
  EXPECT_EQ(ad_create_timer(10, [](int32_t, void*) {}, nullptr), 0);

  JavaVM* vm = toviad_test::start_jvm();
  // Class references that other threads may hold stay valid across loads.
  const jclass timer_class = toviad::jni::cached_class(toviad::jni::JClass::Timer);
  ASSERT_NE(timer_class, nullptr);
  // Called directly, since the VM runs JNI_OnLoad just once when it loads a library itself.
  ASSERT_EQ(JNI_OnLoad(vm, nullptr), 65540);
  EXPECT_EQ(toviad::jni::cached_class(toviad::jni::JClass::Timer), timer_class);
  ASSERT_NE(ad_get_global_mem(), nullptr);
  // One check comes from the load at program start and one from the load above, so this line has
  // to stay ahead of the third load.
  EXPECT_EQ(host_test::list_size(e, "com/tovi/ad/Ad_FileSys", "cacheChecks"), 2);
  // A timer of this block, then a third load: the block is replaced and the
  // timer's entry is gone with it.
  int32_t id = ad_create_timer(100000, [](int32_t, void*) {}, nullptr);
  ASSERT_EQ(id, 1);
  // Unlike the load before it, this one runs while a block with a timer in use is still in place.
  ASSERT_EQ(JNI_OnLoad(vm, nullptr), 65540);
  AdGlobalMem* after = ad_get_global_mem();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->timers[0].callback, nullptr);
  // Id 1 is handed out again because the new table is empty. Deleting the timer leaves a loaded
  // block without timers for the test below.
  EXPECT_EQ(ad_create_timer(100000, [](int32_t, void*) {}, nullptr), 1);
  ad_delete_timer(1);
}

// Last of all: unload unbinds the natives and frees the block.
TEST_F(HostBridge, UnloadUnbindsTheNativesAndFreesTheBlock) {
  ASSERT_NE(ad_get_global_mem(), nullptr);
  // Shows that the native can be called before the unload, so the failure afterwards cannot come
  // from a wrong class or method name.
  ASSERT_TRUE(toviad_test::call_static_void("com/tovi/ad/Ad_Utils", "ad_utils_jnitest"));
  // From here on the natives cannot be called, so a test that needs them has to be declared above
  // this one.
  JNI_OnUnload(toviad_test::start_jvm(), nullptr);
  EXPECT_EQ(ad_get_global_mem(), nullptr);
  // Unbound natives throw UnsatisfiedLinkError (described and cleared).
  EXPECT_FALSE(toviad_test::call_static_void("com/tovi/ad/Ad_Utils", "ad_utils_jnitest"));
  // One native of each class is tried, because the two classes are registered separately and both
  // have to be unbound.
  EXPECT_FALSE(toviad_test::call_static_void("com/tovi/ad/Ad_Logic", "ad_logic_uninit"));
}

}  // namespace
