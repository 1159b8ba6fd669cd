// The engine's side of the three registries: claims of cache-timer entries
// and the releases of views, each one search-and-change under the engine
// lock.
//
// Lock order: src/util/lock_table.h (the HTTP client holds none of its
// locks while it calls a completion callback). The engine lock (locks::registries) is
// held only around table work (JNI reference comparisons included), never
// across a call into Java code, ad_delete_timer or a delivery.
#ifndef TOVIAD_ENGINE_REGISTRIES_H
#define TOVIAD_ENGINE_REGISTRIES_H

#include <jni.h>
#include <stdint.h>

#include "ad_registry.h"
#include "engine/request_ctx.h"
#include "util/lock_table.h"

namespace toviad {
namespace engine {

// A cache-timer entry taken out of the table. Disposing of it (at the
// latest when it goes out of scope) deletes its timer, frees its timer
// context and drops its hold on the request: do that outside every lock.
class ClaimedEntry {
 public:
  ClaimedEntry() = default;
  ~ClaimedEntry() { dispose(); }
  ClaimedEntry(ClaimedEntry&& other) noexcept;
  ClaimedEntry& operator=(ClaimedEntry&& other) noexcept;
  ClaimedEntry(const ClaimedEntry&) = delete;
  ClaimedEntry& operator=(const ClaimedEntry&) = delete;

  explicit operator bool() const { return taken_; }
  // The timer that fired for this entry deletes itself: disposal then
  // leaves the timer alone (its id may already be another timer's).
  void forget_timer() { timer_id_ = 0; }
  // A new reference to the request that held the entry.
  RequestRef owner() const { return owner_.share(); }
  void dispose();

 private:
  friend ClaimedEntry detach_entry_locked(int index) REQUIRES(locks::registries);
  bool taken_ = false;
  int32_t timer_id_ = 0;
  AdCacheTimerCtx* timer_ctx_ = nullptr;
  RequestRef owner_;
};

// Takes the first free cache-timer entry for the request (its codes, view
// and a reference to it) with no timer yet. Returns the handle that the
// timer's user data carries, or 0 when the table is full or memory ran out.
uintptr_t take_cache_timer_entry(const RequestRef& request);
// Stores the timer id in the entry of handle; false when the entry was
// claimed meanwhile, which only its own timer (deleting itself as it fires)
// or a shut-down (which stops every timer with the global block) can do.
bool set_cache_timer_id(uintptr_t handle, int32_t timer_id);
// The entry whose codes are these very strings, taken out.
ClaimedEntry claim_entry_by_codes(const char* adlcode, const char* tovicode);
// The entry of the request (identity of its code strings), taken out.
ClaimedEntry claim_entry_of(const RequestCtx* request);
// The entry that handle names, taken out (nothing when it is gone).
ClaimedEntry claim_entry_by_handle(uintptr_t handle);
// A new reference to the request of the entry whose codes are these very
// strings, or none; the entry stays.
RequestRef request_with_codes(const char* adlcode, const char* tovicode);
// A new reference to the request of the entry that handle names, or none.
RequestRef request_of_handle(uintptr_t handle);
// True when ptr is a handle made by take_cache_timer_entry (not a pointer).
inline bool is_entry_handle(const void* ptr) {
  return (reinterpret_cast<uintptr_t>(ptr) & 1u) != 0;
}

// Releases of views. A release reaches only what is under way for that
// view when it comes: every request and display-end event with the view
// holds a ViewGate that is under way from its start to its end, and a
// release marks the gates of the view under way then (and records a released-view
// entry for the exported lookups while one of them is under way). A
// release with nothing under way leaves no mark; a request started after
// it is delivered as any other.
//
// Whether a delivery may reach its view is decided in one place,
// delivery_may_reach; every path that calls the view asks it first.

// A request or event of gate->view (not null) is under way from its start
// to its end.
void add_under_way(ViewGate* gate);
void remove_under_way(ViewGate* gate);

// True when a delivery may reach the view: for a request or event (gate
// not null), when no release came while it was under way; for a caller's
// own view reference given to an exported notification (gate null), when
// no request or event of that view under way was released.
bool delivery_may_reach(const ViewGate* gate, JNIEnv* env, jobject view);

// Shut-down: every cache-timer entry is taken out and disposed of (its view
// hears nothing), every released-view entry cleared.
void release_all_entries();

}  // namespace engine
}  // namespace toviad

#endif
