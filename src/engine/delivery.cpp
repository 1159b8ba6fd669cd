// Deliveries to a request's view, and the cached delivery: the last good ad
// of the location (a text ad, or a media ad whose file is there), or -100.
#include "engine/delivery.h"

#include <cstring>
#include <utility>

#include "ad_engine.h"
#include "engine/ad_record_codec.h"
#include "engine/cache_store.h"
#include "engine/disk_worker.h"
#include "engine/engine_log.h"
#include "engine/registries.h"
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

// What a delivery was, for its log line.
enum class Shown { Fresh, Cached, Test };

bool reached_view(view_sink::Delivery d) { return d == view_sink::Delivery::Delivered; }

// One line per delivery that reached its view.
void log_ad_delivered(const RequestCtx& request, const AdXmlData& ad, Shown shown) {
  if (!log::enabled(log::kInfo)) return;
  const char* kind = shown == Shown::Cached ? "cached" : shown == Shown::Test ? "test" : "fresh";
  AD_LOGI("engine: location %.64s: %s %s ad delivered in %lld ms", log_location(request), kind,
          ad.category == 1 ? "text" : "media", static_cast<long long>(ms_since_start(request)));
}

void show_ad_as_locked(RequestCtx& request, const AdXmlData& ad, int32_t flag, Shown shown)
    REQUIRES(request.deliver_lock) {
  if (!may_reach(request)) return;
  if (reached_view(view_sink::deliver_ad(&ad, 0, flag, request.view))) {
    log_ad_delivered(request, ad, shown);
  }
}

// A failure delivered; why ("" or "; ...") ends its line.
void show_error_as_locked(RequestCtx& request, int32_t code, const char* why)
    REQUIRES(request.deliver_lock) {
  if (!may_reach(request)) return;
  // The view has nothing to show: an ad is lost.
  if (reached_view(view_sink::deliver_error(request.view, code))) {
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

namespace {

// show_cached_locked, after the location's look when look is true.
void show_cached_after(RequestCtx& request, bool look) REQUIRES(request.deliver_lock) {
  // Nothing is read for a view that hears nothing.
  if (!may_reach(request)) {
    if (look && request.placed) look_at_location(request.location);
    return;
  }
  if (!request.placed) {
    show_error_locked(request, kNoAd);
    return;
  }
  AdXmlData* ad = look ? look_and_load(request.location) : load_cached_ad(request.location);
  if (ad == nullptr) {
    show_error_as_locked(request, kNoAd, "; the location has no cached ad");
    return;
  }
  show_ad_as_locked(request, *ad, 0, Shown::Cached);
  AD_xml_free_data(ad);
}

void post_cached(RequestRef request, bool look) {
  // std::function needs a copyable job: the reference rides in a shared
  // holder.
  auto held = std::make_shared<RequestRef>(std::move(request));
  post_disk_job([held, look]() {
    RequestCtx& r = **held;
    util::MutexLock lock(r.deliver_lock);
    show_cached_after(r, look);
  });
}

}  // namespace

void show_cached_locked(RequestCtx& request) { show_cached_after(request, false); }

void show_cached_later(RequestRef request) {
  if (!request || request->view == nullptr) return;
  post_cached(std::move(request), false);
}

namespace {

bool deliver_cached_claiming(RequestCtx& request, ClaimedEntry entry, IfGone if_gone,
                             bool look_first) {
  const bool claimed = static_cast<bool>(entry);
  if (request.view != nullptr && (claimed || if_gone == IfGone::ShowCached)) {
    post_cached(RequestRef::share_of(&request), look_first);
  } else if (look_first && request.placed) {
    const Location location = request.location;
    post_disk_job([location]() { look_at_location(location); });
  }
  // Before the delivery runs: deleting the entry's timer waits for a
  // running callback of it, which may wait for the deliver lock.
  entry.dispose();
  return claimed;
}

}  // namespace

bool deliver_cached(RequestCtx& request, IfGone if_gone, bool look_first) {
  return deliver_cached_claiming(request, claim_entry_of(&request), if_gone, look_first);
}

bool deliver_cached_for(RequestCtx& request, const char* adlcode, const char* tovicode,
                        IfGone if_gone) {
  return deliver_cached_claiming(request, claim_entry_by_codes(adlcode, tovicode), if_gone,
                                 false);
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
  deliver_cached_for(*request, adlcode, tovicode);
}
