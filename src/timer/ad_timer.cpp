// Timer service, and the storing and freeing of the global memory block
// whose first part is the timer table (the block's handle and layout are in
// src/util/global_block.cpp).
//
// Each native timer is an entry of the table at the start of the global
// block, driven by its own java.util.Timer that calls back at every tick with
// the Java id it was given: the entry and a ticket of the creation (see
// ad_timer.h for why). Ticks, creations, deletions and the destruction of
// the block run on different threads at once, so (locks: util/lock_table.h):
//   - locks::timer_table guards changes of the block's handle and every
//     entry; a tick holds it only to copy its entry, never while the
//     callback runs;
//   - an entry's callback runs only as a complete copy (callback and user
//     data of the same creation), or not at all;
//   - a deletion from a thread that is not itself running a timer callback
//     waits until a callback of that entry running elsewhere has returned, so
//     that the caller may release the user data afterwards; a deletion from
//     inside a callback (its own timer or another one) never waits, which
//     rules out two callbacks waiting for each other;
//   - destroying the block clears the handle first (ticks then find nothing)
//     and waits, when called outside a callback, for the callbacks under way.
// No lock of this file is held while calling into Java or into a callback,
// except locks::timer_start around the Java side's CreateTimer.
#include "ad_timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <new>

#include "ad_util.h"
#include "jni/jni_support.h"
#include "host_bridge.h"
#include "timer/timer_service.h"
#include "util/global_block.h"
#include "util/immortal.h"
#include "util/lock_table.h"

using toviad::jni::JMethod;
using toviad::jni::JavaCall;
using toviad::jni::clear_exception;
using toviad::util::MutexLock;
using toviad::util::global_block;

toviad::util::Mutex toviad::locks::timer_start;
toviad::util::Mutex toviad::locks::timer_delete;
toviad::util::Mutex toviad::locks::timer_table;

namespace {

// The condition outlives static destruction, as the locks do: Java timer
// threads may still tick while the process exits.
toviad::util::Immortal<std::condition_variable> g_dispatch_done_storage;
std::condition_variable& g_dispatch_done = g_dispatch_done_storage.get();

// Bookkeeping kept beside the table (the block's layout is fixed), all under
// locks::timer_table, as the table's entries are.
struct EntryState {
  unsigned generation = 0;  // changes whenever the entry is filled or cleared
  int dispatching = 0;      // callbacks of this entry running now
  bool deleting = false;    // cleared, but its deletion has not finished yet
  // The Java side's id of the entry's current timer carries this ticket
  // (see ad_timer.h); it changes at every creation on the entry and is never
  // 0, so that Java ids never fall in 1..50.
  uint32_t ticket = 0;
  // Steady clock at creation, and the delay of the first tick: a Java tick
  // that comes earlier is not one of this timer.
  int64_t created_us = 0;
  int64_t first_due_us = 0;
};
EntryState g_state[AD_TIMER_COUNT] GUARDED_BY(toviad::locks::timer_table);
int g_dispatching_total GUARDED_BY(toviad::locks::timer_table) = 0;

// Tickets run through 1..kTicketSpan - 1 per entry: the Java id
// (index + 1) + 50 * ticket stays below 2^31.
constexpr uint32_t kTicketSpan = 42000000;
static_assert(static_cast<int64_t>(AD_TIMER_COUNT) * kTicketSpan + AD_TIMER_COUNT < 2147483647LL,
              "Java timer ids fit a jint");

// Slack granted to a first tick against its due time: java.util.Timer
// schedules on the wall clock in whole milliseconds, so a tick may come up
// to a millisecond before the delay has passed on the steady clock.
constexpr int64_t kEarlySlackUs = 1500;

int64_t steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t java_id_of(int index, uint32_t ticket) {
  return static_cast<int32_t>(index + 1 + static_cast<int64_t>(AD_TIMER_COUNT) * ticket);
}

// Timer callbacks running on this thread (0 outside any).
thread_local int t_dispatch_depth = 0;

// Cancels a Java timer and deletes its global reference.
void cancel_jtimer(jobject jtimer) CALLS_JAVA_HALF {
  if (jtimer == nullptr) return;
  toviad::jni::GlobalRef owned = toviad::jni::GlobalRef::adopt(jtimer);
  JavaCall call(JMethod::TimerCancel);
  call.call_void(owned.get());
}

// Waits (lock held by the caller) until no callback of the entry runs on
// another thread; a thread inside a timer callback does not wait.
void wait_for_entry_dispatch(MutexLock& lock, int index) REQUIRES(toviad::locks::timer_table) {
  if (t_dispatch_depth > 0) return;
  lock.wait(g_dispatch_done, [index]() REQUIRES(toviad::locks::timer_table) {
    return g_state[index].dispatching == 0;
  });
}

}  // namespace

namespace toviad {
namespace timer {

bool is_live(int32_t timer_id, AdTimerCallback callback) {
  if (timer_id < 1 || timer_id > AD_TIMER_COUNT || callback == nullptr) return false;
  MutexLock lock(toviad::locks::timer_table);
  AdGlobalMem* block = global_block();
  if (block == nullptr) return false;
  const AdTimerEntry& e = block->timers[timer_id - 1];
  return e.timer_id == timer_id && e.callback == callback;
}

}  // namespace timer
}  // namespace toviad

extern "C" {

void ad_global_mem_destroy(void) {
  jobject leftover[AD_TIMER_COUNT] = {};
  AdGlobalMem* block = nullptr;
  {
    MutexLock lock(toviad::locks::timer_table);
    block = toviad::util::exchange_global_block(nullptr);
    if (block == nullptr) return;
    for (int i = 0; i < AD_TIMER_COUNT; ++i) {
      AdTimerEntry& e = block->timers[i];
      if (e.callback != nullptr) g_state[i].generation++;
      leftover[i] = e.jtimer;
      e.jtimer = nullptr;
    }
    if (t_dispatch_depth == 0) {
      lock.wait(g_dispatch_done,
                []() REQUIRES(toviad::locks::timer_table) { return g_dispatching_total == 0; });
    }
  }
  // Timers still taken can never dispatch again: stop their Java timers.
  for (jobject jtimer : leftover) cancel_jtimer(jtimer);
  // A URL formatting call may still be working in the block's work area.
  MutexLock work_area(toviad::locks::work_area);
  ad_memory_global_free(block);
}

AdGlobalMem* ad_set_global_mem(AdGlobalMem* block) {
  MutexLock lock(toviad::locks::timer_table);
  toviad::util::exchange_global_block(block);
  return block;
}

AdGlobalMem* ad_set_global_mem_wrap(AdGlobalMem* block) { return ad_set_global_mem(block); }

AdTimerEntry* ad_get_global_timer_mem(void) {
  AdGlobalMem* block = global_block();
  return block == nullptr ? nullptr : block->timers;
}

jobject ad_create_jtimer(int32_t timer_id, int32_t ms) {
  JavaCall call(JMethod::UtilsCreateTimer);
  if (!call.ok()) return nullptr;
  JNIEnv* env = call.env();
  jclass task_class = nullptr;
  jmethodID task_ctor = toviad::jni::cached_method(env, JMethod::TimerTaskInit, &task_class);
  if (task_ctor == nullptr) return nullptr;
  jobject task = env->NewObject(task_class, task_ctor);
  if (task == nullptr || clear_exception(env)) return nullptr;
  jobject timer =
      call.call_static_object(static_cast<jint>(timer_id), static_cast<jint>(ms), task);
  if (timer == nullptr) return nullptr;
  return env->NewGlobalRef(timer);
}

void ad_delete_jtimer(int32_t index) {
  if (index < 0 || index >= AD_TIMER_COUNT) return;
  jobject jtimer = nullptr;
  {
    MutexLock lock(toviad::locks::timer_table);
    AdGlobalMem* block = global_block();
    if (block == nullptr) return;
    jtimer = block->timers[index].jtimer;
    block->timers[index].jtimer = nullptr;
  }
  cancel_jtimer(jtimer);
}

int32_t ad_create_timer(int32_t ms, AdTimerCallback callback, void* user_data) {
  // An entry without a callback counts as free: it cannot be created.
  if (callback == nullptr) return 0;
  MutexLock start_guard(toviad::locks::timer_start);
  int index = -1;
  int32_t timer_id = 0;
  int32_t java_id = 0;
  unsigned generation = 0;
  AdGlobalMem* block = nullptr;
  {
    MutexLock lock(toviad::locks::timer_table);
    block = global_block();
    if (block == nullptr) return 0;
    for (int i = 0; i < AD_TIMER_COUNT; ++i) {
      if (block->timers[i].callback == nullptr && !g_state[i].deleting) {
        index = i;
        break;
      }
    }
    if (index < 0) return 0;
    timer_id = index + 1;
    AdTimerEntry& e = block->timers[index];
    e.timer_id = timer_id;
    e.callback = callback;
    e.user_data = user_data;
    e.jtimer = nullptr;
    EntryState& st = g_state[index];
    generation = ++st.generation;
    st.ticket = st.ticket % (kTicketSpan - 1) + 1;
    java_id = java_id_of(index, st.ticket);
    st.created_us = steady_us();
    st.first_due_us = ms > 0 ? static_cast<int64_t>(ms) * 1000 - kEarlySlackUs : 0;
  }

  // The entry is complete before the Java timer exists, so its first tick
  // (which may come at once) finds it filled.
  jobject jtimer = ad_create_jtimer(java_id, ms);

  bool still_ours = false;
  {
    MutexLock lock(toviad::locks::timer_table);
    still_ours = global_block() == block && g_state[index].generation == generation;
    if (still_ours) {
      if (jtimer != nullptr) {
        block->timers[index].jtimer = jtimer;
      } else {
        // No Java timer: the entry would never tick, so free it again.
        std::memset(&block->timers[index], 0, sizeof(AdTimerEntry));
        g_state[index].generation++;
      }
    }
  }
  // Deleted (by its own first tick, or with the block) before the Java timer
  // could be stored: nothing else will stop it.
  if (!still_ours) cancel_jtimer(jtimer);
  return jtimer != nullptr ? timer_id : -1;
}

void ad_delete_timer(int32_t timer_id) {
  if (timer_id == 0) return;
  int index = -1;
  jobject jtimer = nullptr;
  {
    MutexLock delete_guard(toviad::locks::timer_delete);
    MutexLock lock(toviad::locks::timer_table);
    AdGlobalMem* block = global_block();
    if (block == nullptr) return;
    for (int i = 0; i < AD_TIMER_COUNT; ++i) {
      if (block->timers[i].timer_id == timer_id) {
        index = i;
        break;
      }
    }
    if (index < 0) return;
    jtimer = block->timers[index].jtimer;
    std::memset(&block->timers[index], 0, sizeof(AdTimerEntry));
    g_state[index].generation++;
    g_state[index].deleting = true;
  }
  cancel_jtimer(jtimer);
  MutexLock lock(toviad::locks::timer_table);
  wait_for_entry_dispatch(lock, index);
  g_state[index].deleting = false;
}

void ad_TimerHandler(JNIEnv* /*env*/, jclass /*cls*/, jint tick_id) {
  if (tick_id < 1) return;
  // 1..50: a native caller naming the entry's current timer. Above: an id
  // handed to the Java side, carrying the ticket of the creation it is for.
  const bool from_java = tick_id > AD_TIMER_COUNT;
  const int index = (tick_id - 1) % AD_TIMER_COUNT;
  const uint32_t ticket = static_cast<uint32_t>((tick_id - 1) / AD_TIMER_COUNT);
  const int32_t timer_id = index + 1;
  AdTimerCallback callback = nullptr;
  void* user_data = nullptr;
  {
    MutexLock lock(toviad::locks::timer_table);
    AdGlobalMem* block = global_block();
    if (block == nullptr) return;
    const AdTimerEntry& e = block->timers[index];
    if (e.callback == nullptr) return;
    if (from_java) {
      const EntryState& st = g_state[index];
      // A tick of a timer deleted before this one was created, or one that
      // comes before this timer's first tick is due: not this timer's.
      if (st.ticket != ticket) return;
      if (st.first_due_us > 0 && steady_us() - st.created_us < st.first_due_us) return;
    }
    callback = e.callback;
    user_data = e.user_data;
    g_state[index].dispatching++;
    g_dispatching_total++;
  }
  ++t_dispatch_depth;
  callback(timer_id, user_data);
  --t_dispatch_depth;
  {
    MutexLock lock(toviad::locks::timer_table);
    g_state[index].dispatching--;
    g_dispatching_total--;
  }
  g_dispatch_done.notify_all();
}

void JNICALL jni_ad_utils_timer_handler(JNIEnv* env, jclass cls, jint timer_id) {
  ad_TimerHandler(env, cls, timer_id);
}

}  // extern "C"
