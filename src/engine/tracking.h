// Tracking reports: the view a display-end event acknowledges, one report
// (a GET whose answer is ignored), and the queue where reports wait while
// every slot of the HTTP client is taken.
//
// A report that the client refuses at once with AD_HTTP_SLOT_ERR waits in
// the queue (at most kReportQueueCapacity reports) and is placed as soon as
// a slot frees: every request of the library is the engine's, and each of
// the engine's completion callbacks ends by draining the queue, right after
// its slot was released. Tracking events drain it too before they place
// their own reports, so earlier reports go first. Nothing spins or waits:
// a drain places what it can and returns at the first busy answer.
//
// A report "cannot be sent" when the queue is full (one log line for each
// run of such drops), when its URL is over kReportMaxUrl, when the client refuses
// it at once for any other reason, or (at shut-down) when it is dropped from
// the queue; a display-end report is then acknowledged as for a send that
// failed at once. A report whose answer fails is not retried.
#ifndef TOVIAD_ENGINE_TRACKING_H
#define TOVIAD_ENGINE_TRACKING_H

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "ad_http.h"
#include "engine/counted_ref.h"
#include "engine/request_ctx.h"
#include "jni/jni_support.h"
#include "util/mutex.h"

namespace toviad {
namespace engine {

// Reports that may wait: enough for every impression of a screenful of
// views while every slot is held by slow downloads. A URL longer than
// kReportMaxUrl is not queued, so the queue's memory stays bounded.
constexpr size_t kReportQueueCapacity = 1024;
constexpr size_t kReportMaxUrl = 4096;
// req_type of a report of the event's own URL, and of a report-list field.
constexpr int32_t kOwnReport = 2;
constexpr int32_t kListReport = 3;

// The view of one display-end event: its global reference, shared by the
// event and each of its reports (placed or queued). The last holder to let
// go deletes the reference, exactly once. The event is under way for its
// view until then: a release of the view meanwhile reaches it, and no
// acknowledgement of the event reaches the view after that.
class ViewHold {
 public:
  std::atomic<int> refs{1};

  explicit ViewHold(jobject view);
  // The view's global reference is deleted with view_ref.
  ~ViewHold();
  ViewHold(const ViewHold&) = delete;
  ViewHold& operator=(const ViewHold&) = delete;

  jobject view() const { return view_; }
  // ToviAd_ADIF_DisplayEndReportDone on the view, unless it was released.
  // No lock is held across the call into Java.
  void acknowledge();

 private:
  jni::GlobalRef view_ref_;
  jobject view_;
  ViewGate gate_;
};

// One counted reference to a ViewHold; null when the event has no view.
using HoldRef = CountedRef<ViewHold>;

// A holder that takes over the view reference (null view: no holder).
HoldRef make_hold(jobject view);

// One report as it waits to be placed.
struct Report {
  std::string url;
  int32_t req_type = kOwnReport;
  AdHttpResultCb callback = nullptr;
  HoldRef hold;  // display end only
};

// What became of a report handed to the queue.
enum class SendOutcome {
  Placed,    // the client took it; its callback will come
  Queued,    // every slot was busy: it waits
  Refused,   // it cannot be sent (refused at once, or the queue is full)
};

// Placement of one report: the client's id or its negative code.
using PlaceReportFn = int32_t (*)(Report& report);
// Called for a queued report that cannot be sent after all (outside the
// queue's lock).
using ReportNotSentFn = void (*)(Report& report);

class ReportQueue {
 public:
  ReportQueue(size_t capacity, PlaceReportFn place, ReportNotSentFn not_sent)
      : capacity_(capacity), place_(place), not_sent_(not_sent) {}
  // Reports still waiting let go of their views without a call (the
  // engine's own queue is never destroyed: report_queue()).
  ~ReportQueue();
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  // Places the report now, or queues it behind the reports that wait.
  SendOutcome submit(Report report);
  // Places waiting reports, oldest first, until the client is busy again.
  // A drain asked for while another runs makes that one try once more.
  void drain();
  // Shut-down: every waiting report is dropped as not sent.
  void drop_all();

 private:
  const size_t capacity_;
  const PlaceReportFn place_;
  const ReportNotSentFn not_sent_;
  util::Mutex lock_;
  std::deque<Report> queue_ GUARDED_BY(lock_);
  bool draining_ GUARDED_BY(lock_) = false;
  bool again_ GUARDED_BY(lock_) = false;
  bool dropping_ GUARDED_BY(lock_) = false;  // reports are dropped, logged once
};

// The engine's queue of tracking reports.
ReportQueue& report_queue();
// Called at the end of every completion callback of the engine, with the
// request's result: sends waiting reports (not while the client is being
// shut down; the engine's shut-down then drops them).
void drain_reports(int32_t result);
// The engine's shut-down: waiting reports are dropped as not sent.
void drop_waiting_reports();

// One warning for a report that failed (none for success or a shut-down);
// kind names the report ("click").
void log_report_failure(const AdHttpResult& result, const char* kind);

}  // namespace engine
}  // namespace toviad

#endif
