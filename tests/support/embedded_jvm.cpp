/*
 * Runs one Java VM inside the test process and gives the tests JNI access to it. start_jvm comes
 * first: until then env returns null and call_static_void returns false. The VM pointer and the
 * JNI_OnLoad result are shared by the process and set at the first start, so options passed later
 * have no effect.
 */
#include "embedded_jvm.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace toviad_test {
namespace {
JavaVM* g_vm = nullptr;
jint g_on_load = 0;
std::mutex g_start_lock;
}  // namespace

JavaVM* start_jvm(const JvmOptions& options) {
  std::lock_guard<std::mutex> guard(g_start_lock);
  if (g_vm != nullptr) return g_vm;

  std::vector<std::string> texts;
  texts.push_back("-Djava.class.path=" + options.class_path);
  texts.push_back("-Xcheck:jni");
  texts.push_back("-Xss1m");
  for (const auto& o : options.extra) texts.push_back(o);
  // The options point into the strings of texts, so texts must be complete by here: another
  // push_back could move them.
  std::vector<JavaVMOption> opts(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    opts[i].optionString = const_cast<char*>(texts[i].c_str());
    opts[i].extraInfo = nullptr;
  }
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(opts.size());
  args.options = opts.data();
  // An option the VM does not know makes the start fail instead of being skipped.
  args.ignoreUnrecognized = JNI_FALSE;

  JNIEnv* e = nullptr;
  if (JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&e), &args) != JNI_OK) {
    std::fprintf(stderr, "embedded_jvm: JNI_CreateJavaVM failed\n");
    std::abort();
  }
  if (options.run_on_load) g_on_load = JNI_OnLoad(g_vm, nullptr);
  return g_vm;
}

jint on_load_result() { return g_on_load; }

JNIEnv* env() {
  JNIEnv* e = nullptr;
  if (g_vm == nullptr) return nullptr;
  if (g_vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_4) == JNI_OK) return e;
  // A thread attached here stays attached; its caller must detach it before it ends.
  if (g_vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) == JNI_OK) return e;
  return nullptr;
}

bool clear_exception(JNIEnv* e) {
  if (e == nullptr || !e->ExceptionCheck()) return false;
  // Describe comes before clear, as it prints the pending exception.
  e->ExceptionDescribe();
  e->ExceptionClear();
  return true;
}

bool call_static_void(const char* class_name, const char* method, const char* sig) {
  JNIEnv* e = env();
  if (e == nullptr) return false;
  jclass cls = e->FindClass(class_name);
  if (cls == nullptr) {
    clear_exception(e);
    return false;
  }
  jmethodID mid = e->GetStaticMethodID(cls, method, sig);
  if (mid == nullptr) {
    clear_exception(e);
    e->DeleteLocalRef(cls);
    return false;
  }
  e->CallStaticVoidMethod(cls, mid);
  bool threw = clear_exception(e);
  e->DeleteLocalRef(cls);
  return !threw;
}

}  // namespace toviad_test
