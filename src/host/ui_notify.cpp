// UI notification: the only way results reach the Java view. An ad becomes
// a ToviAdResponseData filled by one setResponseData call with the 27 fields
// in the order of the field table, then goes to ToviAd_ADIF_DisplayStart.
// Whether a delivery may reach its view is the engine's decision
// (delivery_may_reach): its paths ask before they come here, and the
// exported notifications below ask for the caller's own view.
#include "host/ui_notify.h"

#include <cstring>

#include "engine/ad_fields.h"
#include "engine/registries.h"
#include "host_bridge.h"
#include "jni/jni_support.h"
#include "util/ad_log.h"

using toviad::engine::AdField;
using toviad::engine::FieldKind;
using toviad::engine::kAdFieldCount;
using toviad::engine::kAdFields;
using toviad::jni::GlobalRef;
using toviad::jni::JClass;
using toviad::jni::JMethod;
using toviad::jni::LocalFrame;
using toviad::jni::clear_exception;

namespace {

// True when view is an AdView (views come from the Java side as plain
// Objects).
bool is_view(JNIEnv* env, jobject view) CALLS_JAVA_HALF {
  jclass cls = toviad::jni::find_class(env, JClass::AdView);
  if (cls == nullptr) return false;
  if (!env->IsInstanceOf(view, cls)) {
    AD_LOGD("ui: the view is not an AdView; nothing is delivered");
    return false;
  }
  return true;
}

// The filled response-data object, or null.
jobject make_response_data(JNIEnv* env, const AdXmlData* record) CALLS_JAVA_HALF {
  jclass cls = nullptr;
  jmethodID ctor = toviad::jni::cached_method(env, JMethod::ResponseDataInit, &cls);
  jmethodID set = toviad::jni::cached_method(env, JMethod::ResponseDataSet);
  if (ctor == nullptr || set == nullptr) return nullptr;
  jobject data = env->NewObject(cls, ctor);
  if (clear_exception(env) || data == nullptr) return nullptr;
  jvalue args[kAdFieldCount];
  std::memset(args, 0, sizeof(args));
  for (const AdField& f : kAdFields) {
    jvalue& arg = args[f.ui_position - 1];
    if (f.kind == FieldKind::Int) {
      arg.i = toviad::engine::int_field(record, f);
    } else {
      // An empty text arrives as null, as a missing one does: the cache
      // record cannot tell them apart, so a fresh ad and the same ad from
      // the cache look alike.
      const char* text = toviad::engine::text_field(record, f);
      arg.l = text != nullptr && text[0] != '\0'
                  ? stoJstring(env, text, static_cast<int>(std::strlen(text)))
                  : nullptr;
    }
  }
  env->CallVoidMethodA(data, set, args);
  clear_exception(env);
  return data;
}

// Calls ToviAd_ADIF_DisplayStart(data, code, flag) on view; data is made
// from record when there is one.
toviad::host::Delivery display_start(const AdXmlData* record, int32_t code, int32_t flag,
                                     jobject view) CALLS_VIEW {
  using toviad::host::Delivery;
  if (view == nullptr) return Delivery::NotDelivered;
  JNIEnv* env = Adapter_Get_FirstEnv();
  if (env == nullptr) return Delivery::NotDelivered;
  LocalFrame frame(env);
  if (!frame.ok()) return Delivery::NotDelivered;
  if (!is_view(env, view)) return Delivery::NotDelivered;
  jmethodID start = toviad::jni::cached_method(env, JMethod::ViewDisplayStart);
  if (start == nullptr) return Delivery::NotDelivered;
  jobject data = nullptr;
  if (record != nullptr) {
    data = make_response_data(env, record);
    if (data == nullptr) {
      AD_LOGE("ui: no response data could be made; the ad is not delivered");
      return Delivery::NotDelivered;
    }
  }
  env->CallVoidMethod(view, start, data, static_cast<jint>(code), static_cast<jint>(flag));
  clear_exception(env);
  return Delivery::Delivered;
}

// Calls a no-argument or (II) method of an AdView, with no registry check.
void call_view(jobject view, JMethod which, bool with_counts, jint a, jint b) CALLS_VIEW {
  JNIEnv* env = Adapter_Get_FirstEnv();
  if (env == nullptr) return;
  LocalFrame frame(env);
  if (!frame.ok() || !is_view(env, view)) return;
  jmethodID method = toviad::jni::cached_method(env, which);
  if (method == nullptr) return;
  if (with_counts) {
    env->CallVoidMethod(view, method, a, b);
  } else {
    env->CallVoidMethod(view, method);
  }
  clear_exception(env);
}

// The engine's decision for a caller's own view reference.
bool may_reach(jobject view) {
  if (toviad::engine::delivery_may_reach(nullptr, Adapter_Get_FirstEnv(), view)) return true;
  AD_LOGD("ui: the view was released; the delivery is dropped");
  return false;
}

}  // namespace

namespace toviad {
namespace host {

Delivery deliver_ad(const AdXmlData* record, int32_t code, int32_t flag, jobject view) {
  if (record == nullptr) return Delivery::NotDelivered;
  return display_start(record, code, flag, view);
}

Delivery deliver_error(jobject view, int32_t code) { return display_start(nullptr, code, 0, view); }

void display_end_done(jobject view) {
  if (view == nullptr) return;
  call_view(view, JMethod::ViewDisplayEndDone, false, 0, 0);
}

}  // namespace host
}  // namespace toviad

extern "C" {

// The ad and failure deliveries end the life of the view's global
// reference, which the caller hands over.
void AD_Response_Ui(const AdXmlData* record, int32_t code, int32_t flag, jobject view) {
  if (view == nullptr) return;
  const GlobalRef owned = GlobalRef::adopt(view);
  if (may_reach(owned.get())) toviad::host::deliver_ad(record, code, flag, owned.get());
}

void AD_Response_Ui_error(jobject view, int32_t code) {
  if (view == nullptr) return;
  const GlobalRef owned = GlobalRef::adopt(view);
  if (may_reach(owned.get())) toviad::host::deliver_error(owned.get(), code);
}

void AD_Display_end_done(jobject view) {
  if (view == nullptr) return;
  if (may_reach(view)) toviad::host::display_end_done(view);
}

void AD_download_progress_callback(int32_t total_len, int32_t recv_len, jobject view) {
  if (view == nullptr) return;
  call_view(view, JMethod::ViewDownloadProgress, true, total_len, recv_len);
}

}  // extern "C"
