// The transfer of one request on the polling thread: the slot's state
// machine from a started connection to a complete answer, and the time
// limit of a request.
#ifndef TOVIAD_HTTP_TRANSFER_H
#define TOVIAD_HTTP_TRANSFER_H

#include <stddef.h>
#include <stdint.h>

#include "http/http_slot.h"

namespace toviad {
namespace http {

// advance_slot's result when the request goes on.
constexpr int kStepContinue = 1;

// What one run of the polling routine lends to the file downloads it
// drives, one at a time, for their large reads: a pipe through which the
// body is spliced from the socket into the file, and a large buffer where
// that cannot be done. Both are made at their first use and go when the run
// ends (the object goes), so nothing of them stays between runs.
class BulkBuffer {
 public:
  BulkBuffer() = default;
  ~BulkBuffer();
  BulkBuffer(const BulkBuffer&) = delete;
  BulkBuffer& operator=(const BulkBuffer&) = delete;

  // Whether large reads can be had at all: a pipe, or else the buffer (the
  // download is read in ordinary pieces otherwise).
  bool usable();

  // The buffer of size() bytes (mapped at the first call), or null when it
  // cannot be had.
  char* get();
  size_t size() const;

  // The pipe's two ends (made at the first call), its capacity, and false
  // when there is none to be had. The pipe is empty between large reads.
  bool pipe(int* in, int* out);
  size_t pipe_size() const { return pipe_size_; }
  // Closes the pipe with whatever it holds; the next large read makes a new
  // one.
  void drop_pipe();
  // No more pipe in this run: large reads go through the buffer.
  void give_up_pipe();

 private:
  char* data_ = nullptr;
  bool failed_ = false;
  int pipe_[2] = {-1, -1};
  size_t pipe_size_ = 0;
  bool pipe_failed_ = false;
};

#ifdef TOVIAD_TEST_SEAMS
// Test seam: whether large reads splice through a pipe (the default) or go
// through the buffer, for tests that check both ways.
void set_download_splicing(bool on);
#endif

// The poll events a slot waits for in its state: writability while
// connecting or while request text is left to send, readability while the
// answer is awaited; 0 when its socket is not watched (a held request).
short wanted_events(const AdHttpSlot& slot);

// Moves the slot on after poll reported revents for its socket. The calling
// thread owns the slot for the duration (no other thread touches it).
// req_object is the request's object as it stands, for the progress
// callback; bulk is the routine's large buffer for file downloads (null:
// ordinary pieces only). Returns kStepContinue, or the code with which the
// request ends now (0 for a complete answer with a status from 200 to 300).
int advance_slot(AdHttpSlot* slot, short revents, void* req_object, BulkBuffer* bulk);

// What a placement may do before it hands its slot over (the placing thread
// owns it): when the connection is already made, as it mostly is towards a
// near server, compose the request text and send what the socket takes at
// once, so that the server is at work while the routine wakes up. Anything
// else (the connection still under way, a failure) is left as it is to the
// routine, which sends the rest and reports what went wrong.
void send_at_placement(AdHttpSlot* slot);

// Frees everything the slot owns but its socket and closes a download file
// left open; the slot's owned pointers are null afterwards.
void free_slot_contents(AdHttpSlot* slot);

// The request's time limit in milliseconds (25000 unless a test changed it).
int32_t request_time_limit_ms();
// The clock of placements and time limits, in milliseconds: the device's
// clock (ad_get_sys_time_ms) unless a test drives its own.
int64_t client_now_ms();

#ifdef TOVIAD_TEST_SEAMS
// Test seams. Changes the time limit, for tests that cannot wait 25 seconds
// per case.
void set_request_time_limit_ms(int32_t ms);
// Makes now the client's clock (null: the device's clock again). A test
// that moves its clock calls toviad::http::wake_polling_routine() so that
// the routine looks again.
void set_client_clock(int64_t (*now)());
#endif

// True when a request placed at start_ms is over limit_ms at now_ms: more
// than the limit has passed, or the clock went back behind its placement.
bool time_limit_passed(int64_t start_ms, int64_t now_ms, int32_t limit_ms);
// How long the routine may wait, from now_ms, before that request's limit
// is passed: 1 ms past the limit, 0 when it is passed already.
int64_t ms_until_limit_passed(int64_t start_ms, int64_t now_ms, int32_t limit_ms);

}  // namespace http
}  // namespace toviad

#endif
