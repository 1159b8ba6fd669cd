// The transfer of one request on the polling thread: the slot's state
// machine from a started connection to a complete answer.
#ifndef TOVIAD_HTTP_TRANSFER_H
#define TOVIAD_HTTP_TRANSFER_H

#include <stdint.h>

#include "http/http_slot.h"

namespace toviad {
namespace http {

// advance_slot's result when the request goes on.
constexpr int kStepContinue = 1;

// The poll events a slot waits for in its state: writability while
// connecting or while request text is left to send, readability while the
// answer is awaited; 0 when its socket is not watched (a held request).
short wanted_events(const AdHttpSlot& slot);

// Moves the slot on after poll reported revents for its socket. The calling
// thread owns the slot for the duration (no other thread touches it).
// req_object is the request's object as it stands, for the progress
// callback. Returns kStepContinue, or the code with which the request ends
// now (0 for a complete answer with a status from 200 to 300).
int advance_slot(AdHttpSlot* slot, short revents, void* req_object);

// Frees everything the slot owns except its socket, closes a download file
// left open, and zeroes the slot's request fields (in_use, generation and
// the ownership fields are the caller's).
void free_slot_contents(AdHttpSlot* slot);

// The request's time limit in milliseconds (25000 unless changed).
int32_t request_time_limit_ms();
// Changes the time limit; for test builds that cannot wait 25 seconds per
// case. Not exported.
void set_request_time_limit_ms(int32_t ms);

}  // namespace http
}  // namespace toviad

#endif
