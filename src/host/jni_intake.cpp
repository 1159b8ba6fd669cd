// Request intake and the event entry points: the natives through which the
// Java side starts work. Every heap string made here passes to the callee.
#include <atomic>
#include <cstdint>
#include <utility>

#include "ad_engine.h"
#include "ad_registry.h"
#include "ad_timer.h"
#include "jni/jni_support.h"
#include "host/java_names.h"
#include "host_bridge.h"
#include "http/http_client.h"
#include "util/ad_log.h"
#include "util/immortal.h"
#include "util/lock_table.h"

using toviad::jni::JClass;
using toviad::jni::LocalFrame;
using toviad::jni::clear_exception;

toviad::util::Mutex toviad::locks::request_fields;

namespace {

enum class FieldKind { Text, Int };

// The request-data fields in the order they are read, with their argument
// position (1-based) in the call of AD_HTTP_GET_AD_REQ.
struct RequestField {
  const char* name;
  FieldKind kind;
  int arg;
};

constexpr RequestField kRequestFields[] = {
    {"strToviCode", FieldKind::Text, 2},
    {"strToviUrl", FieldKind::Text, 1},
    {"strAdlCode", FieldKind::Text, 3},
    {"strVersion", FieldKind::Text, 4},
    {"strUseId", FieldKind::Text, 7},
    {"strPhoneNumber", FieldKind::Text, 8},
    {"strPhoneImei", FieldKind::Text, 9},
    {"strPhoneImsi", FieldKind::Text, 10},
    {"strResponeFormat", FieldKind::Text, 11},
    {"strLocationLongitude", FieldKind::Text, 12},
    {"strLocationLatitude", FieldKind::Text, 13},
    {"intWidth", FieldKind::Int, 5},
    {"intHeight", FieldKind::Int, 6},
    {"intTestMode", FieldKind::Int, 14},
    {"intNetMode", FieldKind::Int, 15},
    {"intAdType", FieldKind::Int, 16},
    {"intIsCache", FieldKind::Int, 17},
    {"intTimeOut", FieldKind::Int, 18},
    {"strContentProvider", FieldKind::Text, 19},
    {"strPlayPoint", FieldKind::Text, 20},
};

constexpr int kRequestArgs = 21;  // the 20 fields, then the view

// One argument slot: a heap string or an int, by the field's kind.
struct ArgSlot {
  char* text = nullptr;
  int32_t number = 0;
};

constexpr int kFieldCount = static_cast<int>(sizeof(kRequestFields) / sizeof(kRequestFields[0]));

const char* field_sig(const RequestField& f) {
  return f.kind == FieldKind::Text ? "Ljava/lang/String;" : "I";
}

std::atomic<bool> g_field_reported[kFieldCount];

// The request-data class's field ids, looked up once per class: the class
// is held weakly, so that ids are never used with another class that a
// reload brought (a missing field stays null).
class FieldIds {
 public:
  // Fills ids for cls; false when they cannot be had.
  bool get(JNIEnv* env, jclass cls, jfieldID* ids) EXCLUDES(toviad::locks::request_fields) {
    {
      toviad::util::MutexLock lock(toviad::locks::request_fields);
      if (cls_.get() != nullptr && env->IsSameObject(cls_.get(), cls)) {
        for (int i = 0; i < kFieldCount; ++i) ids[i] = ids_[i];
        return true;
      }
    }
    // A class not met before: its ids are looked up outside the lock (a
    // lookup may run Java code), then kept for it.
    toviad::jni::WeakRef weak = toviad::jni::WeakRef::make(env, cls);
    if (weak.get() == nullptr) return false;
    for (int i = 0; i < kFieldCount; ++i) {
      const RequestField& f = kRequestFields[i];
      ids[i] = toviad::jni::field_id(env, cls, f.name, field_sig(f));
      if (ids[i] == nullptr && !g_field_reported[i].exchange(true)) {
        AD_LOGE("Java half: %s has no field %s %s (keep it from the minifier: "
                "consumer-rules.pro); it reads as absent",
                toviad::jni::class_name(JClass::RequestData), f.name, field_sig(f));
      }
    }
    toviad::util::MutexLock lock(toviad::locks::request_fields);
    cls_.reset(env);
    cls_ = std::move(weak);
    for (int i = 0; i < kFieldCount; ++i) ids_[i] = ids[i];
    return true;
  }

 private:
  toviad::jni::WeakRef cls_ GUARDED_BY(toviad::locks::request_fields);
  jfieldID ids_[kFieldCount] GUARDED_BY(toviad::locks::request_fields) = {};
};

// Never destroyed: a Java thread may read a request while the process
// exits, and deleting the class's reference then needs a live virtual
// machine.
toviad::util::Immortal<FieldIds> g_field_ids_storage;
FieldIds& g_field_ids = g_field_ids_storage.get();

// A text event argument as a heap string (null for a null or empty string).
char* event_text(JNIEnv* env, jstring value) {
  return value != nullptr ? jstringTostring(env, value) : nullptr;
}

// Work handed in after ad_logic_uninit starts the library again (a fresh
// timer table; the client and the registries were left empty and ready),
// so that an app that shuts the library down with its Activity gets fresh
// ads in the next one. Work that races a shut-down still under way starts
// nothing and ends like the work that came before it.
void start_again_after_uninit() {
  if (ad_get_global_mem() != nullptr) return;
  if (toviad::http::start_if_stopped()) AD_LOGI("started again after uninit");
}

}  // namespace

namespace toviad {
namespace host {

void list_request_fields(std::vector<jni::JavaName>* out) {
  for (const RequestField& f : kRequestFields) {
    out->push_back(jni::JavaName{jni::class_name(JClass::RequestData), f.name, field_sig(f), true});
  }
}

}  // namespace host
}  // namespace toviad

extern "C" {

void JNICALL jni_ad_http_get_ad_req(JNIEnv* env, jclass /*cls*/, jobject request_data,
                                    jobject view) {
  if (env == nullptr || request_data == nullptr) return;
  ArgSlot args[kRequestArgs + 1];  // 1-based
  jobject view_ref = nullptr;
  {
    LocalFrame frame(env);
    if (!frame.ok()) return;
    jclass cls = toviad::jni::find_class(env, JClass::RequestData);
    if (cls == nullptr) return;
    // The natives take any object: one of another class has none of the
    // fields, and reading them with these field ids is undefined.
    if (!env->IsInstanceOf(request_data, cls)) return;
    jfieldID ids[kFieldCount];
    if (!g_field_ids.get(env, cls, ids)) return;
    for (int i = 0; i < kFieldCount; ++i) {
      const RequestField& f = kRequestFields[i];
      ArgSlot& slot = args[f.arg];
      // A field the class lacks reads as absent.
      jfieldID id = ids[i];
      if (id == nullptr) continue;
      if (f.kind == FieldKind::Text) {
        auto value = static_cast<jstring>(env->GetObjectField(request_data, id));
        if (value != nullptr) {
          slot.text = jstringTostring(env, value);
          env->DeleteLocalRef(value);
        }
      } else {
        slot.number = env->GetIntField(request_data, id);
      }
    }
    if (view != nullptr) view_ref = env->NewGlobalRef(view);
  }
  start_again_after_uninit();
  AD_HTTP_GET_AD_REQ(args[1].text, args[2].text, args[3].text, args[4].text, args[5].number,
                     args[6].number, args[7].text, args[8].text, args[9].text, args[10].text,
                     args[11].text, args[12].text, args[13].text, args[14].number,
                     args[15].number, args[16].number, args[17].number, args[18].number,
                     args[19].text, args[20].text, view_ref);
}

void JNICALL jni_ad_display_start_event(JNIEnv* env, jclass /*cls*/, jstring exposure_url_s,
                                        jstring report_urls, jobject view) {
  if (env == nullptr) return;
  LocalFrame frame(env);
  if (!frame.ok()) return;
  char* url = event_text(env, exposure_url_s);
  char* reports = event_text(env, report_urls);
  start_again_after_uninit();
  AD_Display_start_event(url, reports, view);
}

void JNICALL jni_ad_clickurl_event(JNIEnv* env, jclass /*cls*/, jstring click_url,
                                   jstring report_urls, jobject view) {
  if (env == nullptr) return;
  LocalFrame frame(env);
  if (!frame.ok()) return;
  char* url = event_text(env, click_url);
  char* reports = event_text(env, report_urls);
  start_again_after_uninit();
  AD_ClickUrl_event(url, reports, view);
}

void JNICALL jni_ad_display_end_event(JNIEnv* env, jclass /*cls*/, jstring exposure_url_e,
                                      jstring second, jstring report_urls, jobject view) {
  if (env == nullptr) return;
  LocalFrame frame(env);
  if (!frame.ok()) return;
  char* url = event_text(env, exposure_url_e);
  char* seconds = event_text(env, second);
  char* reports = event_text(env, report_urls);
  // The acknowledgement comes after this native has returned: the event
  // owns a global reference of the view.
  jobject view_ref = view != nullptr ? env->NewGlobalRef(view) : nullptr;
  start_again_after_uninit();
  AD_Display_end_event(url, seconds, reports, view_ref);
}

void JNICALL jni_ad_logic_release_resource(JNIEnv* env, jclass /*cls*/, jobject view) {
  if (env == nullptr) return;
  LocalFrame frame(env);
  if (!frame.ok()) return;
  ad_logic_release_resource(view);
}

}  // extern "C"
