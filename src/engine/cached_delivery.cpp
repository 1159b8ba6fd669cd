// Deliveries to a request's view, and the cached delivery: the last good ad
// of the location (a text ad, or a media ad whose file is there), or -100.
#include <cstring>

#include "ad_engine.h"
#include "engine/ad_record_codec.h"
#include "engine/cache_store.h"
#include "engine/engine_flow.h"
#include "engine/engine_log.h"
#include "host/ui_notify.h"
#include "host_bridge.h"
#include "util/ad_log.h"

namespace toviad {
namespace engine {

namespace {

constexpr int32_t kNoAd = -100;

// What a delivery was, for its log line.
enum class Shown { Fresh, Cached, Test };

bool reached_view(host::Delivery d) {
  return d == host::Delivery::Delivered || d == host::Delivery::DeliveredThenReleased;
}

void note_delivery(RequestCtx& request, host::Delivery d) {
  if (d == host::Delivery::Dropped || d == host::Delivery::DeliveredThenReleased) {
    request.view_dropped = true;
  }
}

// One line per delivery that reached its view.
void log_ad_delivered(const RequestCtx& request, const AdXmlData& ad, Shown shown) {
  if (!log::enabled(log::kInfo)) return;
  const char* kind = shown == Shown::Cached ? "cached" : shown == Shown::Test ? "test" : "fresh";
  AD_LOGI("engine: location %.64s: %s %s ad delivered in %lld ms", log_location(request), kind,
          ad.category == 1 ? "text" : "media", static_cast<long long>(ms_since_start(request)));
}


// True when nothing more may reach the request's view. A request whose view
// was released while it was under way spends one mark of the view (the one
// its release made, unless another path spent it) and is dropped.
bool view_gone(RequestCtx& request) {
  if (request.view == nullptr || request.view_dropped) return true;
  if (!request.released.load()) return false;
  clear_release_mark(request);
  request.view_dropped = true;
  return true;
}

void show_ad_as_locked(RequestCtx& request, const AdXmlData& ad, int32_t flag, Shown shown) {
  if (view_gone(request)) return;
  const host::Delivery d = host::deliver_ad(&ad, 0, flag, request.view);
  note_delivery(request, d);
  if (reached_view(d)) log_ad_delivered(request, ad, shown);
}

// A failure delivered; why ("" or "; ..." ) follows the line.
void show_error_as_locked(RequestCtx& request, int32_t code, const char* why) {
  if (view_gone(request)) return;
  const host::Delivery d = host::deliver_error(request.view, code);
  note_delivery(request, d);
  // The view has nothing to show: an ad is lost.
  if (reached_view(d)) {
    AD_LOGE("engine: location %.64s: nothing to show (%d) after %lld ms%s", log_location(request),
            static_cast<int>(code), static_cast<long long>(ms_since_start(request)), why);
  }
}

}  // namespace

void show_ad_locked(RequestCtx& request, const AdXmlData& ad, int32_t flag) {
  show_ad_as_locked(request, ad, flag, flag == 1 ? Shown::Test : Shown::Fresh);
}

void show_error_locked(RequestCtx& request, int32_t code, const char* why) {
  show_error_as_locked(request, code, why);
}

void show_cached_locked(RequestCtx& request) {
  if (request.view == nullptr) return;
  Location location;
  if (!location_of(request.tovicode, request.adlcode, &location)) {
    show_error_locked(request, kNoAd);
    return;
  }
  AdXmlData* ad = load_cached_ad(location);
  if (ad == nullptr) {
    show_error_as_locked(request, kNoAd, "; the location has no cached ad");
    return;
  }
  show_ad_as_locked(request, *ad, 0, Shown::Cached);
  if (ad->category != 1) clear_release_mark(request);
  AD_xml_free_data(ad);
}

void deliver_cached(RequestCtx& request) {
  if (request.view == nullptr) return;
  ClaimedEntry entry = claim_entry_of(&request);
  std::lock_guard<std::mutex> lock(request.deliver_lock);
  show_cached_locked(request);
  // entry is disposed of after the lock is released (destruction order).
}

void clear_release_mark(const RequestCtx& request) {
  if (request.view == nullptr) return;
  JNIEnv* env = Adapter_Get_FirstEnv();
  consume_release_mark(env, request.view);
}

}  // namespace engine
}  // namespace toviad

extern "C" void AD_to_ui_cache(const char* adlcode, const char* tovicode, jobject view) {
  using namespace toviad::engine;
  if (view == nullptr) return;
  // The caller keeps its codes; the view reference ends with the delivery.
  // A waiting request of the engine whose very code strings these are has
  // its entry taken out first.
  RequestRef request = RequestRef::make(copy_text(adlcode), copy_text(tovicode), view);
  ClaimedEntry entry;
  if (adlcode != nullptr && tovicode != nullptr) entry = claim_entry_by_codes(adlcode, tovicode);
  std::lock_guard<std::mutex> lock(request->deliver_lock);
  show_cached_locked(*request);
}
