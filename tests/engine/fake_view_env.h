// A thread environment for the engine's native tests, without a JVM: views
// are plain pointers, every reference is global, a weak reference is its
// object, and the global references deleted are recorded in order.
#ifndef TOVIAD_TESTS_ENGINE_FAKE_VIEW_ENV_H
#define TOVIAD_TESTS_ENGINE_FAKE_VIEW_ENV_H

#include <jni.h>

#include <cstring>
#include <vector>

namespace engine_test {

class FakeViewEnv {
 public:
  FakeViewEnv() {
    std::memset(&functions_, 0, sizeof(functions_));
    functions_.NewWeakGlobalRef = &new_weak;
    functions_.DeleteWeakGlobalRef = &delete_weak;
    functions_.DeleteGlobalRef = &delete_global;
    functions_.GetObjectRefType = &ref_type;
    functions_.IsSameObject = &same;
    env_.functions = &functions_;
  }
  FakeViewEnv(const FakeViewEnv&) = delete;
  FakeViewEnv& operator=(const FakeViewEnv&) = delete;

  JNIEnv* env() { return &env_; }
  // The global references deleted so far, in order.
  static std::vector<jobject>& deleted() {
    static std::vector<jobject> refs;
    return refs;
  }

 private:
  static jobject JNICALL new_weak(JNIEnv*, jobject obj) { return obj; }
  static void JNICALL delete_weak(JNIEnv*, jweak) {}
  static void JNICALL delete_global(JNIEnv*, jobject ref) { deleted().push_back(ref); }
  static jobjectRefType JNICALL ref_type(JNIEnv*, jobject) { return JNIGlobalRefType; }
  static jboolean JNICALL same(JNIEnv*, jobject a, jobject b) {
    return a == b ? JNI_TRUE : JNI_FALSE;
  }

  JNINativeInterface_ functions_;
  JNIEnv env_;
};

}  // namespace engine_test

#endif
