// The disk worker's queue and its timer.
#include "engine/disk_worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "ad_settings.h"
#include "ad_timer.h"
#include "timer/timer_service.h"
#include "util/ad_log.h"
#include "util/immortal.h"
#include "util/lock_table.h"
#include "util/mutex.h"

namespace toviad {
namespace engine {

namespace {

// How long the worker's timer stays for more work after the queue ran
// empty, and the slice in which it looks whether the timers shut down.
constexpr int kIdleMs = AD_SETTING_DISK_WORKER_IDLE_MS;
constexpr int kIdleSliceMs = 10;
static_assert(kIdleMs >= 0, "idle time");

// Never destroyed: a timer thread may post or run a job while the process
// exits.
struct Worker {
  util::Mutex run_lock;                         // held while jobs run: jobs never overlap
  // The queue and the timer id. The worker's timer is made under it, and
  // the timer service takes its own locks inside.
  util::Mutex lock ACQUIRED_AFTER(run_lock) ACQUIRED_BEFORE(locks::timer_start, locks::timer_table);
  std::condition_variable more;                 // a job was posted
  std::deque<DiskJob> jobs GUARDED_BY(lock);
  int32_t timer_id GUARDED_BY(lock) = 0;  // the worker's timer, 0 when none
};
toviad::util::Immortal<Worker> g_worker_storage;
Worker& g_worker = g_worker_storage.get();
// True on a thread while it runs jobs: a job that posts only queues (the
// running loop takes it up).
thread_local bool t_running_jobs = false;

void worker_tick(int32_t timer_id, void* user_data);

// Takes the next job; false when there is none.
bool next_job(DiskJob* job) EXCLUDES(g_worker.lock) {
  util::MutexLock lock(g_worker.lock);
  if (g_worker.jobs.empty()) return false;
  *job = std::move(g_worker.jobs.front());
  g_worker.jobs.pop_front();
  return true;
}

// Runs every queued job, one at a time.
void run_queued() EXCLUDES(g_worker.run_lock, g_worker.lock) {
  util::MutexLock run(g_worker.run_lock);
  t_running_jobs = true;
  DiskJob job;
  while (next_job(&job)) {
    job();
    job = nullptr;
  }
  t_running_jobs = false;
}

// On the worker's timer: runs what is queued, then stays a while for more
// (asleep, no CPU) and gives its timer up once nothing came. A shut-down of
// the timers ends the stay within one slice.
void run_as_worker(int32_t timer_id) {
  for (;;) {
    run_queued();
    util::MutexLock lock(g_worker.lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleMs);
    while (g_worker.jobs.empty() && g_worker.timer_id == timer_id &&
           toviad::timer::is_live(timer_id, worker_tick) &&
           std::chrono::steady_clock::now() < until) {
      // Woken by a post, or after a slice; the loop looks again either way.
      g_worker.lock.wait_for(g_worker.more, std::chrono::milliseconds(kIdleSliceMs),
                             []() REQUIRES(g_worker.lock) { return !g_worker.jobs.empty(); });
    }
    if (g_worker.timer_id != timer_id) return;  // replaced after a shut-down
    if (!g_worker.jobs.empty()) continue;
    g_worker.timer_id = 0;
    // From inside its own callback this never waits.
    ad_delete_timer(timer_id);
    return;
  }
}

void worker_tick(int32_t timer_id, void* /*user_data*/) {
  {
    util::MutexLock lock(g_worker.lock);
    // A late tick of an earlier worker timer, or one that a shut-down
    // replaced, leaves the queue to the current one.
    if (g_worker.timer_id != timer_id) return;
  }
  run_as_worker(timer_id);
}

}  // namespace

void post_disk_job(DiskJob job) {
  {
    util::MutexLock lock(g_worker.lock);
    g_worker.jobs.push_back(std::move(job));
    g_worker.more.notify_one();
    if (t_running_jobs) return;
    if (g_worker.timer_id != 0 && !toviad::timer::is_live(g_worker.timer_id, worker_tick)) {
      // Gone with a shut-down of the timers: a new one takes over.
      g_worker.timer_id = 0;
    }
    if (g_worker.timer_id != 0) return;
    // What the timer service takes inside while this lock is held, stated
    // so that the analysis checks their order (it cannot see into the call).
    int32_t id = 0;
    {
      util::CalleeTakes start(locks::timer_start);
      util::CalleeTakes table(locks::timer_table);
      id = ad_create_timer(1, worker_tick, nullptr);
    }
    if (id > 0) {
      g_worker.timer_id = id;
      return;
    }
  }
  AD_LOGW("engine: no timer for the disk worker; its work runs here");
  run_queued();
}

void run_disk_jobs_now() {
  if (!t_running_jobs) run_queued();
}

}  // namespace engine
}  // namespace toviad
