// The engine's disk worker: the cache store's changing work (syncs, record
// switches, sweeps, folder creation) and the cached deliveries that the
// HTTP client's completion callbacks decide on run here, one job at a time
// in the order posted, on a Java timer thread of their own. Nothing of it
// runs on the polling routine, under the HTTP client's lock, or on a
// caller's thread.
//
// Posting takes the worker's lock only around its queue. A job runs under
// no lock of the engine but the worker's run lock, which nothing else
// waits for except a shut-down (run_disk_jobs_now). Once the queue is empty
// the worker's timer stays AD_SETTING_DISK_WORKER_IDLE_MS for more (asleep),
// then deletes itself; the next post makes a new one.
// Where no timer can be made (the 50 are taken, or no global block), the
// job runs on the posting thread rather than never.
#ifndef TOVIAD_ENGINE_DISK_WORKER_H
#define TOVIAD_ENGINE_DISK_WORKER_H

#include <functional>

namespace toviad {
namespace engine {

using DiskJob = std::function<void()>;

// Queues job behind those already posted.
void post_disk_job(DiskJob job);

// Runs every job still queued on the calling thread, after the one that
// runs now (if any): for the shut-down, and for tests that wait for the
// disk.
void run_disk_jobs_now();

}  // namespace engine
}  // namespace toviad

#endif
