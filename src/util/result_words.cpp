// Result and errno words: two small tables. Their own words, not
// strerror's: those differ between C libraries, are localised on some, and
// strerror itself is not safe on every thread.
#include "util/result_words.h"

#include <errno.h>

#include "ad_engine.h"
#include "ad_http.h"

namespace toviad {
namespace util {

namespace {

// Both members are constant, and the words are string literals, so a pointer handed out stays
// valid for the whole run and nobody frees it.
struct Words {
  int value;
  const char* words;
};

constexpr Words kResultWords[] = {
    {AD_HTTP_OK, "ok"},
    {AD_HTTP_TIMEOUT_ERR, "time-out"},
    {AD_HTTP_STATUS_ERR, "error status"},
    {AD_HTTP_MEM_ERR, "memory exhausted"},
    {AD_HTTP_SLOT_ERR, "all slots busy"},
    {AD_HTTP_UNINIT_ERR, "shut down"},
    {AD_HTTP_FILE_ERR, "cache folder not writable"},
    {AD_HTTP_RCV_ERR, "broken answer"},
    {AD_HTTP_SEND_ERR, "sending failed"},
    {AD_HTTP_CONNECT_ERR, "connection failed"},
    {AD_HTTP_DNS_ERR, "name not found"},
    {AD_HTTP_SOCKET_ERR, "no socket"},
    {AD_HTTP_TOO_LARGE_ERR, "answer too large"},
    {AD_HTTP_CERT_ERR, "certificate refused"},
    {AD_NO_AD, "nothing to show"},
};

// Some values share their words on purpose of the lookup by value: EACCES and EPERM both read
// "permission denied", so the words alone don't tell which errno occurred.
constexpr Words kErrnoWords[] = {
    {ECONNREFUSED, "connection refused"},
    {ECONNRESET, "connection reset"},
    {ECONNABORTED, "connection aborted"},
    {EPIPE, "connection closed"},
    {ENETUNREACH, "network unreachable"},
    {ENETDOWN, "network down"},
    {EHOSTUNREACH, "host unreachable"},
    {ETIMEDOUT, "timed out"},
    {EADDRNOTAVAIL, "address not available"},
    {EACCES, "permission denied"},
    {EPERM, "permission denied"},
    {EROFS, "read-only storage"},
    {ENOSPC, "storage full"},
    {EDQUOT, "storage quota used up"},
    {ENOENT, "folder missing"},
    {ENOTDIR, "a file where a folder should be"},
    {EISDIR, "a folder where a file should be"},
    {ELOOP, "a link in the way"},
    {EEXIST, "a file in the way"},
    {EMFILE, "too many open files"},
    {ENFILE, "too many open files"},
    {ENOMEM, "memory exhausted"},
    {EIO, "input/output error"},
};

// Scans from the top and returns at the first match, so row order matters only if a value appears
// twice, when the later row would never be reached. N is deduced from the array, so a new row
// needs no count changed elsewhere.
template <size_t N>
const char* find(const Words (&table)[N], int value, const char* otherwise) {
  for (const Words& w : table) {
    if (w.value == value) return w.words;
  }
  return otherwise;
}

}  // namespace

// AD_NO_AD sits in the same table as the HTTP codes, so one lookup serves both and its value must
// differ from theirs.
const char* result_words(int code) { return find(kResultWords, code, "unknown result"); }

// Takes the error as an argument and does not read errno, so a caller can save the value before
// another call overwrites it.
const char* errno_words(int err) { return find(kErrnoWords, err, "system error"); }

}  // namespace util
}  // namespace toviad
