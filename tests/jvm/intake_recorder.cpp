// Test double of the ad engine's entry points for the JVM intake suite.
// Preloaded into the JVM (LD_PRELOAD), its definitions take the place of the
// ones in libtoviad-jni.so, so the shipped library's intake and event
// natives hand their arguments here; com.tovi.ad.IntakeRecorder reads them
// back. Strings are copied and then released with the library's ad_free.
#include <dlfcn.h>
#include <jni.h>
#include <stdint.h>

#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr int kArgs = 22;  // 1-based: 21 arguments of the ad request

struct Recorded {
  int calls = 0;
  std::optional<std::string> text[kArgs];
  int32_t number[kArgs] = {};
  jobject view = nullptr;  // global reference handed over by the intake
  bool view_was_global = false;
};

std::mutex g_lock;
Recorded g_request;
Recorded g_event;  // text 1..3: url, second, report urls; number[0]: kind

// The shipped library's own functions, found by bind(): System.load keeps
// the library's names out of the global scope.
using FreeFn = void (*)(void*);
using EnvFn = JNIEnv* (*)();
FreeFn g_ad_free = nullptr;
EnvFn g_get_env = nullptr;

void library_free(void* p) {
  if (p != nullptr && g_ad_free != nullptr) g_ad_free(p);
}

std::optional<std::string> take(char* heap) {
  if (heap == nullptr) return std::nullopt;
  std::string s(heap);
  library_free(heap);
  return s;
}

JNIEnv* current_env() { return g_get_env != nullptr ? g_get_env() : nullptr; }

// Keeps a view: a global reference stays as handed over; anything else is
// recorded as a new global reference of the same object.
void keep_view(Recorded& r, jobject view) {
  JNIEnv* env = current_env();
  if (view == nullptr || env == nullptr) return;
  r.view_was_global = env->GetObjectRefType(view) == JNIGlobalRefType;
  r.view = r.view_was_global ? view : env->NewGlobalRef(view);
}

void drop_view(JNIEnv* env, Recorded& r) {
  if (r.view != nullptr) env->DeleteGlobalRef(r.view);
  r = Recorded();
}

void record_event(int kind, char* url, char* second, char* reports, jobject view) {
  std::lock_guard<std::mutex> guard(g_lock);
  JNIEnv* env = current_env();
  if (env != nullptr) drop_view(env, g_event);
  g_event.calls = 1;
  g_event.number[0] = kind;
  g_event.text[1] = take(url);
  g_event.text[2] = take(second);
  g_event.text[3] = take(reports);
  keep_view(g_event, view);
}

jbyteArray bytes_of(JNIEnv* env, const std::optional<std::string>& s) {
  if (!s) return nullptr;
  jbyteArray out = env->NewByteArray(static_cast<jsize>(s->size()));
  if (out != nullptr && !s->empty()) {
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(s->size()),
                            reinterpret_cast<const jbyte*>(s->data()));
  }
  return out;
}

Recorded& which(jboolean event) { return event ? g_event : g_request; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t AD_HTTP_GET_AD_REQ(
    char* a1, char* a2, char* a3, char* a4, int32_t a5, int32_t a6, char* a7, char* a8, char* a9,
    char* a10, char* a11, char* a12, char* a13, int32_t a14, int32_t a15, int32_t a16,
    int32_t a17, int32_t a18, char* a19, char* a20, jobject a21) {
  std::lock_guard<std::mutex> guard(g_lock);
  JNIEnv* env = current_env();
  if (env != nullptr) drop_view(env, g_request);
  Recorded& r = g_request;
  r.calls = 1;
  char* texts[kArgs] = {nullptr, a1, a2, a3, a4, nullptr, nullptr, a7, a8, a9, a10, a11,
                        a12, a13, nullptr, nullptr, nullptr, nullptr, nullptr, a19, a20, nullptr};
  for (int i = 1; i < kArgs; ++i) r.text[i] = take(texts[i]);
  r.number[5] = a5;
  r.number[6] = a6;
  r.number[14] = a14;
  r.number[15] = a15;
  r.number[16] = a16;
  r.number[17] = a17;
  r.number[18] = a18;
  keep_view(r, a21);
  return 0;
}

__attribute__((visibility("default"))) void AD_Display_start_event(char* url, char* reports,
                                                                    jobject view) {
  record_event(1, url, nullptr, reports, view);
}

__attribute__((visibility("default"))) void AD_ClickUrl_event(char* url, char* reports,
                                                               jobject view) {
  record_event(2, url, nullptr, reports, view);
}

__attribute__((visibility("default"))) void AD_Display_end_event(char* url, char* second,
                                                                  char* reports, jobject view) {
  record_event(3, url, second, reports, view);
}

JNIEXPORT jboolean JNICALL Java_com_tovi_ad_IntakeRecorder_bind(JNIEnv* env, jclass,
                                                                jstring lib_path) {
  const char* path = env->GetStringUTFChars(lib_path, nullptr);
  if (path == nullptr) return JNI_FALSE;
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  env->ReleaseStringUTFChars(lib_path, path);
  if (handle == nullptr) return JNI_FALSE;
  std::lock_guard<std::mutex> guard(g_lock);
  g_ad_free = reinterpret_cast<FreeFn>(dlsym(handle, "ad_free"));
  g_get_env = reinterpret_cast<EnvFn>(dlsym(handle, "Adapter_Get_FirstEnv"));
  return g_ad_free != nullptr && g_get_env != nullptr ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_IntakeRecorder_calls(JNIEnv*, jclass, jboolean event) {
  std::lock_guard<std::mutex> guard(g_lock);
  return which(event).calls;
}

JNIEXPORT jbyteArray JNICALL Java_com_tovi_ad_IntakeRecorder_text0(JNIEnv* env, jclass,
                                                                  jboolean event, jint arg) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (arg < 0 || arg >= kArgs) return nullptr;
  return bytes_of(env, which(event).text[arg]);
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_IntakeRecorder_number(JNIEnv*, jclass, jboolean event,
                                                              jint arg) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (arg < 0 || arg >= kArgs) return 0;
  return which(event).number[arg];
}

JNIEXPORT jobject JNICALL Java_com_tovi_ad_IntakeRecorder_view(JNIEnv* env, jclass,
                                                               jboolean event) {
  std::lock_guard<std::mutex> guard(g_lock);
  jobject v = which(event).view;
  return v != nullptr ? env->NewLocalRef(v) : nullptr;
}

JNIEXPORT jboolean JNICALL Java_com_tovi_ad_IntakeRecorder_viewWasGlobal(JNIEnv*, jclass,
                                                                         jboolean event) {
  std::lock_guard<std::mutex> guard(g_lock);
  return which(event).view_was_global ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_tovi_ad_IntakeRecorder_reset(JNIEnv* env, jclass) {
  std::lock_guard<std::mutex> guard(g_lock);
  drop_view(env, g_request);
  drop_view(env, g_event);
}

}  // extern "C"
