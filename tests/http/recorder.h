// What the client tests share, with or without a JVM: a recorder of
// completions and progress, the callbacks that feed it, and placement
// helpers.
#ifndef TOVIAD_TEST_HTTP_RECORDER_H
#define TOVIAD_TEST_HTTP_RECORDER_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ad_http.h"

namespace toviad_test {

// One completion callback as it was seen.
struct Outcome {
  int result = 1;
  int http_id = -1;
  int status = 0;
  int header_len = 0;
  int rcvd_len = 0;
  std::string header;      // rsp_header, when not null
  std::string body;        // rcvd_len bytes of rcvd_buf, when not null
  bool zero_after_body = false;
  bool buf_null = true;
  bool header_null = true;
  bool path_null = true;
  std::string fullpath;
  void* req_object = nullptr;
  int req_type = 0;
  void* pXml = nullptr;
  char* adlcode = nullptr;
  char* tovicode = nullptr;
  int cache_flag = 0;
  std::thread::id thread;
  long long at_ms = 0;     // steady clock
};

struct ProgressCall {
  int received;
  int content_len;
  void* req_object;
};

class Recorder {
 public:
  void clear();
  void add(const Outcome& o);
  void add_progress(const ProgressCall& p);
  // Waits until n completions were seen; false after timeout_ms.
  bool wait(size_t n, int timeout_ms);
  std::vector<Outcome> all();
  std::vector<ProgressCall> progress();
  // The completions of one request id, in order.
  std::vector<Outcome> of(int http_id);
  // Waits up to timeout_ms for the nth completion (from 0) of request id
  // and returns it; an empty Outcome when it did not come.
  Outcome wait_of(int http_id, int timeout_ms, size_t nth = 0);
  // The completions whose req_object is object, in order.
  std::vector<Outcome> of_object(void* object);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
  std::vector<ProgressCall> progress_;
};

Recorder& recorder();
long long now_ms();

// Completion callbacks: both record; release_cb then releases a request
// that completed with 0, hold_cb leaves it held.
void release_cb(AdHttpResult* r);
void hold_cb(AdHttpResult* r);
void progress_cb(int32_t received, int32_t content_len, void* req_object);

struct Placement {
  std::string url;
  std::string fullpath;
  std::string header;
  std::string body;
  uint16_t method = 0;
  uint16_t use_proxy = 0;
  int32_t req_type = 0;
  void* req_object = nullptr;
  AdHttpResultCb cb = release_cb;
  AdHttpProgressCb progress = nullptr;
};
int place(const Placement& p);
// As place, but while all slots are busy tries again every millisecond
// (bounded, about five seconds).
int place_retrying(const Placement& p);
int place_get(const std::string& url, AdHttpResultCb cb = release_cb);

}  // namespace toviad_test

#endif
