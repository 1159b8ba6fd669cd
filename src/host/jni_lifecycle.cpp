// Library load and unload, native registration, and the two small natives
// of this layer (uninit and the binding probe). Thread environments live in
// src/jni/jni_env.cpp.
#include <dlfcn.h>

#include <cstring>

#include "ad_http.h"
#include "ad_storage.h"
#include "ad_timer.h"
#include "ad_util.h"
#include "engine/engine_lifecycle.h"
#include "jni/jni_env.h"
#include "jni/jni_support.h"
#include "host_bridge.h"
#include "host/java_names.h"
#include "http/http_client.h"
#include "platform/cache_root.h"
#include "util/ad_log.h"

using toviad::jni::JClass;
using toviad::jni::LocalFrame;
using toviad::jni::clear_exception;

namespace {

const JNINativeMethod kAdUtilsNatives[] = {
    {const_cast<char*>("ad_utils_timer_handler"), const_cast<char*>("(I)V"),
     reinterpret_cast<void*>(&jni_ad_utils_timer_handler)},
    {const_cast<char*>("ad_utils_jnitest"), const_cast<char*>("()V"),
     reinterpret_cast<void*>(&jni_ad_utils_jnitest)},
};

const JNINativeMethod kAdLogicNatives[] = {
    {const_cast<char*>("ad_logic_req_interface"),
     const_cast<char*>("(Ljava/lang/Object;Ljava/lang/Object;)V"),
     reinterpret_cast<void*>(&jni_ad_http_get_ad_req)},
    {const_cast<char*>("ad_logic_display_end"),
     const_cast<char*>(
         "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V"),
     reinterpret_cast<void*>(&jni_ad_display_end_event)},
    {const_cast<char*>("ad_logic_display_start"),
     const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V"),
     reinterpret_cast<void*>(&jni_ad_display_start_event)},
    {const_cast<char*>("ad_logic_display_click"),
     const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V"),
     reinterpret_cast<void*>(&jni_ad_clickurl_event)},
    {const_cast<char*>("ad_logic_uninit"), const_cast<char*>("()V"),
     reinterpret_cast<void*>(&jni_ad_logic_uninit)},
    {const_cast<char*>("ad_logic_release_resource"), const_cast<char*>("(Ljava/lang/Object;)V"),
     reinterpret_cast<void*>(&jni_ad_logic_release_resource)},
};

// com/tovi/ad/Ad_Log, when the Java half has it.
constexpr char kAdLogClass[] = "com/tovi/ad/Ad_Log";
const JNINativeMethod kAdLogNatives[] = {
    {const_cast<char*>("setLevel"), const_cast<char*>("(I)V"),
     reinterpret_cast<void*>(&jni_ad_log_set_level)},
};
constexpr jint kAdLogNativeCount =
    static_cast<jint>(sizeof(kAdLogNatives) / sizeof(kAdLogNatives[0]));

// Natives of Ad_Utils that a Java half may leave out: each is bound when
// the class declares it (a half from before them loads all the same).
const JNINativeMethod kAdUtilsOptionalNatives[] = {
    {const_cast<char*>("setCacheRoot"), const_cast<char*>("(Ljava/lang/String;)V"),
     reinterpret_cast<void*>(&jni_ad_utils_set_cache_root)},
    {const_cast<char*>("version"), const_cast<char*>("()Ljava/lang/String;"),
     reinterpret_cast<void*>(&jni_ad_utils_version)},
};

// Ad_Utils.loadCacheRoot(): the cache root the app gave loadNative, asked
// for at load (when the class has it) so that the load checks that folder
// rather than the default.
constexpr char kLoadCacheRootName[] = "loadCacheRoot";
constexpr char kLoadCacheRootSig[] = "()Ljava/lang/String;";

constexpr jint kAdUtilsNativeCount =
    static_cast<jint>(sizeof(kAdUtilsNatives) / sizeof(kAdUtilsNatives[0]));
constexpr jint kAdLogicNativeCount =
    static_cast<jint>(sizeof(kAdLogicNatives) / sizeof(kAdLogicNatives[0]));

// Finds a class by name on the loading thread; a miss leaves no exception.
jclass find_on_load(JNIEnv* env, const char* name) {
  jclass cls = env->FindClass(name);
  if (cls == nullptr) clear_exception(env);
  return cls;
}

bool register_table(JNIEnv* env, jclass cls, const JNINativeMethod* table, jint count) {
  if (env->RegisterNatives(cls, table, count) < 0) {
    clear_exception(env);
    return false;
  }
  return true;
}

// The first row of a table whose method the class lacks (the names and
// signatures are checked one by one, static first), or null when the class
// has them all. Called after a failed registration, to name what is missing.
const JNINativeMethod* missing_native(JNIEnv* env, jclass cls, const JNINativeMethod* table,
                                      jint count) {
  for (jint i = 0; i < count; ++i) {
    if (toviad::jni::static_method_id(env, cls, table[i].name, table[i].signature) != nullptr) {
      continue;
    }
    if (toviad::jni::method_id(env, cls, table[i].name, table[i].signature) != nullptr) continue;
    return &table[i];
  }
  return nullptr;
}

// Logs why a load failed: the class or the native method that the Java half
// lacks (a minifier that renamed or removed it, or an older half).
void report_registration_failure(JNIEnv* env, const char* class_name, jclass cls,
                                 const JNINativeMethod* table, jint count) {
  if (cls == nullptr) {
    AD_LOGE("load failed: class %s not found (keep it from the minifier: consumer-rules.pro)",
            class_name);
    return;
  }
  const JNINativeMethod* row = missing_native(env, cls, table, count);
  if (row != nullptr) {
    AD_LOGE("load failed: %s has no native method %s %s (keep it from the minifier: "
            "consumer-rules.pro)",
            class_name, row->name, row->signature);
  } else {
    AD_LOGE("load failed: the natives of %s could not be registered", class_name);
  }
}

// Binds each optional Ad_Utils native that the class declares.
void register_optional_utils(JNIEnv* env, jclass utils) {
  for (const JNINativeMethod& row : kAdUtilsOptionalNatives) {
    if (toviad::jni::static_method_id(env, utils, row.name, row.signature) == nullptr) continue;
    register_table(env, utils, &row, 1);
  }
}

// Takes the cache root the app handed Ad_Utils.loadNative, if any.
void take_load_cache_root(JNIEnv* env, jclass utils) {
  jmethodID get = toviad::jni::static_method_id(env, utils, kLoadCacheRootName, kLoadCacheRootSig);
  if (get == nullptr) return;
  auto root = static_cast<jstring>(env->CallStaticObjectMethod(utils, get));
  if (clear_exception(env) || root == nullptr) return;
  char* text = jstringTostring(env, root);
  env->DeleteLocalRef(root);
  if (text == nullptr) return;
  toviad::platform::set_cache_root(text);
  ad_free(text);
}

// A virtual machine unloads a library whose JNI_OnLoad answered an
// unsupported version such as 0, while natives registered before the
// failure stay bound to its code. Called on that path: keeps the library
// mapped for the rest of the process, so that those natives stay callable.
void keep_library_loaded() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&JNI_OnLoad), &info) == 0 || info.dli_fname == nullptr) {
    return;
  }
  // The handle is never closed: it holds the library.
  (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// No request may open on a block that is about to go: see
// shut_down_and_free_block. Requests that still waited for a cache timer
// (gone with the block) are released after it, inside the same window: a
// request that started the library again meanwhile would otherwise lose its
// own waiting entry and queued reports to this shut-down.
void stop_and_free_global_block() {
  toviad::http::shut_down_and_free_block(&toviad::engine::engine_shutdown);
}

void list_natives(const char* cls, const JNINativeMethod* table, jint count,
                  std::vector<toviad::jni::JavaName>* out) {
  for (jint i = 0; i < count; ++i) {
    out->push_back(toviad::jni::JavaName{cls, table[i].name, table[i].signature, false});
  }
}

}  // namespace

namespace toviad {
namespace host {

std::vector<jni::JavaName> java_names() {
  std::vector<jni::JavaName> names;
  jni::list_cached_names(&names);
  list_request_fields(&names);
  const char* utils = jni::class_name(JClass::AdUtils);
  list_natives(utils, kAdUtilsNatives, kAdUtilsNativeCount, &names);
  list_natives(utils, kAdUtilsOptionalNatives,
               static_cast<jint>(sizeof(kAdUtilsOptionalNatives) / sizeof(kAdUtilsOptionalNatives[0])),
               &names);
  names.push_back(jni::JavaName{utils, kLoadCacheRootName, kLoadCacheRootSig, false});
  list_natives(jni::class_name(JClass::AdLogic), kAdLogicNatives, kAdLogicNativeCount, &names);
  names.push_back(jni::JavaName{kAdLogClass, nullptr, nullptr, false});
  list_natives(kAdLogClass, kAdLogNatives, kAdLogNativeCount, &names);
  return names;
}

}  // namespace host
}  // namespace toviad

extern "C" {

AD_API jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  toviad::jni::set_java_vm(vm);
  JNIEnv* env = nullptr;
  if (vm == nullptr ||
      vm->GetEnv(reinterpret_cast<void**>(&env), AD_JNI_VERSION) != JNI_OK || env == nullptr) {
    return -1;
  }
  {
    LocalFrame frame(env);
    if (!frame.ok()) return 0;
    const char* utils_name = toviad::jni::class_name(JClass::AdUtils);
    jclass utils = find_on_load(env, utils_name);
    if (utils == nullptr) {
      report_registration_failure(env, utils_name, nullptr, nullptr, 0);
      return 0;
    }
    if (!register_table(env, utils, kAdUtilsNatives, kAdUtilsNativeCount)) {
      report_registration_failure(env, utils_name, utils, kAdUtilsNatives, kAdUtilsNativeCount);
      keep_library_loaded();  // a failed registration may have bound its first rows
      return 0;
    }
    const char* logic_name = toviad::jni::class_name(JClass::AdLogic);
    jclass logic = find_on_load(env, logic_name);
    if (logic == nullptr || !register_table(env, logic, kAdLogicNatives, kAdLogicNativeCount)) {
      report_registration_failure(env, logic_name, logic, kAdLogicNatives, kAdLogicNativeCount);
      keep_library_loaded();  // the Ad_Utils natives stay bound
      return 0;
    }
    register_optional_utils(env, utils);
    take_load_cache_root(env, utils);
    // The optional log control of the Java half: a half without it loads
    // all the same.
    jclass log = find_on_load(env, kAdLogClass);
    if (log != nullptr) register_table(env, log, kAdLogNatives, kAdLogNativeCount);
    // Global references of the two registered classes and of every other
    // class the library uses, taken here with the loading thread's class
    // loader so that lookups work on every thread later.
    toviad::jni::class_cache_load(env);
  }
  ad_check_cache_logic(ad_get_sys_drive());
  ad_check_cache_root(ad_get_sys_drive());
  ToviAd_adaptor_http_init(nullptr);
  if (ad_get_global_mem_wrap() != nullptr) stop_and_free_global_block();
  // The fresh block is made the way a request after uninit makes it, so
  // that a request starting the library at the same time makes none twice.
  toviad::http::start_if_stopped();
  return AD_JNI_VERSION;
}

AD_API void JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
  JNIEnv* env = Adapter_Get_FirstEnv();
  if (env != nullptr) {
    jclass utils = toviad::jni::cached_class(JClass::AdUtils);
    jclass logic = toviad::jni::cached_class(JClass::AdLogic);
    if (utils != nullptr && env->UnregisterNatives(utils) < 0) clear_exception(env);
    if (logic != nullptr && env->UnregisterNatives(logic) < 0) clear_exception(env);
    jclass log = find_on_load(env, kAdLogClass);
    if (log != nullptr && env->UnregisterNatives(log) < 0) clear_exception(env);
    if (log != nullptr) env->DeleteLocalRef(log);
    toviad::jni::class_cache_release(env);
  }
  stop_and_free_global_block();
  toviad::jni::forget_attached_threads();
}

void JNICALL jni_ad_logic_uninit(JNIEnv* /*env*/, jclass /*cls*/) { stop_and_free_global_block(); }

void JNICALL jni_ad_log_set_level(JNIEnv* /*env*/, jclass /*cls*/, jint level) {
  ad_log_set_level(level);
}

void JNICALL jni_ad_utils_jnitest(JNIEnv* /*env*/, jclass /*cls*/) {}

void JNICALL jni_ad_utils_set_cache_root(JNIEnv* env, jclass /*cls*/, jstring root) {
  char* text = root != nullptr ? jstringTostring(env, root) : nullptr;
  ad_set_cache_root(text);
  ad_free(text);
}

jstring JNICALL jni_ad_utils_version(JNIEnv* env, jclass /*cls*/) {
  const char* version = ToviAd_Version();
  return stoJstring(env, version, static_cast<int>(std::strlen(version)));
}

}  // extern "C"
