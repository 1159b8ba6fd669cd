// Deliveries to a request's view, and the cached delivery: the last good ad
// of the location (a text ad, or a media ad whose file is there), or -100.
#include <cstring>
#include <utility>

#include "ad_engine.h"
#include "engine/ad_record_codec.h"
#include "engine/cache_store.h"
#include "engine/disk_worker.h"
#include "engine/engine_flow.h"
#include "engine/view_sink.h"
#include "host_bridge.h"
#include "util/ad_log.h"

namespace toviad {
namespace engine {

namespace {

bool may_reach(RequestCtx& request) {
  if (delivery_may_reach(&request.gate, nullptr, request.view)) return true;
  if (request.view != nullptr) AD_LOGD("engine: the view was released; the delivery is dropped");
  return false;
}

}  // namespace

void show_ad_locked(RequestCtx& request, const AdXmlData& ad, int32_t flag) {
  if (!may_reach(request)) return;
  view_sink::deliver_ad(&ad, 0, flag, request.view);
}

void show_error_locked(RequestCtx& request, int32_t code) {
  if (!may_reach(request)) return;
  view_sink::deliver_error(request.view, code);
}

void show_cached_locked(RequestCtx& request) {
  // Nothing is read for a view that hears nothing.
  if (!may_reach(request)) return;
  Location location;
  if (!location_of(request.tovicode, request.adlcode, &location)) {
    show_error_locked(request, kNoAd);
    return;
  }
  AdXmlData* ad = load_cached_ad(location);
  if (ad == nullptr) {
    show_error_locked(request, kNoAd);
    return;
  }
  show_ad_locked(request, *ad, 0);
  AD_xml_free_data(ad);
}

void show_cached_later(RequestRef request) {
  if (!request || request->view == nullptr) return;
  // std::function needs a copyable job: the reference rides in a shared
  // holder.
  auto held = std::make_shared<RequestRef>(std::move(request));
  post_disk_job([held]() {
    RequestCtx& r = **held;
    std::lock_guard<std::mutex> lock(r.deliver_lock);
    show_cached_locked(r);
  });
}

void deliver_cached(RequestCtx& request) {
  deliver_cached(request, request.adlcode, request.tovicode);
}

void deliver_cached(RequestCtx& request, const char* adlcode, const char* tovicode) {
  if (request.view == nullptr) return;
  ClaimedEntry entry = claim_entry_by_codes(adlcode, tovicode);
  show_cached_later(RequestRef::share_of(&request));
  // entry is disposed of here, before the delivery.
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
  deliver_cached(*request, adlcode, tovicode);
}
