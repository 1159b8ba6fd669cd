// The three registries: released views, waiting ad requests (cache-timer
// entries) and request timers, 20 entries each, searched from index 0.
#include "engine/registries.h"

#include <cstring>
#include <mutex>
#include <set>

#include "ad_timer.h"
#include "ad_util.h"
#include "host_bridge.h"
#include "util/ad_log.h"
#include "util/immortal.h"
#include "jni/jni_support.h"
#include "util/lock_table.h"

toviad::util::Mutex toviad::locks::registries;

namespace toviad {
namespace engine {

namespace {

struct ReleasedView {
  jobject view;  // weak global reference
  int32_t used;
};

struct CacheTimerEntry {
  int32_t tiemr_id;
  char* adlcode;  // the request's own strings, not owned
  char* tovicode;
  jobject view;   // the request's view reference, not owned
  int32_t used;
  AdCacheTimerCtx* ctx;  // owned
};

struct RequestTimerEntry {
  jobject view;
  int32_t used;
};

// The three tables, under locks::registries.
ReleasedView g_ad_release_adview[AD_REGISTRY_SIZE] GUARDED_BY(locks::registries);
CacheTimerEntry g_ad_cache_timer_obj[AD_REGISTRY_SIZE] GUARDED_BY(locks::registries);
RequestTimerEntry g_ad_timer_obj[AD_REGISTRY_SIZE] GUARDED_BY(locks::registries);
// Beside the fixed entries: who holds each cache-timer entry, and a
// generation that changes whenever an entry is taken or cleared, so that a
// handle of an earlier occupant finds nothing.
RequestCtx* g_entry_owner[AD_REGISTRY_SIZE] GUARDED_BY(locks::registries);
uint32_t g_entry_generation[AD_REGISTRY_SIZE] GUARDED_BY(locks::registries);

// Requests and events under way that have a view (any number), under
// locks::registries; never destroyed (a timer thread may end a request while the
// process exits).
toviad::util::Immortal<std::set<ViewGate*>> g_under_way_storage;
std::set<ViewGate*>& g_under_way = g_under_way_storage.get();

constexpr unsigned kIndexBits = 5;
static_assert(AD_REGISTRY_SIZE <= (1 << kIndexBits), "index fits in the handle");

uintptr_t make_handle(int index) REQUIRES(locks::registries) {
  return (static_cast<uintptr_t>(g_entry_generation[index]) << (kIndexBits + 1)) |
         (static_cast<uintptr_t>(index) << 1) | 1u;
}

// The index a handle names while its entry is still the same occupant, or -1.
int index_of_handle_locked(uintptr_t handle) REQUIRES(locks::registries) {
  if ((handle & 1u) == 0) return -1;
  const int index = static_cast<int>((handle >> 1) & ((1u << kIndexBits) - 1));
  if (index >= AD_REGISTRY_SIZE) return -1;
  if (!g_ad_cache_timer_obj[index].used || make_handle(index) != handle) return -1;
  return index;
}

using jni::same_object;

int find_released_locked(JNIEnv* env, jobject view) REQUIRES(locks::registries) {
  if (view == nullptr || env == nullptr) return -1;
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    if (g_ad_release_adview[i].used && same_object(env, g_ad_release_adview[i].view, view)) {
      return i;
    }
  }
  return -1;
}

void clear_released_locked(JNIEnv* env, int index) REQUIRES(locks::registries) {
  ReleasedView& e = g_ad_release_adview[index];
  jni::delete_weak_ref(env, e.view);
  e.view = nullptr;
  e.used = 0;
}

}  // namespace

ClaimedEntry detach_entry_locked(int index) REQUIRES(locks::registries) {
  CacheTimerEntry& e = g_ad_cache_timer_obj[index];
  ClaimedEntry claimed;
  claimed.taken_ = true;
  claimed.timer_id_ = e.tiemr_id;
  claimed.timer_ctx_ = e.ctx;
  claimed.owner_ = RequestRef::adopt(g_entry_owner[index]);
  std::memset(&e, 0, sizeof(e));
  g_entry_owner[index] = nullptr;
  ++g_entry_generation[index];
  return claimed;
}

ClaimedEntry::ClaimedEntry(ClaimedEntry&& other) noexcept
    : taken_(other.taken_),
      timer_id_(other.timer_id_),
      timer_ctx_(other.timer_ctx_),
      owner_(std::move(other.owner_)) {
  other.taken_ = false;
  other.timer_ctx_ = nullptr;
}

ClaimedEntry& ClaimedEntry::operator=(ClaimedEntry&& other) noexcept {
  if (this != &other) {
    dispose();
    taken_ = other.taken_;
    timer_id_ = other.timer_id_;
    timer_ctx_ = other.timer_ctx_;
    owner_ = std::move(other.owner_);
    other.taken_ = false;
    other.timer_ctx_ = nullptr;
  }
  return *this;
}

void ClaimedEntry::dispose() {
  if (!taken_) return;
  taken_ = false;
  // A timer that could not be made holds 0 or -1: nothing to delete.
  if (timer_id_ > 0) ad_delete_timer(timer_id_);
  ad_free(timer_ctx_);
  timer_ctx_ = nullptr;
  owner_.reset();
}

uintptr_t take_cache_timer_entry(const RequestRef& request) {
  auto* timer_ctx =
      static_cast<AdCacheTimerCtx*>(ad_calloc(static_cast<int>(sizeof(AdCacheTimerCtx))));
  if (timer_ctx == nullptr) return 0;
  timer_ctx->adlcode = request->adlcode;
  timer_ctx->tovicode = request->tovicode;
  util::MutexLock lock(locks::registries);
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    CacheTimerEntry& e = g_ad_cache_timer_obj[i];
    if (e.used) continue;
    e.tiemr_id = 0;
    e.adlcode = request->adlcode;
    e.tovicode = request->tovicode;
    e.view = request->view;
    e.used = 1;
    e.ctx = timer_ctx;
    g_entry_owner[i] = request.share().release();
    ++g_entry_generation[i];
    return make_handle(i);
  }
  ad_free(timer_ctx);
  AD_LOGW("engine: all %d cache-timer entries are taken", AD_REGISTRY_SIZE);
  return 0;
}

bool set_cache_timer_id(uintptr_t handle, int32_t timer_id) {
  util::MutexLock lock(locks::registries);
  const int index = index_of_handle_locked(handle);
  if (index < 0) return false;
  g_ad_cache_timer_obj[index].tiemr_id = timer_id;
  return true;
}

ClaimedEntry claim_entry_by_codes(const char* adlcode, const char* tovicode) {
  if (adlcode == nullptr || tovicode == nullptr) return ClaimedEntry();
  util::MutexLock lock(locks::registries);
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    const CacheTimerEntry& e = g_ad_cache_timer_obj[i];
    if (e.used && e.adlcode == adlcode && e.tovicode == tovicode) return detach_entry_locked(i);
  }
  return ClaimedEntry();
}

RequestRef request_with_codes(const char* adlcode, const char* tovicode) {
  if (adlcode == nullptr || tovicode == nullptr) return RequestRef();
  util::MutexLock lock(locks::registries);
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    const CacheTimerEntry& e = g_ad_cache_timer_obj[i];
    if (e.used && e.adlcode == adlcode && e.tovicode == tovicode) {
      return RequestRef::share_of(g_entry_owner[i]);
    }
  }
  return RequestRef();
}

ClaimedEntry claim_entry_of(const RequestCtx* request) {
  if (request == nullptr) return ClaimedEntry();
  return claim_entry_by_codes(request->adlcode, request->tovicode);
}

ClaimedEntry claim_entry_by_handle(uintptr_t handle) {
  util::MutexLock lock(locks::registries);
  const int index = index_of_handle_locked(handle);
  if (index < 0) return ClaimedEntry();
  return detach_entry_locked(index);
}

RequestRef request_of_handle(uintptr_t handle) {
  util::MutexLock lock(locks::registries);
  const int index = index_of_handle_locked(handle);
  if (index < 0) return RequestRef();
  return RequestRef::share_of(g_entry_owner[index]);
}

void add_under_way(ViewGate* gate) {
  util::MutexLock lock(locks::registries);
  g_under_way.insert(gate);
}

void remove_under_way(ViewGate* gate) {
  JNIEnv* env = gate->released.load() ? Adapter_Get_FirstEnv() : nullptr;
  util::MutexLock lock(locks::registries);
  g_under_way.erase(gate);
  if (env == nullptr) return;
  // The released-view entries of the view last while something released
  // of it is under way.
  for (ViewGate* other : g_under_way) {
    if (other->released.load() && same_object(env, other->view, gate->view)) return;
  }
  for (int index = find_released_locked(env, gate->view); index >= 0;
       index = find_released_locked(env, gate->view)) {
    clear_released_locked(env, index);
  }
}

bool delivery_may_reach(const ViewGate* gate, JNIEnv* env, jobject view) {
  if (gate != nullptr) return gate->view != nullptr && !gate->released.load();
  if (view == nullptr) return false;
  if (env == nullptr) return true;
  util::MutexLock lock(locks::registries);
  for (const ViewGate* other : g_under_way) {
    if (other->released.load() && same_object(env, other->view, view)) return false;
  }
  return true;
}

void release_all_entries() {
  ClaimedEntry claimed[AD_REGISTRY_SIZE];
  JNIEnv* env = Adapter_Get_FirstEnv();
  {
    util::MutexLock lock(locks::registries);
    for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
      if (g_ad_cache_timer_obj[i].used) claimed[i] = detach_entry_locked(i);
      if (g_ad_release_adview[i].used) clear_released_locked(env, i);
    }
  }
  // claimed[] is disposed of here, outside the lock.
}

}  // namespace engine
}  // namespace toviad

using namespace toviad::engine;

extern "C" {

int32_t ad_logic_release_resource(jobject view) {
  JNIEnv* env = Adapter_Get_FirstEnv();
  // A null view could never be found again: it makes no mark.
  if (env == nullptr || view == nullptr) return -1;
  toviad::util::MutexLock lock(toviad::locks::registries);
  // Every request and event of the view under way hears nothing more,
  // however many there are and whichever of their paths ends first. With
  // none under way the release leaves no mark: the view's next request is
  // delivered.
  bool reached = false;
  for (ViewGate* gate : g_under_way) {
    if (same_object(env, gate->view, view)) {
      gate->released.store(true);
      reached = true;
    }
  }
  if (!reached) return -1;
  // One entry per view is enough for the exported lookups.
  const int existing = find_released_locked(env, view);
  if (existing >= 0) return existing;
  int index = -1;
  for (int i = 0; i < AD_REGISTRY_SIZE && index < 0; ++i) {
    if (!g_ad_release_adview[i].used) index = i;
  }
  if (index < 0) {
    // A full table: marks of views that have been collected meanwhile can
    // never match again and make room.
    for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
      ReleasedView& e = g_ad_release_adview[i];
      if (toviad::jni::is_collected(env, e.view)) {
        clear_released_locked(env, i);
        if (index < 0) index = i;
      }
    }
  }
  if (index < 0) {
    AD_LOGW("engine: all %d released-view entries are taken; the release is not recorded",
            AD_REGISTRY_SIZE);
    return -1;
  }
  jobject weak = toviad::jni::new_weak_ref(env, view);
  if (weak == nullptr) return -1;
  g_ad_release_adview[index].view = weak;
  g_ad_release_adview[index].used = 1;
  return index;
}

int32_t ADGetUnusedReleaseView(void) {
  toviad::util::MutexLock lock(toviad::locks::registries);
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    if (!g_ad_release_adview[i].used) return i;
  }
  return -1;
}

int32_t ADGetUsedReleaseView(jobject view) {
  JNIEnv* env = Adapter_Get_FirstEnv();
  toviad::util::MutexLock lock(toviad::locks::registries);
  return find_released_locked(env, view);
}

void ADMemsetReleaseView(int32_t index) {
  if (index < 0 || index >= AD_REGISTRY_SIZE) return;
  JNIEnv* env = Adapter_Get_FirstEnv();
  toviad::util::MutexLock lock(toviad::locks::registries);
  clear_released_locked(env, index);
}

int32_t ADGetUnusedADL(void) {
  toviad::util::MutexLock lock(toviad::locks::registries);
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    if (!g_ad_cache_timer_obj[i].used) return i;
  }
  return -1;
}

int32_t ADGetUsedADL(const char* adlcode, const char* tovicode) {
  if (adlcode == nullptr || tovicode == nullptr) return -1;
  toviad::util::MutexLock lock(toviad::locks::registries);
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    const CacheTimerEntry& e = g_ad_cache_timer_obj[i];
    if (e.used && e.adlcode == adlcode && e.tovicode == tovicode) return i;
  }
  return -1;
}

int32_t ADGetUsedADLobj(jobject view) {
  JNIEnv* env = Adapter_Get_FirstEnv();
  toviad::util::MutexLock lock(toviad::locks::registries);
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    const CacheTimerEntry& e = g_ad_cache_timer_obj[i];
    if (e.used && same_object(env, e.view, view)) return i;
  }
  return -1;
}

int32_t ADGetUnusedObj(void) {
  toviad::util::MutexLock lock(toviad::locks::registries);
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    if (!g_ad_timer_obj[i].used) return i;
  }
  return -1;
}

int32_t ADGetUsedObj(jobject view) {
  JNIEnv* env = Adapter_Get_FirstEnv();
  toviad::util::MutexLock lock(toviad::locks::registries);
  for (int i = 0; i < AD_REGISTRY_SIZE; ++i) {
    const RequestTimerEntry& e = g_ad_timer_obj[i];
    if (e.used && same_object(env, e.view, view)) return i;
  }
  return -1;
}

}  // extern "C"
