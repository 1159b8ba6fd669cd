// Thread environments: the recorded virtual machine, Adapter_Get_FirstEnv,
// and the detaching of threads the library attached.
#include "jni/jni_env.h"

#include <pthread.h>

#include <atomic>

#include "host_bridge.h"
#include "util/lock_table.h"

using toviad::util::MutexLock;

toviad::util::Mutex toviad::locks::attached_threads;

namespace {

// The virtual machine that loaded the library; written first thing at load.
std::atomic<JavaVM*> g_JavaVM{nullptr};

// Threads that Adapter_Get_FirstEnv attached stay attached for the rest of
// their life and are detached as they end, by the destructor of this key:
// a thread that ends attached would stay alive in the virtual machine, and
// Android's runtime aborts the process when one exits.
// The key is deleted at unload (its destructor would not survive the
// library) and made again at the next attach.
pthread_key_t g_attached_key GUARDED_BY(toviad::locks::attached_threads);
bool g_attached_key_ok GUARDED_BY(toviad::locks::attached_threads) = false;

void detach_ended_thread(void* value) {
  auto* vm = static_cast<JavaVM*>(value);
  JNIEnv* env = nullptr;
  if (vm != nullptr && vm->GetEnv(reinterpret_cast<void**>(&env), AD_JNI_VERSION) == JNI_OK) {
    vm->DetachCurrentThread();
  }
}

void remember_attached_thread(JavaVM* vm) EXCLUDES(toviad::locks::attached_threads) {
  MutexLock guard(toviad::locks::attached_threads);
  if (!g_attached_key_ok) {
    g_attached_key_ok = pthread_key_create(&g_attached_key, &detach_ended_thread) == 0;
  }
  if (g_attached_key_ok) pthread_setspecific(g_attached_key, vm);
}

}  // namespace

namespace toviad {
namespace jni {

void set_java_vm(JavaVM* vm) { g_JavaVM.store(vm); }

void forget_attached_threads() {
  MutexLock guard(toviad::locks::attached_threads);
  if (g_attached_key_ok) pthread_key_delete(g_attached_key);
  g_attached_key_ok = false;
}

}  // namespace jni
}  // namespace toviad

extern "C" {

JNIEnv* Adapter_Get_FirstEnv(void) {
  JavaVM* vm = g_JavaVM.load();
  if (vm == nullptr) return nullptr;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), AD_JNI_VERSION) >= 0 && env != nullptr) {
    return env;
  }
  env = nullptr;
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) < 0) return nullptr;
  remember_attached_thread(vm);
  return env;
}

}  // extern "C"
