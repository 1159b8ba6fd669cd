// JNI mechanics shared by every part of the library that talks to Java:
// local-frame and global-reference guards, the class cache taken at load,
// and the check-and-clear of pending exceptions. Nothing else in the library
// touches these details directly.
#ifndef TOVIAD_JNI_JNI_SUPPORT_H
#define TOVIAD_JNI_JNI_SUPPORT_H

#include <jni.h>

namespace toviad {
namespace jni {

// Capacity of every local frame the library pushes.
constexpr jint kFrameCapacity = 128;

// Clears a pending Java exception; true when there was one. Every lookup or
// call into Java that can throw is followed by this, so that no exception is
// left pending for the next JNI call.
bool clear_exception(JNIEnv* env);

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

// Owns one JNI global reference; deleted (with the calling thread's
// environment) when the owner is reset or destroyed. Move-only.
class GlobalRef {
 public:
  GlobalRef() = default;
  // Takes a new global reference of obj (null stays null).
  GlobalRef(JNIEnv* env, jobject obj);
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
void class_cache_load(JNIEnv* env);
// Deletes every cached reference.
void class_cache_release(JNIEnv* env);
// The cached global reference, or null when it was not taken at load.
jclass cached_class(JClass which);

// A class usable on the calling thread: the cached global reference, or else
// a FindClass whose failure is cleared (the local reference then belongs to
// the caller's frame). Null when the class cannot be had.
jclass find_class(JNIEnv* env, JClass which);

// Method and field lookups whose failure leaves no pending exception.
jmethodID method_id(JNIEnv* env, jclass cls, const char* name, const char* sig);
jmethodID static_method_id(JNIEnv* env, jclass cls, const char* name, const char* sig);
jfieldID field_id(JNIEnv* env, jclass cls, const char* name, const char* sig);

}  // namespace jni
}  // namespace toviad

#endif
