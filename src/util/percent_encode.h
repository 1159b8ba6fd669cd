// Percent-encoding of the texts the library puts into a URL: each byte
// outside a keep set becomes '%' and two upper-case hex digits. Which bytes
// stay as they are depends on where the text goes, so the set is named at
// every call; the two sets below are the only ones, and the bytes they give
// are what the servers receive.
#ifndef TOVIAD_UTIL_PERCENT_ENCODE_H
#define TOVIAD_UTIL_PERCENT_ENCODE_H

#include <cstddef>
#include <string>

namespace toviad {
namespace util {

// The bytes copied unchanged, indexed by byte value (keep[0] is unused: a
// text ends at its NUL).
struct PercentKeepSet {
  bool keep[256];
};

// For a whole URL (ad_format_url): letters, digits and
// "!*'();:@&=+$,/?%#[].-"; everything else, '_' and '~' included, encoded.
extern const PercentKeepSet kWholeUrlKeeps;

// For one value inserted into a query after its key: every visible ASCII
// byte (0x21 to 0x7e) but '&' and '#', so that a value can neither end its
// key early nor start a fragment; space, control bytes and bytes of 0x7f
// and above are encoded, '%' and '+' kept.
extern const PercentKeepSet kQueryValueKeeps;

// Encodes the NUL-terminated in into out, which must hold
// 3 * strlen(in) + 1 bytes, and terminates it; returns the length written.
size_t percent_encode(const char* in, const PercentKeepSet& keep, char* out);

// Appends the encoding of the NUL-terminated in to *out.
void append_percent_encoded(std::string* out, const char* in, const PercentKeepSet& keep);

}  // namespace util
}  // namespace toviad

#endif
