// A native test build with its own AD_HTTP_GET_AD_REQ: the double below
// (__wrap_AD_HTTP_GET_AD_REQ, see toviad_replace_functions) takes the place
// of the library's, and the request intake, driven through the Java native,
// hands it all 21 arguments (embedded JVM, -Xcheck:jni).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ad_engine.h"
#include "ad_util.h"
#include "embedded_jvm.h"
#include "host_bridge.h"
#include "jvm_test_env.h"

namespace {

// Filled by the double and read by the test once the native call has returned. An argument uses
// the slot of its own position in one of the two arrays, so index 0 stays empty and the size has
// to be 22 for argument 21 to fit the scheme.
struct Recorded {
  int calls = 0;
  std::optional<std::string> text[22];  // 1-based argument positions
  int32_t number[22] = {};
  bool view_global = false;
};
Recorded g_rec;

// Takes over a string argument: the text is copied before ad_free releases the buffer, so the
// pointer must not be used afterwards. Null becomes nullopt, which keeps a null argument distinct
// from an empty string.
std::optional<std::string> take(char* s) {
  if (s == nullptr) return std::nullopt;
  std::string out(s);
  ad_free(s);
  return out;
}

}  // namespace

// C linkage keeps the symbol name unmangled, so that it matches the plain name the linkage relies
// on. The double owns what it is handed: it frees the strings through take and deletes the view
// reference itself.
extern "C" int32_t __wrap_AD_HTTP_GET_AD_REQ(char* a1, char* a2, char* a3, char* a4, int32_t a5,
                                      int32_t a6, char* a7, char* a8, char* a9, char* a10,
                                      char* a11, char* a12, char* a13, int32_t a14, int32_t a15,
                                      int32_t a16, int32_t a17, int32_t a18, char* a19, char* a20,
                                      jobject a21) {
  g_rec.calls++;
  // The two arrays run in parallel and skip the int positions: texts[4] is a7 and text_pos[4] is
  // 7, so it lands in text[7]. The 13 strings, 7 ints and the view add up to 21.
  char* texts[] = {a1, a2, a3, a4, a7, a8, a9, a10, a11, a12, a13, a19, a20};
  const int text_pos[] = {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 19, 20};
  for (int i = 0; i < 13; ++i) g_rec.text[text_pos[i]] = take(texts[i]);
  const int32_t numbers[] = {a5, a6, a14, a15, a16, a17, a18};
  const int number_pos[] = {5, 6, 14, 15, 16, 17, 18};
  for (int i = 0; i < 7; ++i) g_rec.number[number_pos[i]] = numbers[i];
  if (a21 != nullptr) {
    JNIEnv* e = Adapter_Get_FirstEnv();
    // The kind of reference has to be asked for before the deletion, because afterwards the handle
    // is no longer valid.
    g_rec.view_global = e->GetObjectRefType(a21) == JNIGlobalRefType;
    e->DeleteGlobalRef(a21);
  }
  return 0;
}

namespace {

TEST(IntakeDouble, TheLinkedDoubleReceivesAll21ArgumentsInOrder) {
  struct Field {
    const char* name;
    int arg;
    const char* text;  // null for an int field
  };
  // Rows pair a Java field with its argument position, and the two orders differ: strToviCode is
  // argument 2 while strToviUrl is argument 1. The row for argument 19 holds bytes above 0x7F, to
  // show that multi-byte text arrives unchanged.
  const Field fields[] = {
      {"strToviCode", 2, "pub"},     {"strToviUrl", 1, ""},        {"strAdlCode", 3, "adl"},
      {"strVersion", 4, "1.0"},      {"strUseId", 7, "u"},         {"strPhoneNumber", 8, "138"},
      {"strPhoneImei", 9, "imei"},   {"strPhoneImsi", 10, "imsi"}, {"strResponeFormat", 11, "xml"},
      {"strLocationLongitude", 12, "120.1"}, {"strLocationLatitude", 13, "30.2"},
      {"intWidth", 5, nullptr},      {"intHeight", 6, nullptr},    {"intTestMode", 14, nullptr},
      {"intNetMode", 15, nullptr},   {"intAdType", 16, nullptr},   {"intIsCache", 17, nullptr},
      {"intTimeOut", 18, nullptr},   {"strContentProvider", 19, "\xE5\xB9\xBF\xE5\x91\x8A"},
      {"strPlayPoint", 20, "p"},
  };
  JNIEnv* e = toviad_test::env();
  jobject data = host_test::new_object(e, "com/tovi/ad/ToviAdRequestData");
  jclass cls = e->GetObjectClass(data);
  for (const Field& f : fields) {
    if (f.text != nullptr) {
      e->SetObjectField(data, e->GetFieldID(cls, f.name, "Ljava/lang/String;"),
                        host_test::jstring_of(e, f.text));
    } else {
      // Each int gets a value of its own, such as 105 for intWidth and 118 for intTimeOut, so two
      // swapped arguments show up and none can pass as the initial 0.
      e->SetIntField(data, e->GetFieldID(cls, f.name, "I"), 100 + f.arg);
    }
  }
  jobject view = host_test::new_object(e, "com/tovi/ad/AdView");
  host_test::call_static_void(e, "com/tovi/ad/Ad_Logic", "ad_logic_req_interface",
                              "(Ljava/lang/Object;Ljava/lang/Object;)V", data, view);
  // Checked without any wait, so the double must have run before the native returned. A count
  // other than 1 ends the test here, since the recorded values would then mean nothing.
  ASSERT_EQ(g_rec.calls, 1);
  for (const Field& f : fields) {
    if (f.text == nullptr) {
      EXPECT_EQ(g_rec.number[f.arg], 100 + f.arg) << f.name;
    } else if (f.text[0] == '\0') {
      EXPECT_EQ(g_rec.text[f.arg], std::nullopt) << f.name << ": empty arrives as null";
    } else {
      EXPECT_EQ(g_rec.text[f.arg], std::string(f.text)) << f.name;
    }
  }
  EXPECT_TRUE(g_rec.view_global);
  e->DeleteLocalRef(view);
  e->DeleteLocalRef(cls);
  e->DeleteLocalRef(data);
}

}  // namespace
