// Small helpers for host tests that run in the embedded JVM.
#ifndef TOVIAD_TESTS_HOST_JVM_TEST_ENV_H
#define TOVIAD_TESTS_HOST_JVM_TEST_ENV_H

#include <jni.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>

namespace host_test {

// Waits (bounded) until pred holds; the last look decides.
template <typename Pred>
bool eventually(Pred pred, int timeout_ms = 5000) {
  using Clock = std::chrono::steady_clock;
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// UTF-8 bytes of a Java string (via getBytes("UTF-8")), or nullopt for null.
std::optional<std::string> utf8_of(JNIEnv* env, jstring s);
// A Java string from UTF-8 bytes (through new String(bytes, "UTF-8")).
jstring jstring_of(JNIEnv* env, const std::string& utf8);
// A new instance of a class with a no-argument constructor.
jobject new_object(JNIEnv* env, const char* class_name);
// Calls a static method of a com/tovi/ad class; fails the test on a throw.
void call_static_void(JNIEnv* env, const char* class_name, const char* name, const char* sig, ...);
// Size of the List returned by a static no-argument method, and its element i as text.
int list_size(JNIEnv* env, const char* class_name, const char* method);
std::optional<std::string> list_item(JNIEnv* env, const char* class_name, const char* method,
                                     int index);

}  // namespace host_test

#endif
