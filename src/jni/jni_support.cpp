// JNI mechanics: frames, references, the class cache and exception hygiene.
#include "jni/jni_support.h"

#include <atomic>

#include "host_bridge.h"
#include "util/ad_log.h"

namespace toviad {
namespace jni {

// Returns true only when an exception was pending, so callers can use it as a failure test too.
// JNI allows very few calls while an exception is pending, so it has to go before the next lookup
// or call.
bool clear_exception(JNIEnv* env) {
  if (env == nullptr || !env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// Two null references count as different here, although IsSameObject alone would call them the
// same.
bool same_object(JNIEnv* env, jobject a, jobject b) {
  return env != nullptr && a != nullptr && b != nullptr && env->IsSameObject(a, b);
}

// IsSameObject against null is how JNI tells that a weak reference's object is gone. A null weak
// gives false, so "never set" does not read as "collected".
bool is_collected(JNIEnv* env, jobject weak) {
  return env != nullptr && weak != nullptr && env->IsSameObject(weak, nullptr);
}

jobject new_weak_ref(JNIEnv* env, jobject obj) {
  if (env == nullptr || obj == nullptr) return nullptr;
  jobject weak = env->NewWeakGlobalRef(obj);
  if (weak == nullptr) clear_exception(env);
  return weak;
}

void delete_weak_ref(JNIEnv* env, jobject weak) {
  if (env != nullptr && weak != nullptr) env->DeleteWeakGlobalRef(weak);
}

// pushed_ turns true only after a successful push; with a null env or a refused push the later pop
// does nothing, so frames stay balanced.
LocalFrame::LocalFrame(JNIEnv* env, jint capacity) : env_(env), pushed_(false) {
  if (env_ == nullptr) return;
  if (env_->PushLocalFrame(capacity) == JNI_OK) {
    pushed_ = true;
  } else {
    clear_exception(env_);  // OutOfMemoryError from a refused push
  }
}

LocalFrame::~LocalFrame() { pop(nullptr); }

// Ends the frame early or from the destructor, whichever comes first. Local references made inside
// the frame die here; result survives only as the returned reference, which belongs to the outer
// frame. Without a pushed frame the answer is null whatever result was.
jobject LocalFrame::pop(jobject result) {
  if (!pushed_) return nullptr;
  // Cleared before the pop so that the destructor does not pop a second frame, which would be the
  // caller's.
  pushed_ = false;
  return env_->PopLocalFrame(result);
}

// Takes over a reference without making a new one. It must be a global reference that nobody else
// deletes, since reset hands it to DeleteGlobalRef.
GlobalRef GlobalRef::adopt(jobject global_ref) {
  GlobalRef owner;
  owner.ref_ = global_ref;
  return owner;
}

GlobalRef::~GlobalRef() {
  // The check comes first because Adapter_Get_FirstEnv may attach the thread to the virtual
  // machine; an empty or moved-from owner must not cause that.
  if (ref_ != nullptr) reset(Adapter_Get_FirstEnv());
}

GlobalRef::GlobalRef(GlobalRef&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }

GlobalRef& GlobalRef::operator=(GlobalRef&& other) noexcept {
  // Assigning an owner to itself would otherwise delete the reference it is meant to keep.
  if (this != &other) {
    if (ref_ != nullptr) reset(Adapter_Get_FirstEnv());
    ref_ = other.ref_;
    other.ref_ = nullptr;
  }
  return *this;
}

// Gives up ownership without deleting: from here on the caller has to delete the reference.
jobject GlobalRef::release() {
  jobject r = ref_;
  ref_ = nullptr;
  return r;
}

void GlobalRef::reset(JNIEnv* env) {
  if (ref_ != nullptr && env != nullptr) env->DeleteGlobalRef(ref_);
  ref_ = nullptr;
}

WeakRef WeakRef::make(JNIEnv* env, jobject obj) {
  WeakRef owner;
  if (env == nullptr || obj == nullptr) return owner;
  owner.ref_ = env->NewWeakGlobalRef(obj);
  if (owner.ref_ == nullptr) clear_exception(env);
  return owner;
}

WeakRef::~WeakRef() {
  if (ref_ != nullptr) reset(Adapter_Get_FirstEnv());
}

WeakRef::WeakRef(WeakRef&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }

WeakRef& WeakRef::operator=(WeakRef&& other) noexcept {
  if (this != &other) {
    if (ref_ != nullptr) reset(Adapter_Get_FirstEnv());
    ref_ = other.ref_;
    other.ref_ = nullptr;
  }
  return *this;
}

// The same steps as for GlobalRef, but weak global references need their own delete call, so the
// two owners cannot share one.
void WeakRef::reset(JNIEnv* env) {
  if (ref_ != nullptr && env != nullptr) env->DeleteWeakGlobalRef(ref_);
  ref_ = nullptr;
}

namespace {

constexpr int kClassCount = static_cast<int>(JClass::Count);

// Indexed by JClass, so the order must be that of the enumerators. The first letter matters too:
// is_java_half_class takes names beginning with 'c' ("com/...") for the Java half and leaves
// "java/..." unreported.
const char* const kClassNames[kClassCount] = {
    "com/tovi/ad/Ad_Utils",          "com/tovi/ad/Ad_Logic",
    "com/tovi/ad/Ad_Timer",          "com/tovi/ad/Ad_FileSys",
    "com/tovi/ad/ToviAdRequestData", "com/tovi/ad/ToviAdResponseData",
    "com/tovi/ad/AdView",            "java/lang/String",
    "java/util/Timer",
};

// Written at load and unload, read from any thread.
std::atomic<jclass> g_classes[kClassCount];

struct MethodInfo {
  JClass cls;
  const char* name;
  const char* sig;
  bool is_static;
};

constexpr int kMethodCount = static_cast<int>(JMethod::Count);

// Indexed by JMethod, in the order of its enumerators. Name, signature and is_static must match
// the Java declaration exactly, or the lookup gives null: "(Ljava/lang/String;)[B" takes one
// String and returns a byte array.
const MethodInfo kMethods[kMethodCount] = {
    {JClass::AdUtils, "CreateTimer", "(IILjava/lang/Object;)Ljava/util/Timer;", true},
    {JClass::AdUtils, "OnWiFiNetwork", "()Z", true},
    {JClass::AdTimer, "<init>", "()V", false},
    {JClass::Timer, "cancel", "()V", false},
    {JClass::AdFileSys, "is_file_exist", "(Ljava/lang/String;)Z", true},
    {JClass::AdFileSys, "rename_file", "(Ljava/lang/String;Ljava/lang/String;)Z", true},
    {JClass::AdFileSys, "delete_file", "(Ljava/lang/String;)Z", true},
    {JClass::AdFileSys, "delete_dir", "(Ljava/lang/String;)Z", true},
    {JClass::AdFileSys, "create_dir", "(Ljava/lang/String;)Z", true},
    {JClass::AdFileSys, "checkToviCacheLogic", "(Ljava/lang/String;)V", true},
    {JClass::String, "getBytes", "(Ljava/lang/String;)[B", false},
    {JClass::String, "<init>", "([BLjava/lang/String;)V", false},
    {JClass::AdView, "ToviAd_ADIF_DisplayStart", "(Lcom/tovi/ad/ToviAdResponseData;II)V", false},
    {JClass::AdView, "ToviAd_ADIF_DisplayEndReportDone", "()V", false},
    {JClass::AdView, "ToviAd_ADIF_DownloadCallback", "(II)V", false},
    {JClass::ResponseData, "<init>", "()V", false},
    {JClass::ResponseData, "setResponseData",
     "(Ljava/lang/String;Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;"
     "Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;I"
     "Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
     "Ljava/lang/String;IILjava/lang/String;IIIILjava/lang/String;Ljava/lang/String;"
     "Ljava/lang/String;)V",
     false},
};

// Ids of methods of cached classes; null until looked up, and again after
// their class left the cache.
std::atomic<jmethodID> g_methods[kMethodCount];

// Whether a missing method was reported: once per method and process, so
// that a Java half without it does not fill the log.
std::atomic<bool> g_method_reported[kMethodCount];

// Logs, once, that the Java half lacks a method the library calls.
void report_missing_method(const MethodInfo& m) {
  // The index comes from the address, so m must be an element of kMethods itself, not a copy.
  const int i = static_cast<int>(&m - kMethods);
  // The exchange lets exactly one of several racing threads see false and write the log line.
  if (g_method_reported[i].exchange(true)) return;
  AD_LOGE("Java half: %s has no method %s %s (keep it from the minifier: consumer-rules.pro)",
          kClassNames[static_cast<int>(m.cls)], m.name, m.sig);
}

// Classes every usable Java half has (the strings and timers of the JDK
// are always there); a missing one is reported at load.
bool is_java_half_class(int i) { return kClassNames[i][0] == 'c'; }

jmethodID lookup(JNIEnv* env, const MethodInfo& m, jclass cls) {
  return m.is_static ? static_method_id(env, cls, m.name, m.sig)
                     : method_id(env, cls, m.name, m.sig);
}

void forget_methods_of(JClass cls) {
  for (int i = 0; i < kMethodCount; ++i) {
    if (kMethods[i].cls == cls) g_methods[i].store(nullptr);
  }
}

}  // namespace

const char* class_name(JClass which) { return kClassNames[static_cast<int>(which)]; }

// Fills the cache in two passes, classes first, because the method pass takes its classes from the
// cache. May be repeated: slots whose class is unchanged keep their reference and their ids.
void class_cache_load(JNIEnv* env) {
  if (env == nullptr) return;
  for (int i = 0; i < kClassCount; ++i) {
    // Stays null when the class is not found, so the exchange below then empties the slot rather
    // than keeping an old class.
    jclass fresh = nullptr;
    jclass local = env->FindClass(kClassNames[i]);
    if (local == nullptr) {
      clear_exception(env);
      if (is_java_half_class(i)) {
        AD_LOGE("Java half: class %s not found (keep it from the minifier: consumer-rules.pro)",
                kClassNames[i]);
      }
    } else {
      jclass held = g_classes[i].load();
      if (held != nullptr && env->IsSameObject(held, local)) {
        // A repeated load finds the same class: the reference that other
        // threads may be using right now stays valid.
        env->DeleteLocalRef(local);
        continue;
      }
      // A local reference ends with the native call and is valid on its own thread only; the cache
      // needs a global one.
      fresh = static_cast<jclass>(env->NewGlobalRef(local));
      env->DeleteLocalRef(local);
    }
    // Ids found in the class that leaves the cache belong to that class.
    forget_methods_of(static_cast<JClass>(i));
    jclass old = g_classes[i].exchange(fresh);
    if (old != nullptr) env->DeleteGlobalRef(old);
  }
  for (int i = 0; i < kMethodCount; ++i) {
    // Ids kept from an earlier load are still good: those of a replaced class were set to null in
    // the first pass.
    if (g_methods[i].load() != nullptr) continue;
    jclass cls = cached_class(kMethods[i].cls);
    if (cls == nullptr) continue;
    jmethodID id = lookup(env, kMethods[i], cls);
    if (id == nullptr) report_missing_method(kMethods[i]);
    g_methods[i].store(id);
  }
}

void list_cached_names(std::vector<JavaName>* out) {
  for (const char* name : kClassNames) out->push_back(JavaName{name, nullptr, nullptr, false});
  for (const MethodInfo& m : kMethods) {
    out->push_back(JavaName{kClassNames[static_cast<int>(m.cls)], m.name, m.sig, false});
  }
}

// A null env still empties every slot, but deletes no reference.
void class_cache_release(JNIEnv* env) {
  for (int i = 0; i < kMethodCount; ++i) g_methods[i].store(nullptr);
  for (int i = 0; i < kClassCount; ++i) {
    jclass old = g_classes[i].exchange(nullptr);
    if (old != nullptr && env != nullptr) env->DeleteGlobalRef(old);
  }
}

jclass cached_class(JClass which) { return g_classes[static_cast<int>(which)].load(); }

// The result is either the cache's global reference, which the caller must not delete, or a new
// local one. On Android, FindClass on a thread attached from native code searches the system class
// loader, which does not know the app's classes, so there the fallback mostly helps for JDK
// classes.
jclass find_class(JNIEnv* env, JClass which) {
  if (env == nullptr) return nullptr;
  jclass cls = cached_class(which);
  if (cls != nullptr) return cls;
  cls = env->FindClass(class_name(which));
  if (cls == nullptr) clear_exception(env);
  return cls;
}

jmethodID method_id(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  if (env == nullptr || cls == nullptr) return nullptr;
  jmethodID id = env->GetMethodID(cls, name, sig);
  if (id == nullptr) clear_exception(env);
  return id;
}

jmethodID static_method_id(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  if (env == nullptr || cls == nullptr) return nullptr;
  jmethodID id = env->GetStaticMethodID(cls, name, sig);
  if (id == nullptr) clear_exception(env);
  return id;
}

jfieldID field_id(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  if (env == nullptr || cls == nullptr) return nullptr;
  jfieldID id = env->GetFieldID(cls, name, sig);
  if (id == nullptr) clear_exception(env);
  return id;
}

// Gives the id from the cache or looks it up now. cls_out is set as soon as the class is found, so
// it can be non-null while the returned id is null: test the id.
jmethodID cached_method(JNIEnv* env, JMethod which, jclass* cls_out) {
  if (cls_out != nullptr) *cls_out = nullptr;
  if (env == nullptr) return nullptr;
  const MethodInfo& m = kMethods[static_cast<int>(which)];
  jclass cls = find_class(env, m.cls);
  if (cls == nullptr) return nullptr;
  if (cls_out != nullptr) *cls_out = cls;
  // False when find_class made a local reference. An id from such a class is returned but not
  // stored, since nothing here keeps that class loaded.
  const bool held = cls == cached_class(m.cls);
  std::atomic<jmethodID>& slot = g_methods[static_cast<int>(which)];
  if (held) {
    jmethodID id = slot.load();
    if (id != nullptr) return id;
  }
  jmethodID id = lookup(env, m, cls);
  if (id == nullptr) report_missing_method(m);
  // Kept only while the class itself is held by the cache.
  if (held && id != nullptr) slot.store(id);
  return id;
}

// env_ must be declared before frame_, which is built from it. The lookup runs inside the frame,
// so a local class reference from find_class goes when the frame is popped.
JavaCall::JavaCall(JMethod method) : env_(Adapter_Get_FirstEnv()), frame_(env_) {
  if (!frame_.ok()) return;
  method_ = cached_method(env_, method, &cls_);
}

}  // namespace jni
}  // namespace toviad
