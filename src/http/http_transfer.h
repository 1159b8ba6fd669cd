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

// The pipe through which one run of the polling routine splices the bodies
// of file downloads from their sockets into their files, one large read at
// a time, and the large buffer those reads go through where splicing cannot
// be had. Both are made at their first use and go when the run ends (the
// object goes), so nothing of them stays between runs.
class DownloadPipe {
 public:
  DownloadPipe() = default;
  ~DownloadPipe();
  DownloadPipe(const DownloadPipe&) = delete;
  DownloadPipe& operator=(const DownloadPipe&) = delete;

  // Whether large reads can be had at all: the pipe, or else the buffer (the
  // download is read in ordinary pieces otherwise).
  bool usable();

  // The pipe's two ends (made at the first call), and false when there is
  // none to be had. The pipe is empty between large reads.
  bool ends(int* in, int* out);
  // How many bytes the pipe holds at most.
  size_t capacity() const { return capacity_; }
  // Closes the pipe with whatever it holds; the next large read makes a new
  // one.
  void drop();
  // No more pipe in this run: large reads go through the buffer.
  void give_up();

  // The buffer of buffer_size() bytes (mapped at the first call), or null
  // when it cannot be had.
  char* buffer();
  size_t buffer_size() const;

 private:
  int ends_[2] = {-1, -1};
  size_t capacity_ = 0;
  bool pipe_failed_ = false;
  char* buffer_ = nullptr;
  bool buffer_failed_ = false;
};

#ifdef TOVIAD_TEST_SEAMS
// Test seam: whether large reads splice through a pipe (the default) or go
// through the buffer, for tests that check both ways.
void set_download_splicing(bool on);
// The bytes one connection may read in one turn of the routine
// (AD_SETTING_HTTP_TURN_BYTES; 0 sets that again), for tests that make
// every turn end early.
void set_turn_bytes(size_t bytes);
#endif

// The poll events a slot waits for in its state: writability while
// connecting or while request text is left to send, readability while the
// answer is awaited, whatever its TLS state waits for during the handshake
// (and instead of the state's own while a TLS read or write waits for the
// other readiness); 0 when its socket is not watched (a held request, a
// handshake waiting for the trusted roots).
short wanted_events(const AdHttpSlot& slot);

// What a slot can act on without waiting in poll: POLLIN when bytes it has
// not read yet wait inside its TLS state, POLLOUT when its handshake waited
// for the trusted roots and they are loaded now; 0 otherwise. The routine
// does not sleep while any slot has such events, and hands them to
// advance_slot as if poll had reported them.
short ready_events(const AdHttpSlot& slot);

// Moves the slot on after poll reported revents for its socket. The calling
// thread owns the slot for the duration (no other thread touches it).
// req_object is the request's object as it stands, for the progress
// callback; download_pipe is the routine's pipe and buffer for the large
// reads of file downloads (null: ordinary pieces only). Returns kStepContinue, or the code with which the
// request ends now (0 for a complete answer with a status from 200 to 300).
int advance_slot(AdHttpSlot* slot, short revents, void* req_object,
                 DownloadPipe* download_pipe);

// What a placement may do before it hands its slot over (the placing thread
// owns it): when the connection is already made, as it mostly is towards a
// near server, compose the request text and send what the socket takes at
// once, so that the server is at work while the routine wakes up. Anything
// else (the connection still under way, a failure) is left as it is to the
// routine, which sends the rest and reports what went wrong.
void send_at_placement(AdHttpSlot* slot);

// For a placement that took a connection from the idle pool: composes the
// request text, so that the routine sends it at the first writability
// (kSend). False when memory is exhausted.
bool compose_at_placement(AdHttpSlot* slot);

// Whether the slot's connection may go back to the idle pool now that its
// answer is complete: keep-alive is on, the answer was framed by its length
// or its chunks (not by the server's close) and read exactly to its end,
// no TLS bytes are left over, and the server did not ask to close.
bool connection_reusable(const AdHttpSlot& slot);

// After a request on a reused connection failed with code: a GET (never a
// POST) of which no byte of the answer has come, not yet sent twice, is
// sent once more on a new connection to the same address (its old one
// closed, the state back to kConnect): kStepContinue, or the code with which
// it ends (code itself, or what starting the new connection gave).
int retry_on_new_connection(AdHttpSlot* slot, int code);

// Frees everything the slot owns but its socket (the TLS state included,
// which may still send its close notice: the socket must be open or -1) and
// closes a download file left open; the slot's owned pointers are null
// afterwards.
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
