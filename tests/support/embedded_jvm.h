// A real Java virtual machine inside a native test program, running the
// reference Java half of com.tovi.ad, with the library started in it as the
// JVM would start it (JNI_OnLoad). One VM per process: a second start
// returns the same VM.
#ifndef TOVIAD_TEST_EMBEDDED_JVM_H
#define TOVIAD_TEST_EMBEDDED_JVM_H

#include <jni.h>

#include <string>
#include <vector>

namespace toviad_test {

struct JvmOptions {
  // Class path; the compiled reference Java half by default.
  std::string class_path = TOVIAD_JAVA_CLASSES;
  // Run the library's JNI_OnLoad once the VM is up.
  bool run_on_load = true;
  // More -D or -X options.
  std::vector<std::string> extra;
};

// Starts the VM (once per process) with -Xcheck:jni and returns it; aborts
// the test program when no VM can be made. Records JNI_OnLoad's result.
JavaVM* start_jvm(const JvmOptions& options = JvmOptions());

// What JNI_OnLoad returned at start (0 when it was not run).
jint on_load_result();

// The current thread's environment, attaching the thread when needed.
JNIEnv* env();

// Calls a static void method with no arguments (e.g. "ad_utils_jnitest").
// Returns false when the class or method is missing or the call threw; the
// exception is described on stderr and cleared.
bool call_static_void(const char* class_name, const char* method, const char* sig = "()V");

// Clears and describes a pending exception; true when there was one.
bool clear_exception(JNIEnv* e);

}  // namespace toviad_test

#endif
