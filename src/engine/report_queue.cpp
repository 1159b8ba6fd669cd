// The queue of tracking reports that wait for a free slot of the HTTP
// client, and the shared hold of a display-end event's view.
#include <memory>
#include <utility>

#include "engine/registries.h"
#include "engine/tracking.h"
#include "engine/view_sink.h"
#include "host_bridge.h"
#include "engine/engine_log.h"
#include "util/ad_log.h"

namespace toviad {
namespace engine {

ViewHold::ViewHold(jobject view) : view_ref_(jni::GlobalRef::adopt(view)), view_(view) {
  gate_.view = view;
  add_under_way(&gate_);
}

void ViewHold::acknowledge() {
  // Released by the Java side while the event was under way: neither this
  // acknowledgement nor a later one of the same event reaches it.
  if (!delivery_may_reach(&gate_, nullptr, view_)) return;
  view_sink::display_end_done(view_);
}

HoldRef make_hold(jobject view) {
  if (view == nullptr) return HoldRef();
  return HoldRef::make(view);
}

ViewHold::~ViewHold() {
  remove_under_way(&gate_);
}

ReportQueue::~ReportQueue() {
  for (Report& report : queue_) report.hold.release();
}

SendOutcome ReportQueue::submit(Report report) {
  drain();  // reports that wait go first
  bool behind_others;
  {
    util::MutexLock lock(lock_);
    behind_others = !queue_.empty();
  }
  if (!behind_others) {
    const int32_t rc = place_(report);
    if (rc >= 0) return SendOutcome::Placed;
    if (rc != AD_HTTP_SLOT_ERR) return SendOutcome::Refused;
  }
  if (report.url.size() > kReportMaxUrl) {
    AD_LOGW("tracking: a report of %zu bytes cannot wait; it is dropped", report.url.size());
    return SendOutcome::Refused;
  }
  {
    util::MutexLock lock(lock_);
    if (queue_.size() >= capacity_) {
      // One line for a run of drops, not one per report.
      if (!dropping_) {
        AD_LOGW("tracking: %zu reports wait already; reports are dropped", queue_.size());
      }
      dropping_ = true;
      return SendOutcome::Refused;
    }
    dropping_ = false;
    queue_.push_back(std::move(report));
  }
  // A slot may have come free between the busy answer and the queueing,
  // with nobody left to drain.
  drain();
  return SendOutcome::Queued;
}

void ReportQueue::drain() {
  {
    util::MutexLock lock(lock_);
    if (draining_) {
      again_ = true;
      return;
    }
    draining_ = true;
    again_ = false;
  }
  for (;;) {
    Report report;
    {
      util::MutexLock lock(lock_);
      if (queue_.empty()) {
        draining_ = false;
        return;
      }
      report = std::move(queue_.front());
      queue_.pop_front();
      again_ = false;
    }
    const int32_t rc = place_(report);
    if (rc >= 0) continue;
    if (rc == AD_HTTP_SLOT_ERR) {
      util::MutexLock lock(lock_);
      queue_.push_front(std::move(report));
      // Busy: the next completion drains again. A drain asked for while
      // this one placed (a slot freed meanwhile) is this one's to retry.
      if (!again_) {
        draining_ = false;
        return;
      }
      again_ = false;
      continue;
    }
    AD_LOGW("tracking: a waiting report cannot be sent: %s", describe_failure(rc).text);
    not_sent_(report);
  }
}

void ReportQueue::drop_all() {
  std::deque<Report> dropped;
  {
    util::MutexLock lock(lock_);
    dropped.swap(queue_);
  }
  if (!dropped.empty()) AD_LOGW("tracking: %zu waiting reports dropped", dropped.size());
  for (Report& report : dropped) not_sent_(report);
}

}  // namespace engine
}  // namespace toviad
