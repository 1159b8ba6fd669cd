// Text conversions between Java strings and the library's heap strings.
// Java strings are made from native bytes through the UTF-8 decoder of
// java.lang.String, which replaces bad sequences; NewStringUTF would abort
// the process on bytes that are not (modified) UTF-8 and is used only for
// text of bytes 1..127, where modified UTF-8, UTF-8 and ASCII agree (most
// of what an ad carries: this spares a byte array and a decoder call).
#include <cstring>

#include "jni/jni_support.h"
#include "ad_util.h"
#include "host_bridge.h"

using toviad::jni::JMethod;
using toviad::jni::clear_exception;

namespace {

const char kCharset[] = "utf-8";
// Plain texts up to this length take the short way in both directions.
constexpr int kShortText = 512;

bool is_plain_ascii(const char* bytes, int len) {
  for (int i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" {

char* jstringTostring(JNIEnv* env, jstring jstr) {
  if (env == nullptr || jstr == nullptr) return nullptr;
  // As many modified UTF-8 bytes as UTF-16 units: every character is one of
  // 1..127 (NUL and all others take two bytes or more), so the bytes are the
  // UTF-8 form already.
  const jsize units = env->GetStringLength(jstr);
  if (units == 0) return nullptr;
  if (units > 0 && units < 0x7fffffff && env->GetStringUTFLength(jstr) == units) {
    char* plain = static_cast<char*>(ad_calloc(static_cast<int>(units) + 1));
    if (plain == nullptr) return nullptr;
    env->GetStringUTFRegion(jstr, 0, units, plain);
    if (!clear_exception(env)) return plain;
    ad_free(plain);
    return nullptr;
  }
  jmethodID get_bytes = toviad::jni::cached_method(env, JMethod::StringGetBytes);
  if (get_bytes == nullptr) return nullptr;
  jstring charset = env->NewStringUTF(kCharset);
  if (charset == nullptr) {
    clear_exception(env);
    return nullptr;
  }
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(jstr, get_bytes, charset));
  env->DeleteLocalRef(charset);
  if (clear_exception(env) || bytes == nullptr) return nullptr;
  char* result = nullptr;
  const jsize len = env->GetArrayLength(bytes);
  if (len >= 1 && len < 0x7fffffff) {
    result = static_cast<char*>(ad_calloc(static_cast<int>(len) + 1));
    if (result != nullptr) {
      env->GetByteArrayRegion(bytes, 0, len, reinterpret_cast<jbyte*>(result));
      result[len] = '\0';
    }
  }
  env->DeleteLocalRef(bytes);
  return result;
}

jstring stoJstring(JNIEnv* env, const char* bytes, int len) {
  if (env == nullptr || bytes == nullptr || len < 0) return nullptr;
  if (len < kShortText && is_plain_ascii(bytes, len)) {
    char terminated[kShortText];
    std::memcpy(terminated, bytes, static_cast<size_t>(len));
    terminated[len] = '\0';
    jstring plain = env->NewStringUTF(terminated);
    if (plain == nullptr) clear_exception(env);
    return plain;
  }
  jclass string_class = nullptr;
  jmethodID ctor = toviad::jni::cached_method(env, JMethod::StringFromBytes, &string_class);
  if (ctor == nullptr) return nullptr;
  jbyteArray array = env->NewByteArray(len);
  if (array == nullptr) {
    clear_exception(env);
    return nullptr;
  }
  env->SetByteArrayRegion(array, 0, len, reinterpret_cast<const jbyte*>(bytes));
  jstring charset = env->NewStringUTF(kCharset);
  jstring result = nullptr;
  if (charset != nullptr) {
    result = static_cast<jstring>(env->NewObject(string_class, ctor, array, charset));
    if (clear_exception(env)) result = nullptr;
    env->DeleteLocalRef(charset);
  } else {
    clear_exception(env);
  }
  env->DeleteLocalRef(array);
  return result;
}

jstring ustoJstring(JNIEnv* env, const jchar* units, int len) {
  if (env == nullptr || len < 0 || (units == nullptr && len > 0)) return nullptr;
  static const jchar kNone = 0;
  jstring result = env->NewString(units != nullptr ? units : &kNone, len);
  if (result == nullptr) clear_exception(env);
  return result;
}

}  // extern "C"
