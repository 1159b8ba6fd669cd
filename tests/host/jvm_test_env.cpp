/*
 * Carries text, objects and calls between C++ host tests and the embedded JVM through JNI. Strings
 * cross as byte arrays with a named charset, and the list helpers build on that conversion to hand
 * elements back as C++ text. Java exceptions are checked after the calls into Java code and turned
 * into test failures, so a helper reports a throw at the place where it happened. Temporary local
 * references are deleted along the way, while a returned Java object is a local reference that the
 * caller has to release.
 */
#include "jvm_test_env.h"

#include <gtest/gtest.h>

#include <cstdarg>

#include "embedded_jvm.h"

namespace host_test {

// Goes through getBytes because JNI's own UTF functions use modified UTF-8, which encodes U+0000
// and characters beyond U+FFFF differently from real UTF-8.
std::optional<std::string> utf8_of(JNIEnv* env, jstring s) {
  if (s == nullptr) return std::nullopt;
  jclass string_class = env->FindClass("java/lang/String");
  jmethodID get_bytes = env->GetMethodID(string_class, "getBytes", "(Ljava/lang/String;)[B");
  jstring charset = env->NewStringUTF("UTF-8");
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(s, get_bytes, charset));
  EXPECT_FALSE(toviad_test::clear_exception(env));
  // Sized by the byte count, not by the number of Java characters: a single "é" needs 2 bytes. An
  // empty array copies nothing, and &out[0] is still valid for an empty string.
  std::string out(static_cast<size_t>(env->GetArrayLength(bytes)), '\0');
  env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(out.size()),
                          reinterpret_cast<jbyte*>(&out[0]));
  env->DeleteLocalRef(bytes);
  env->DeleteLocalRef(charset);
  env->DeleteLocalRef(string_class);
  return out;
}

// The array is filled by length, so zero bytes inside the text survive, and the String constructor
// decodes it with the named charset.
jstring jstring_of(JNIEnv* env, const std::string& utf8) {
  jclass string_class = env->FindClass("java/lang/String");
  jmethodID ctor = env->GetMethodID(string_class, "<init>", "([BLjava/lang/String;)V");
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(utf8.size()));
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(utf8.size()),
                          reinterpret_cast<const jbyte*>(utf8.data()));
  jstring charset = env->NewStringUTF("UTF-8");
  auto s = static_cast<jstring>(env->NewObject(string_class, ctor, bytes, charset));
  EXPECT_FALSE(toviad_test::clear_exception(env));
  env->DeleteLocalRef(bytes);
  env->DeleteLocalRef(charset);
  env->DeleteLocalRef(string_class);
  return s;
}

jobject new_object(JNIEnv* env, const char* class_name) {
  jclass cls = env->FindClass(class_name);
  EXPECT_NE(cls, nullptr) << class_name;
  if (cls == nullptr) {
    // A failed FindClass leaves an exception pending, and most JNI functions must not be called in
    // that state.
    toviad_test::clear_exception(env);
    return nullptr;
  }
  jobject obj = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
  EXPECT_FALSE(toviad_test::clear_exception(env));
  env->DeleteLocalRef(cls);
  return obj;
}

// The ASSERT checks return from this helper only; the calling test carries on unless it looks at
// the failure state itself.
void call_static_void(JNIEnv* env, const char* class_name, const char* name, const char* sig,
                      ...) {
  jclass cls = env->FindClass(class_name);
  ASSERT_NE(cls, nullptr) << class_name;
  jmethodID mid = env->GetStaticMethodID(cls, name, sig);
  ASSERT_NE(mid, nullptr) << name;
  // The variable arguments are handed on unconverted, so their number and types must agree with
  // sig; neither the compiler nor this helper compares them.
  va_list args;
  va_start(args, sig);
  env->CallStaticVoidMethodV(cls, mid, args);
  va_end(args);
  EXPECT_FALSE(toviad_test::clear_exception(env)) << name << " threw";
  env->DeleteLocalRef(cls);
}

namespace {
// Calls the Java method afresh each time, so a size and an item read one after the other come from
// two separate calls. The caller deletes the returned list reference.
jobject call_list(JNIEnv* env, const char* class_name, const char* method) {
  jclass cls = env->FindClass(class_name);
  jmethodID mid = env->GetStaticMethodID(cls, method, "()Ljava/util/List;");
  jobject list = env->CallStaticObjectMethod(cls, mid);
  EXPECT_FALSE(toviad_test::clear_exception(env));
  env->DeleteLocalRef(cls);
  return list;
}
}  // namespace

int list_size(JNIEnv* env, const char* class_name, const char* method) {
  jobject list = call_list(env, class_name, method);
  jclass list_class = env->FindClass("java/util/List");
  jint n = env->CallIntMethod(list, env->GetMethodID(list_class, "size", "()I"));
  EXPECT_FALSE(toviad_test::clear_exception(env));
  env->DeleteLocalRef(list_class);
  env->DeleteLocalRef(list);
  return n;
}

// The element must be a String, as the cast does not check it. A null element comes back as
// nullopt, and an index outside the list makes get throw, which is recorded as a test failure.
std::optional<std::string> list_item(JNIEnv* env, const char* class_name, const char* method,
                                     int index) {
  jobject list = call_list(env, class_name, method);
  jclass list_class = env->FindClass("java/util/List");
  auto item = static_cast<jstring>(
      env->CallObjectMethod(list, env->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;"),
                            index));
  EXPECT_FALSE(toviad_test::clear_exception(env));
  auto out = utf8_of(env, item);
  env->DeleteLocalRef(item);
  env->DeleteLocalRef(list_class);
  env->DeleteLocalRef(list);
  return out;
}

}  // namespace host_test
