// Tracking events: impressions and clicks reach the ad network as GETs of
// the URLs that the Java side passes back (answers ignored), and the view
// hears when its display-end report is done.
//
// Every text an event receives is its own: it is copied where a report
// needs it and freed before the event returns, on every path.
#include <cstring>
#include <string>
#include <utility>

#include "ad_engine.h"
#include "ad_util.h"
#include "engine/ad_record_codec.h"
#include "engine/header_block.h"
#include "engine/tracking.h"
#include "host_bridge.h"
#include "engine/engine_log.h"
#include "util/ad_log.h"
#include "util/immortal.h"

namespace toviad {
namespace engine {

namespace {

// Fields of the report-URL list that each event reports.
constexpr int32_t kClickField = 0;
constexpr int32_t kDisplayStartField = 1;
constexpr int32_t kDisplayEndField = 2;

// Frees a heap text when it goes out of scope.
struct OwnedText {
  char* text;
  explicit OwnedText(char* t) : text(t) {}
  ~OwnedText() { ad_free(text); }
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
};

int32_t place_report(Report& report) {
  AdHttpReq req;
  std::memset(&req, 0, sizeof(req));
  req.url = report.url.c_str();
  req.req_type = report.req_type;
  ViewHold* carried = nullptr;
  if (report.hold) {
    req.req_object = report.hold->view();
    carried = report.hold.share().release();
    req.pXml = carried;
  }
  const int32_t rc = send_get(req, report.callback);
  if (rc < 0) HoldRef::adopt(carried);  // no callback will come for it
  return rc;
}

// A queued report that cannot be sent: a display-end report is
// acknowledged as for a send that failed at once.
void report_not_sent(Report& report) {
  if (report.hold) report.hold->acknowledge();
  report.hold.reset();
}

// Sends one report of an event, or queues it. Takes over url.
SendOutcome send_report(char* url, int32_t req_type, AdHttpResultCb callback,
                        const HoldRef& hold) {
  Report report;
  {
    OwnedText owned(url);
    report.url = url != nullptr ? url : "";
  }
  report.req_type = req_type;
  report.callback = callback;
  report.hold = hold.share();
  return report_queue().submit(std::move(report));
}

// Display start and click: the event's own URL, then one list field.
void impression_event(char* own_url, char* report_urls, int32_t field,
                      AdHttpResultCb callback) {
  OwnedText list(report_urls);
  if (own_url != nullptr) send_report(own_url, kOwnReport, callback, HoldRef());
  if (list.text == nullptr) return;
  char* field_url = ad_get_url_from_list(list.text, field);
  if (field_url != nullptr) send_report(field_url, kListReport, callback, HoldRef());
}

// End of a request placed by place_report: a successful one is released.
void release_if_done(const AdHttpResult* result) {
  if (result->result == AD_HTTP_OK) ToviAd_CancelHttpRequest(result->http_id);
}

}  // namespace

ReportQueue& report_queue() {
  // Never destroyed: timer threads may drain it while the process exits.
  static util::Immortal<ReportQueue> queue(kReportQueueCapacity, &place_report,
                                           &report_not_sent);
  return queue.get();
}

void drain_reports(int32_t result) {
  // While the client shuts down, placements are refused; what waits is
  // dropped by the engine's shut-down.
  if (result == AD_HTTP_UNINIT_ERR) return;
  report_queue().drain();
}

void drop_waiting_reports() { report_queue().drop_all(); }

void log_report_failure(const AdHttpResult& result, const char* kind) {
  if (result.result == AD_HTTP_OK || result.result == AD_HTTP_UNINIT_ERR) return;
  AD_LOGW("tracking: a %s report failed: %s", kind,
          describe_failure(result.result, result.status_code).text);
}

}  // namespace engine
}  // namespace toviad

using namespace toviad::engine;

extern "C" {

char* ad_get_url_from_list(const char* list, int32_t index) {
  if (list == nullptr || index < 0 || index > 2) return nullptr;
  const char* first = std::strchr(list, '|');
  if (first == nullptr) return nullptr;
  if (index == 0) return copy_text(list, static_cast<size_t>(first - list));
  const char* second = std::strchr(first + 1, '|');
  if (second == nullptr) return nullptr;
  if (index == 1) return copy_text(first + 1, static_cast<size_t>(second - first - 1));
  return copy_text(second + 1);
}

void AD_Display_start_event(char* exposureUrlS, char* reportUrls, jobject /*view*/) {
  impression_event(exposureUrlS, reportUrls, kDisplayStartField, &AD_Display_start_rsp_cb);
}

void AD_ClickUrl_event(char* clickUrl, char* reportUrls, jobject /*view*/) {
  impression_event(clickUrl, reportUrls, kClickField, &AD_ClickUrl_event_rsp_cb);
}

void AD_Display_end_event(char* exposureUrlE, char* second, char* reportUrls, jobject view) {
  ad_free(second);  // carries nothing the event uses
  OwnedText list(reportUrls);
  // The event's own hold; each report takes one more.
  HoldRef hold = make_hold(view);
  if (exposureUrlE != nullptr) {
    const SendOutcome outcome =
        send_report(exposureUrlE, kOwnReport, &AD_Display_end_rsp_cb, hold);
    if (outcome == SendOutcome::Refused && hold) hold->acknowledge();
  }
  if (list.text == nullptr) return;
  char* field_url = ad_get_url_from_list(list.text, kDisplayEndField);
  if (field_url == nullptr) {
    if (hold) hold->acknowledge();
    return;
  }
  const SendOutcome outcome = send_report(field_url, kListReport, &AD_Display_end_rsp_cb, hold);
  if (outcome == SendOutcome::Refused && hold) hold->acknowledge();
}

void AD_Download_Progress(int32_t recv_len, int32_t total_len, void* view) {
  AD_download_progress_callback(total_len, recv_len, static_cast<jobject>(view));
}

void AD_Display_start_rsp_cb(AdHttpResult* result) {
  if (result == nullptr) return;
  log_report_failure(*result, "display-start");
  release_if_done(result);
  drain_reports(result->result);
}

void AD_ClickUrl_event_rsp_cb(AdHttpResult* result) {
  if (result == nullptr) return;
  log_report_failure(*result, "click");
  release_if_done(result);
  drain_reports(result->result);
}

void AD_Display_end_rsp_cb(AdHttpResult* result) {
  if (result == nullptr) return;
  log_report_failure(*result, "display-end");
  // The report's own hold on the view, carried in pXml; a caller's own
  // result record carries none.
  HoldRef hold = HoldRef::adopt(static_cast<ViewHold*>(result->pXml));
  result->pXml = nullptr;
  if (result->result == AD_HTTP_OK) {
    ToviAd_CancelHttpRequest(result->http_id);
    if (result->req_type != kListReport && result->req_object != nullptr) {
      if (hold) {
        hold->acknowledge();
      } else {
        AD_Display_end_done(static_cast<jobject>(result->req_object));
      }
    }
  }
  hold.reset();
  drain_reports(result->result);
}

}  // extern "C"
