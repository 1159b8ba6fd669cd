// Test driver for the JVM suite: reaches the native services of the
// libtoviad-jni.so that the JVM has already loaded (System.load), by dlopen
// with RTLD_NOLOAD and dlsym, and offers them to com.tovi.ad.TestDriver.
// It links nothing of the library itself, so what runs is the shipped .so.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <jni.h>
#include <stdint.h>

#include <cstdio>
#include <string>

namespace {

using CreateTimerFn = int32_t (*)(int32_t, void (*)(int32_t, void*), void*);
using DeleteTimerFn = void (*)(int32_t);
using GetPtrFn = void* (*)();
using OnLoadFn = jint (*)(JavaVM*, void*);
using GetEnvFn = JNIEnv* (*)();
using PathFn = int (*)(const char*);
using RenameFn = int (*)(const char*, const char*);
using IntFn = int32_t (*)();
using DriveFn = const char* (*)();
using UiErrorFn = void (*)(jobject, int32_t);
using FindViewFn = int32_t (*)(jobject);

// Entry points of the loaded library, filled in by bind(). The natives below call them without a
// check, so Java must have had true from bind() before using any of them.
struct Library {
  CreateTimerFn create_timer = nullptr;
  DeleteTimerFn delete_timer = nullptr;
  GetPtrFn get_global_mem = nullptr;
  OnLoadFn on_load = nullptr;
  GetEnvFn get_env = nullptr;
  PathFn is_file_exist = nullptr;
  PathFn create_dir = nullptr;
  PathFn delete_file = nullptr;
  PathFn delete_dir = nullptr;
  RenameFn rename_file = nullptr;
  IntFn on_wifi = nullptr;
  DriveFn sys_drive = nullptr;
  UiErrorFn ui_error = nullptr;
  FindViewFn used_release_view = nullptr;
};
Library g_lib;
// A global reference, because ticks arrive after bind() has returned, when its local class
// reference is no longer valid.
jclass g_driver_class = nullptr;
jmethodID g_on_tick = nullptr;
JavaVM* g_vm = nullptr;

// Looks up one exported symbol. False for a missing one, which ends the chain of lookups in
// bind(). The cast is unchecked, so the type of the field must match the library's signature.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(handle, name));
  return *out != nullptr;
}

// Tick of a driver timer: tells the Java side, through the environment
// that the library gives this (Java timer) thread.
void on_tick(int32_t timer_id, void* /*user_data*/) {
  // Ticks can come on a thread other than the one that called bind(), and a JNIEnv belongs to one
  // thread, so it is asked for on each tick.
  JNIEnv* env = g_lib.get_env();
  if (env == nullptr) return;
  env->CallStaticVoidMethod(g_driver_class, g_on_tick, static_cast<jint>(timer_id));
  // An exception from onTick is dropped here; left pending, it would disturb the JNI calls the
  // library makes once this callback returns.
  if (env->ExceptionCheck()) env->ExceptionClear();
}

// A NUL-terminated copy of a Java byte array (null stays null).
struct Bytes {
  // Takes the bytes as they are, so a test can pass paths that are not valid text. A null array
  // gives a null pointer, an empty one gives "", and a zero byte inside ends the path early for C
  // functions.
  Bytes(JNIEnv* env, jbyteArray array) {
    if (array == nullptr) return;
    present = true;
    text.resize(static_cast<size_t>(env->GetArrayLength(array)));
    if (!text.empty()) {
      env->GetByteArrayRegion(array, 0, static_cast<jsize>(text.size()),
                              reinterpret_cast<jbyte*>(&text[0]));
    }
  }
  const char* get() const { return present ? text.c_str() : nullptr; }
  // Tells a null array from an empty one; text is empty in both cases.
  bool present = false;
  std::string text;
};

}  // namespace

extern "C" {

// Must succeed before the other library calls. False if the library is not loaded yet, a symbol is
// missing, or the Java class has no onTick(int).
JNIEXPORT jboolean JNICALL Java_com_tovi_ad_TestDriver_bind(JNIEnv* env, jclass cls,
                                                            jstring lib_path) {
  const char* path = env->GetStringUTFChars(lib_path, nullptr);
  if (path == nullptr) return JNI_FALSE;
  // RTLD_NOLOAD returns a handle only if this library is already in the process, so the test
  // cannot bring in a second copy with its own state. The handle stays open, which keeps the
  // resolved addresses valid.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  env->ReleaseStringUTFChars(lib_path, path);
  if (handle == nullptr) return JNI_FALSE;
  bool ok = resolve(handle, "ad_create_timer", &g_lib.create_timer) &&
            resolve(handle, "ad_delete_timer", &g_lib.delete_timer) &&
            resolve(handle, "ad_get_global_mem", &g_lib.get_global_mem) &&
            resolve(handle, "JNI_OnLoad", &g_lib.on_load) &&
            resolve(handle, "Adapter_Get_FirstEnv", &g_lib.get_env) &&
            resolve(handle, "ad_is_file_exist", &g_lib.is_file_exist) &&
            resolve(handle, "ad_create_dir", &g_lib.create_dir) &&
            resolve(handle, "ad_delete_file", &g_lib.delete_file) &&
            resolve(handle, "ad_delete_dir", &g_lib.delete_dir) &&
            resolve(handle, "ad_rename_file", &g_lib.rename_file) &&
            resolve(handle, "ad_sys_onwifi", &g_lib.on_wifi) &&
            resolve(handle, "ad_get_sys_drive", &g_lib.sys_drive) &&
            resolve(handle, "AD_Response_Ui_error", &g_lib.ui_error) &&
            resolve(handle, "ADGetUsedReleaseView", &g_lib.used_release_view);
  if (!ok) return JNI_FALSE;
  g_driver_class = static_cast<jclass>(env->NewGlobalRef(cls));
  g_on_tick = env->GetStaticMethodID(cls, "onTick", "(I)V");
  if (g_on_tick == nullptr) {
    // A failed lookup leaves NoSuchMethodError pending; clearing it lets Java see the plain false.
    env->ExceptionClear();
    return JNI_FALSE;
  }
  return env->GetJavaVM(&g_vm) == JNI_OK ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_TestDriver_createTimer(JNIEnv*, jclass, jint ms) {
  // Each timer shares the one callback and is told apart by the id passed to it, so no user data
  // is needed.
  return g_lib.create_timer(ms, &on_tick, nullptr);
}

JNIEXPORT void JNICALL Java_com_tovi_ad_TestDriver_deleteTimer(JNIEnv*, jclass, jint id) {
  g_lib.delete_timer(id);
}

JNIEXPORT jboolean JNICALL Java_com_tovi_ad_TestDriver_hasGlobalBlock(JNIEnv*, jclass) {
  return g_lib.get_global_mem() != nullptr ? JNI_TRUE : JNI_FALSE;
}

// The exported failure delivery, which takes over a global reference.
JNIEXPORT void JNICALL Java_com_tovi_ad_TestDriver_deliverError(JNIEnv* env, jclass,
                                                                jobject view, jint code) {
  // The argument is a local reference that ends with this call, so the library gets a global one
  // of its own and nothing here deletes it. A null view is passed on as null.
  jobject global = view != nullptr ? env->NewGlobalRef(view) : nullptr;
  // If no global reference could be made, nothing is delivered; going on would turn a real view
  // into the null case.
  if (view != nullptr && global == nullptr) return;
  g_lib.ui_error(global, code);
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_TestDriver_releasedEntryOf(JNIEnv*, jclass,
                                                                   jobject view) {
  return g_lib.used_release_view(view);
}

// Runs the library's JNI_OnLoad once more with the VM kept by bind(), and returns the version or
// error it gives.
JNIEXPORT jint JNICALL Java_com_tovi_ad_TestDriver_loadAgain(JNIEnv*, jclass) {
  return g_lib.on_load(g_vm, nullptr);
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_TestDriver_isFileExist(JNIEnv* env, jclass,
                                                               jbyteArray path) {
  // The temporary lives until the end of the full expression, so its pointer stays valid for the
  // whole call. The other path natives rely on this as well.
  return g_lib.is_file_exist(Bytes(env, path).get());
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_TestDriver_createDir(JNIEnv* env, jclass,
                                                             jbyteArray path) {
  return g_lib.create_dir(Bytes(env, path).get());
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_TestDriver_deleteFile(JNIEnv* env, jclass,
                                                              jbyteArray path) {
  return g_lib.delete_file(Bytes(env, path).get());
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_TestDriver_deleteDir(JNIEnv* env, jclass,
                                                             jbyteArray path) {
  return g_lib.delete_dir(Bytes(env, path).get());
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_TestDriver_renameFile(JNIEnv* env, jclass,
                                                              jbyteArray from, jbyteArray to) {
  // Named objects keep both copies alive across the call; either path may be null independently of
  // the other.
  Bytes a(env, from), b(env, to);
  return g_lib.rename_file(a.get(), b.get());
}

JNIEXPORT jint JNICALL Java_com_tovi_ad_TestDriver_onWifi(JNIEnv*, jclass) {
  return g_lib.on_wifi();
}

// Hands the path back as raw bytes, so no conversion to a Java string can alter it. Null, with the
// exception pending, if the array cannot be made.
JNIEXPORT jbyteArray JNICALL Java_com_tovi_ad_TestDriver_sysDrive(JNIEnv* env, jclass) {
  std::string drive = g_lib.sys_drive();
  jbyteArray out = env->NewByteArray(static_cast<jsize>(drive.size()));
  if (out == nullptr) return nullptr;
  env->SetByteArrayRegion(out, 0, static_cast<jsize>(drive.size()),
                          reinterpret_cast<const jbyte*>(drive.data()));
  return out;
}

}  // extern "C"

// Standard error (the library's log off Android) into a file, and back.
namespace {
// Duplicate of the real standard error while a capture is on; -1 when there is none.
int g_saved_stderr = -1;
}

// Redirects descriptor 2 itself, so everything the process writes there goes to the file,
// whichever library writes it. False if the file cannot be opened or the switch fails.
extern "C" JNIEXPORT jboolean JNICALL Java_com_tovi_ad_TestDriver_captureStderr(JNIEnv* env,
                                                                                 jclass,
                                                                                 jstring path) {
  const char* p = env->GetStringUTFChars(path, nullptr);
  if (p == nullptr) return JNI_FALSE;
  // Appends, so a second capture into the same file keeps the earlier text. O_NOFOLLOW makes the
  // open fail if the last part of the path is a symbolic link.
  int fd = open(p, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  env->ReleaseStringUTFChars(path, p);
  if (fd < 0) return JNI_FALSE;
  // Text still buffered belongs to the old target, so it is written out before the switch.
  std::fflush(stderr);
  // Saved only on the first of several captures in a row; a later one would save the previous
  // capture file in its place. The 3 keeps the duplicate clear of the standard descriptors 0 to 2.
  if (g_saved_stderr < 0) g_saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  const bool ok = dup2(fd, 2) == 2;
  // Descriptor 2 now refers to the same open file, so this one is no longer needed.
  close(fd);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// Does nothing without a capture. One call undoes any number of captures, as only the first target
// was saved.
extern "C" JNIEXPORT void JNICALL Java_com_tovi_ad_TestDriver_releaseStderr(JNIEnv*, jclass) {
  if (g_saved_stderr < 0) return;
  // Buffered text still goes to the capture file, so a test that reads it afterwards finds it
  // complete.
  std::fflush(stderr);
  dup2(g_saved_stderr, 2);
  close(g_saved_stderr);
  // Lets the next capture save the real target afresh.
  g_saved_stderr = -1;
}
