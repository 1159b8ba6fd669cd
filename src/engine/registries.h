// The engine's side of the three registries: claims of cache-timer entries
// and the consumption of released-view marks, each one search-and-change
// under the engine lock.
//
// Lock order: src/util/lock_table.h. The engine lock g_ad_lock is held
// only around table work (JNI reference comparisons included), never
// across a call into Java code, ad_delete_timer or a delivery.
#ifndef TOVIAD_ENGINE_REGISTRIES_H
#define TOVIAD_ENGINE_REGISTRIES_H

#include <jni.h>
#include <stdint.h>

#include "ad_registry.h"
#include "engine/request_ctx.h"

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
  friend ClaimedEntry detach_entry_locked(int index);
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
// A new reference to the request of the entry that handle names, or none.
RequestRef request_of_handle(uintptr_t handle);
// True when ptr is a handle made by take_cache_timer_entry (not a pointer).
inline bool is_entry_handle(const void* ptr) {
  return (reinterpret_cast<uintptr_t>(ptr) & 1u) != 0;
}

// Requests under way with a view, so that a release of that view reaches
// every one of them (the context calls these as it begins and ends).
void add_request_under_way(RequestCtx* request);
void remove_request_under_way(RequestCtx* request);

// Clears the first released-view mark of view; true when there was one.
bool consume_release_mark(JNIEnv* env, jobject view);

// Shut-down: every cache-timer entry is taken out and disposed of (its view
// hears nothing), every released-view mark cleared.
void release_all_entries();

}  // namespace engine
}  // namespace toviad

#endif
