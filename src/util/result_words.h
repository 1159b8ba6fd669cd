// The words that the log puts beside a result code or a system error, one
// table for every layer: the HTTP client, the ad engine and the host use the
// same words for the same code, and the result-code table of the
// documentation (docs/result-codes.md) lists them.
#ifndef TOVIAD_UTIL_RESULT_WORDS_H
#define TOVIAD_UTIL_RESULT_WORDS_H

namespace toviad {
namespace util {

// A short cause for a result code of the HTTP client (include/ad_http.h)
// or -100, the view's "nothing to show"; "unknown result" for any other
// code. Never null; static text.
const char* result_words(int code);

// A short cause for an errno value met on a socket or a cache file
// ("connection refused", "storage full"...); "system error" for values
// without words of their own. Never null; static text, safe on any thread.
const char* errno_words(int err);

}  // namespace util
}  // namespace toviad

#endif
