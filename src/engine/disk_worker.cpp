// The disk worker's queue and its timer.
#include "engine/disk_worker.h"

#include <deque>
#include <mutex>
#include <utility>

#include "ad_timer.h"
#include "timer/timer_service.h"
#include "util/ad_log.h"
#include "util/immortal.h"

namespace toviad {
namespace engine {

namespace {

// Never destroyed: a timer thread may post or run a job while the process
// exits.
struct Worker {
  std::mutex lock;      // the queue and the timer id
  std::mutex run_lock;  // held while a job runs: jobs never overlap
  std::deque<DiskJob> jobs;
  int32_t timer_id = 0;  // the worker's timer, 0 when none
};
toviad::util::Immortal<Worker> g_worker_storage;
Worker& g_worker = g_worker_storage.get();
// True on a thread while it runs jobs: a job that posts only queues (the
// running loop takes it up).
thread_local bool t_running_jobs = false;

// Takes the next job, or (queue empty) gives up the worker's timer when it
// is timer_id's. False when there is no job.
bool next_job(int32_t timer_id, DiskJob* job) {
  std::lock_guard<std::mutex> lock(g_worker.lock);
  if (g_worker.jobs.empty()) {
    if (timer_id != 0 && g_worker.timer_id == timer_id) {
      g_worker.timer_id = 0;
      // From inside its own callback this never waits.
      ad_delete_timer(timer_id);
    }
    return false;
  }
  *job = std::move(g_worker.jobs.front());
  g_worker.jobs.pop_front();
  return true;
}

void run_jobs(int32_t timer_id) {
  std::lock_guard<std::mutex> run(g_worker.run_lock);
  t_running_jobs = true;
  DiskJob job;
  while (next_job(timer_id, &job)) {
    job();
    job = nullptr;
  }
  t_running_jobs = false;
}

void worker_tick(int32_t timer_id, void* /*user_data*/) {
  {
    std::lock_guard<std::mutex> lock(g_worker.lock);
    // A late tick of an earlier worker timer, or one that a shut-down
    // replaced, leaves the queue to the current one.
    if (g_worker.timer_id != timer_id) return;
  }
  run_jobs(timer_id);
}

}  // namespace

void post_disk_job(DiskJob job) {
  {
    std::lock_guard<std::mutex> lock(g_worker.lock);
    g_worker.jobs.push_back(std::move(job));
    if (t_running_jobs) return;
    if (g_worker.timer_id != 0 && !toviad::timer::is_live(g_worker.timer_id, worker_tick)) {
      // Gone with a shut-down of the timers: a new one takes over.
      g_worker.timer_id = 0;
    }
    if (g_worker.timer_id != 0) return;
    int32_t id = ad_create_timer(1, worker_tick, nullptr);
    if (id > 0) {
      g_worker.timer_id = id;
      return;
    }
  }
  AD_LOGW("engine: no timer for the disk worker; its work runs here");
  run_jobs(0);
}

void run_disk_jobs_now() {
  if (!t_running_jobs) run_jobs(0);
}

}  // namespace engine
}  // namespace toviad
