// JNI mechanics shared by every part of the library that talks to Java:
// local-frame and global-reference guards, the class cache taken at load,
// and the check-and-clear of pending exceptions. Nothing else in the library
// touches these details directly.
#ifndef TOVIAD_JNI_JNI_SUPPORT_H
#define TOVIAD_JNI_JNI_SUPPORT_H

#include <jni.h>

#include <vector>

#include "util/lock_table.h"

namespace toviad {
namespace jni {

// Capacity of every local frame the library pushes.
constexpr jint kFrameCapacity = 128;

// Clears a pending Java exception; true when there was one. Every lookup or
// call into Java that can throw is followed by this, so that no exception is
// left pending for the next JNI call.
bool clear_exception(JNIEnv* env);

// Plain reference work for tables whose entries are fixed C structs (the
// engine's registries): IsSameObject of two non-null references; whether
// a weak global reference's object was collected; a new weak global
// reference (null when refused, no exception left pending); its deletion.
bool same_object(JNIEnv* env, jobject a, jobject b);
bool is_collected(JNIEnv* env, jobject weak);
jobject new_weak_ref(JNIEnv* env, jobject obj);
void delete_weak_ref(JNIEnv* env, jobject weak);

// A pushed local reference frame, popped when the guard goes out of scope.
// ok() is false when the push failed (nothing is popped then).
class LocalFrame {
 public:
  explicit LocalFrame(JNIEnv* env, jint capacity = kFrameCapacity);
  ~LocalFrame();
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

  bool ok() const { return pushed_; }
  // Pops the frame now, carrying result out as a local reference of the
  // enclosing frame (null carries nothing).
  jobject pop(jobject result = nullptr);

 private:
  JNIEnv* env_;
  bool pushed_;
};

// Owners of JNI references that outlive a native call: the type says which
// kind it holds and who deletes it, so that no one guesses a reference's
// kind (GetObjectRefType) before deleting it by hand.
//
// Owns one JNI global reference; deleted (with the calling thread's
// environment) when the owner is reset or destroyed. Move-only.
class GlobalRef {
 public:
  GlobalRef() = default;
  // Takes ownership of an existing global reference.
  static GlobalRef adopt(jobject global_ref);
  ~GlobalRef();
  GlobalRef(GlobalRef&& other) noexcept;
  GlobalRef& operator=(GlobalRef&& other) noexcept;
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;

  jobject get() const { return ref_; }
  // Gives up ownership: the caller now deletes the reference.
  jobject release();
  void reset(JNIEnv* env);

 private:
  jobject ref_ = nullptr;
};

// Owns one JNI weak global reference: it keeps nothing alive, and the
// object may be gone (compare it with IsSameObject, or make a local
// reference of it before use). Deleted when the owner is reset or
// destroyed, as a GlobalRef. Move-only.
class WeakRef {
 public:
  WeakRef() = default;
  // A new weak reference to obj; empty when obj is null or the virtual
  // machine refused one (no exception is left pending).
  static WeakRef make(JNIEnv* env, jobject obj);
  ~WeakRef();
  WeakRef(WeakRef&& other) noexcept;
  WeakRef& operator=(WeakRef&& other) noexcept;
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;

  jobject get() const { return ref_; }
  void reset(JNIEnv* env);

 private:
  jobject ref_ = nullptr;
};

// The classes the library uses.
enum class JClass {
  AdUtils,
  AdLogic,
  AdTimer,
  AdFileSys,
  RequestData,
  ResponseData,
  AdView,
  String,
  Timer,
  Count
};

// JNI name ("com/tovi/ad/Ad_Utils", ...) of a class.
const char* class_name(JClass which);

// Takes global references to every class that the loading thread can find
// (missing ones stay unset). A reference held from an earlier load is kept
// when it names the same class (threads may be using it), else replaced.
// Then looks up the ids of the methods of every class held (JMethod).
void class_cache_load(JNIEnv* env) CALLS_JAVA_HALF;
// Deletes every cached reference and forgets every cached method id.
void class_cache_release(JNIEnv* env);
// The cached global reference, or null when it was not taken at load.
jclass cached_class(JClass which);

// A class usable on the calling thread: the cached global reference, or else
// a FindClass whose failure is cleared (the local reference then belongs to
// the caller's frame). Null when the class cannot be had.
jclass find_class(JNIEnv* env, JClass which) CALLS_JAVA_HALF;

// Method and field lookups whose failure leaves no pending exception. A
// lookup (as a class lookup) may run a class's initialiser: Java code.
jmethodID method_id(JNIEnv* env, jclass cls, const char* name, const char* sig) CALLS_JAVA_HALF;
jmethodID static_method_id(JNIEnv* env, jclass cls, const char* name,
                           const char* sig) CALLS_JAVA_HALF;
jfieldID field_id(JNIEnv* env, jclass cls, const char* name, const char* sig) CALLS_JAVA_HALF;

// The Java methods the library calls. Their ids are looked up once, like
// the classes: at load for every class the cache holds, or at first use.
// A method of a class the cache does not hold is looked up at every call
// (its id would not outlive that class).
enum class JMethod {
  UtilsCreateTimer,     // static Ad_Utils.CreateTimer(int, int, Object): Timer
  UtilsOnWiFiNetwork,   // static Ad_Utils.OnWiFiNetwork(): boolean
  TimerTaskInit,        // Ad_Timer()
  TimerCancel,          // java.util.Timer.cancel()
  FileSysIsFileExist,   // static Ad_FileSys.is_file_exist(String): boolean
  FileSysRenameFile,    // static Ad_FileSys.rename_file(String, String): boolean
  FileSysDeleteFile,    // static Ad_FileSys.delete_file(String): boolean
  FileSysDeleteDir,     // static Ad_FileSys.delete_dir(String): boolean
  FileSysCreateDir,     // static Ad_FileSys.create_dir(String): boolean
  FileSysCheckCache,    // static Ad_FileSys.checkToviCacheLogic(String)
  StringGetBytes,       // String.getBytes(String): byte[]
  StringFromBytes,      // String(byte[], String)
  ViewDisplayStart,     // AdView.ToviAd_ADIF_DisplayStart(ToviAdResponseData, int, int)
  ViewDisplayEndDone,   // AdView.ToviAd_ADIF_DisplayEndReportDone()
  ViewDownloadProgress, // AdView.ToviAd_ADIF_DownloadCallback(int, int)
  ResponseDataInit,     // ToviAdResponseData()
  ResponseDataSet,      // ToviAdResponseData.setResponseData(27 fields)
  Count
};

// One name the library looks up in the Java half: a class (member null), or
// a method, constructor ("<init>") or field of it, with its JNI signature.
// The minifier of an app must keep every one of them (consumer-rules.pro).
struct JavaName {
  const char* cls;     // JNI form, "com/tovi/ad/AdView"
  const char* member;  // null for the class itself
  const char* sig;     // null for the class itself
  bool is_field;
};

// Appends the classes and methods of the class cache.
void list_cached_names(std::vector<JavaName>* out);

// The id of a method and, in *cls (when not null), its class as find_class
// gives it. Null when the class or the method cannot be had; no exception
// is left pending.
jmethodID cached_method(JNIEnv* env, JMethod which, jclass* cls = nullptr) CALLS_JAVA_HALF;

// One call into Java from code that was not handed an environment: the
// calling thread's environment (Adapter_Get_FirstEnv), a local frame for
// the call's references (popped when the object goes out of scope), and the
// method with its class. ok() is false when any of them cannot be had; the
// call helpers then call nothing and report failure. Every call helper
// clears an exception the call threw and reports it as a failure. For the
// Java half's own services (CALLS_JAVA_HALF, util/lock_table.h); the view's
// methods are called by src/host/ui_notify.cpp.
class JavaCall {
 public:
  explicit JavaCall(JMethod method) CALLS_JAVA_HALF;
  JavaCall(const JavaCall&) = delete;
  JavaCall& operator=(const JavaCall&) = delete;

  bool ok() const { return method_ != nullptr; }
  JNIEnv* env() const { return env_; }
  jclass cls() const { return cls_; }

  template <typename... Args>
  bool call_static_void(Args... args) CALLS_JAVA_HALF {
    if (!ok()) return false;
    env_->CallStaticVoidMethod(cls_, method_, args...);
    return !clear_exception(env_);
  }
  // false (and *result untouched) when nothing was called or the call threw.
  template <typename... Args>
  bool call_static_boolean(jboolean* result, Args... args) CALLS_JAVA_HALF {
    if (!ok()) return false;
    jboolean r = env_->CallStaticBooleanMethod(cls_, method_, args...);
    if (clear_exception(env_)) return false;
    *result = r;
    return true;
  }
  // A local reference of this call's frame, or null (also after a throw).
  template <typename... Args>
  jobject call_static_object(Args... args) CALLS_JAVA_HALF {
    if (!ok()) return nullptr;
    jobject r = env_->CallStaticObjectMethod(cls_, method_, args...);
    return clear_exception(env_) ? nullptr : r;
  }
  template <typename... Args>
  bool call_void(jobject target, Args... args) CALLS_JAVA_HALF {
    if (!ok() || target == nullptr) return false;
    env_->CallVoidMethod(target, method_, args...);
    return !clear_exception(env_);
  }

 private:
  JNIEnv* env_;
  LocalFrame frame_;
  jclass cls_ = nullptr;
  jmethodID method_ = nullptr;
};

}  // namespace jni
}  // namespace toviad

#endif
