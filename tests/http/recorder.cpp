/*
 * Turns the client's callbacks into records that a test can wait for and inspect. A place function
 * fills an AdHttpReq and hands it to the library; its completion callback copies the result into
 * an Outcome, which goes into the one shared Recorder and wakes the waiting test. One mutex guards
 * both lists, and readers get copies, so a test may look at them while further callbacks arrive.
 * Waiting counts from the last clear, so a test notes the list's size before it places a request.
 */
#include "recorder.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace toviad_test {

void Recorder::clear() {
  std::lock_guard<std::mutex> g(lock_);
  outcomes_.clear();
  progress_.clear();
}

// Notifies after the inner block has dropped the lock, so a woken waiter need not block on it
// again.
void Recorder::add(const Outcome& o) {
  {
    std::lock_guard<std::mutex> g(lock_);
    outcomes_.push_back(o);
  }
  changed_.notify_all();
}

void Recorder::add_progress(const ProgressCall& p) {
  std::lock_guard<std::mutex> g(lock_);
  progress_.push_back(p);
}

// The condition is tested before sleeping, so completions that came before the call count too.
bool Recorder::wait(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                           [&] { return outcomes_.size() >= n; });
}

std::vector<Outcome> Recorder::all() {
  std::lock_guard<std::mutex> g(lock_);
  return outcomes_;
}

std::vector<ProgressCall> Recorder::progress() {
  std::lock_guard<std::mutex> g(lock_);
  return progress_;
}

std::vector<Outcome> Recorder::of(int http_id) {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<Outcome> out;
  for (const Outcome& o : outcomes_) {
    if (o.http_id == http_id) out.push_back(o);
  }
  return out;
}

Outcome Recorder::wait_of(int http_id, int timeout_ms, size_t nth) {
  std::unique_lock<std::mutex> g(lock_);
  Outcome found;
  changed_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
    size_t seen = 0;
    for (const Outcome& o : outcomes_) {
      // The counter moves only on a matching id, because && stops at a mismatch. With nth = 1 the
      // first match compares 0 and is passed over, the second compares 1 and is taken. Each
      // wake-up searches again from the start.
      if (o.http_id == http_id && seen++ == nth) {
        found = o;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<Outcome> Recorder::of_object(void* object) {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<Outcome> out;
  for (const Outcome& o : outcomes_) {
    if (o.req_object == object) out.push_back(o);
  }
  return out;
}

Recorder& recorder() {
  static Recorder r;
  return r;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {
Outcome capture(const AdHttpResult* r) {
  Outcome o;
  o.result = r->result;
  o.http_id = r->http_id;
  o.status = r->status_code;
  o.header_len = r->rsp_header_len;
  o.rcvd_len = r->rcvd_len;
  o.buf_null = r->rcvd_buf == nullptr;
  o.header_null = r->rsp_header == nullptr;
  o.path_null = r->fullpath == nullptr;
  if (r->rsp_header != nullptr) o.header = r->rsp_header;
  // The length is checked before the buffer is read. The zero test reads the byte at index
  // rcvd_len, so a full body needs a buffer one byte longer than AD_HTTP_RCV_BUF_SIZE.
  if (r->rcvd_buf != nullptr && r->rcvd_len >= 0 && r->rcvd_len <= AD_HTTP_RCV_BUF_SIZE) {
    o.body.assign(r->rcvd_buf, static_cast<size_t>(r->rcvd_len));
    o.zero_after_body = r->rcvd_buf[r->rcvd_len] == '\0';
  }
  if (r->fullpath != nullptr) o.fullpath = r->fullpath;
  o.req_object = r->req_object;
  o.req_type = r->req_type;
  o.pXml = r->pXml;
  o.adlcode = r->adlcode;
  o.tovicode = r->tovicode;
  o.cache_flag = r->cache_flag;
  o.thread = std::this_thread::get_id();
  o.at_ms = now_ms();
  return o;
}
}  // namespace

// The result is copied before the release, as its pointers belong to the request. Waiters may wake
// while the request is still held.
void release_cb(AdHttpResult* r) {
  recorder().add(capture(r));
  if (r->result == AD_HTTP_OK) AdHttpResultNotify(r);
}

void hold_cb(AdHttpResult* r) { recorder().add(capture(r)); }

void progress_cb(int32_t received, int32_t content_len, void* req_object) {
  recorder().add_progress({received, content_len, req_object});
}

int place(const Placement& p) {
  AdHttpReq req;
  // Fields left out stay null or zero. The others only borrow p's strings, so p must outlive the
  // call.
  memset(&req, 0, sizeof(req));
  req.url = p.url.c_str();
  if (!p.fullpath.empty()) req.fullpath = p.fullpath.c_str();
  if (!p.header.empty()) {
    req.header = p.header.c_str();
    req.header_len = static_cast<int32_t>(p.header.size());
  }
  if (!p.body.empty()) {
    req.body = p.body.data();
    req.body_len = static_cast<int32_t>(p.body.size());
  }
  req.method = p.method;
  req.use_proxy = p.use_proxy;
  req.req_object = p.req_object;
  req.req_type = p.req_type;
  return ToviAd_SendHttpRequest(&req, p.progress, p.cb);
}

int place_retrying(const Placement& p) {
  int id = place(p);
  // Only AD_HTTP_SLOT_ERR is tried again; any other result, error or id, goes back at once.
  for (int tries = 0; id == AD_HTTP_SLOT_ERR && tries < 5000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    id = place(p);
  }
  return id;
}

int place_get(const std::string& url, AdHttpResultCb cb) {
  Placement p;
  p.url = url;
  p.cb = cb;
  return place(p);
}

}  // namespace toviad_test
