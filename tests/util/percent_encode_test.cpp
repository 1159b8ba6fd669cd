// The one percent-encoder and the one text copy that every layer uses. The
// encoder's cases pin what each caller sends today: ad_format_url encodes
// by kWholeUrlKeeps, the ad request's query values by kQueryValueKeeps.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ad_util.h"
#include "util/percent_encode.h"
#include "util/text_copy.h"

namespace {

using toviad::util::append_percent_encoded;
using toviad::util::kQueryValueKeeps;
using toviad::util::kWholeUrlKeeps;
using toviad::util::PercentKeepSet;
using toviad::util::percent_encode;

// Sizes the buffer for the worst case, three bytes for each input byte plus the terminator, then
// cuts it to the returned length. For "a b" that is 10 bytes cut to 5, "a%20b". The filler bytes
// make a returned length that is too large show up as a mismatch.
std::string encode(const char* in, const PercentKeepSet& keep) {
  std::string out(3 * std::strlen(in) + 1, '\xEE');
  out.resize(percent_encode(in, keep, &out[0]));
  return out;
}

// One row drives both entry points, the one writing to a buffer and the one appending to a string,
// so they cannot drift apart.
struct EncodeCase {
  const char* name;
  const PercentKeepSet* keep;
  const char* in;
  const char* out;
};

TEST(PercentEncode, EachCallersBytes) {
  const EncodeCase cases[] = {
      {"url: empty", &kWholeUrlKeeps, "", ""},
      {"url: a whole URL as it stands", &kWholeUrlKeeps, "http://h:8080/a/b.gif?x=1&y=%41#top",
       "http://h:8080/a/b.gif?x=1&y=%41#top"},
      {"url: every kept mark", &kWholeUrlKeeps, "!*'();:@&=+$,/?%#[].-", "!*'();:@&=+$,/?%#[].-"},
      {"url: underscore and tilde encoded", &kWholeUrlKeeps, "a_b~c", "a%5Fb%7Ec"},
      {"url: space, quote, angle brackets", &kWholeUrlKeeps, "a b\"<>", "a%20b%22%3C%3E"},
      {"url: braces, bar, backslash, caret, backquote", &kWholeUrlKeeps, "{|}\\^`",
       "%7B%7C%7D%5C%5E%60"},
      {"url: control bytes and delete", &kWholeUrlKeeps, "\x01\t\r\n\x1f\x7f", "%01%09%0D%0A%1F%7F"},
      {"url: high bytes in upper-case hex", &kWholeUrlKeeps, "caf\xc3\xa9\xff", "caf%C3%A9%FF"},
      {"query: empty", &kQueryValueKeeps, "", ""},
      {"query: ampersand cannot end the key", &kQueryValueKeeps, "a&ic=1", "a%26ic=1"},
      {"query: hash cannot start a fragment", &kQueryValueKeeps, "a#frag", "a%23frag"},
      {"query: space and line breaks", &kQueryValueKeeps, "a b\r\nHost: x", "a%20b%0D%0AHost:%20x"},
      {"query: control bytes and delete", &kQueryValueKeeps, "\x01\x1f\x7f", "%01%1F%7F"},
      {"query: high bytes in upper-case hex", &kQueryValueKeeps, "caf\xc3\xa9\x80\xff",
       "caf%C3%A9%80%FF"},
      {"query: percent and plus kept", &kQueryValueKeeps, "50%+1", "50%+1"},
      {"query: marks a whole URL would encode kept", &kQueryValueKeeps, "a_b~c\"<>{|}\\^`",
       "a_b~c\"<>{|}\\^`"},
      {"query: slash, equals, question mark kept", &kQueryValueKeeps, "a/b=c?d", "a/b=c?d"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.in, *c.keep), c.out);
    // The existing text must survive, which shows that the function appends and does not replace.
    std::string appended = "key=";
    append_percent_encoded(&appended, c.in, *c.keep);
    EXPECT_EQ(appended, std::string("key=") + c.out);
  }
}

// Every byte value, against the rule each caller has always applied,
// written out here on its own.
TEST(PercentEncode, EveryByteOfBothSets) {
  // The mark search would also match the terminator for 0, but the loop below starts at 1.
  auto url_keeps = [](int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!*'();:@&=+$,/?%#[].-", c) != nullptr;
  };
  // Keeps 0x21 to 0x7e except '&' and '#'.
  auto query_keeps = [](int c) { return !(c <= 0x20 || c >= 0x7f || c == '&' || c == '#'); };
  static const char kHex[] = "0123456789ABCDEF";
  // Zero is left out because it would end the input string.
  for (int c = 1; c < 256; ++c) {
    SCOPED_TRACE(c);
    const char in[2] = {static_cast<char>(c), '\0'};
    const std::string as_is(1, static_cast<char>(c));
    // The high half of the byte picks the first digit and the low half the second: 0xE9 gives 14
    // and 9, so "%E9".
    const std::string encoded = {'%', kHex[c >> 4], kHex[c & 15]};
    EXPECT_EQ(encode(in, kWholeUrlKeeps), url_keeps(c) ? as_is : encoded);
    EXPECT_EQ(encode(in, kQueryValueKeeps), query_keeps(c) ? as_is : encoded);
  }
}

TEST(PercentEncode, WritesNoFurtherThanThreeBytesAByteAndTheTerminator) {
  const char in[] = "\x01 \xff";  // every byte encoded: the largest output
  // Nine bytes of output fill indexes 0 to 8, the terminator takes index 9, and one guard byte
  // remains at index 10.
  char out[3 * 3 + 1 + 1];
  std::memset(out, '#', sizeof(out));
  // The returned length leaves out the terminator.
  EXPECT_EQ(percent_encode(in, kWholeUrlKeeps, out), 9u);
  EXPECT_STREQ(out, "%01%20%FF");
  EXPECT_EQ(out[10], '#') << "the byte after the terminator is untouched";
}

TEST(TextCopy, CopiesAreTerminatedAndTheCallersToFree) {
  // The array holds eight bytes: "abc", a NUL, "def" and the literal's own NUL.
  const char source[] = "abc\0def";
  char* part = toviad::util::copy_text(source + 4, 2);
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, "de") << "len bytes, then a NUL";
  char* inner_nul = toviad::util::copy_text(source, 7);
  ASSERT_NE(inner_nul, nullptr);
  // Comparing eight bytes covers the seven copied and the added terminator; a string comparison
  // would stop at index 3.
  EXPECT_EQ(std::memcmp(inner_nul, source, 8), 0) << "a NUL inside the bytes is copied too";
  char* empty = toviad::util::copy_text(nullptr, 0);
  ASSERT_NE(empty, nullptr) << "no bytes is the empty text, not null";
  EXPECT_STREQ(empty, "");
  // Without a length, the copy ends at the first NUL, so "def" is left behind.
  char* whole = toviad::util::copy_text(source);
  ASSERT_NE(whole, nullptr);
  EXPECT_STREQ(whole, "abc");
  EXPECT_NE(whole, source);
  // Null gives null only in this form; with an explicit length of 0, as above, it gives an empty
  // text that must be freed.
  EXPECT_EQ(toviad::util::copy_text(nullptr), nullptr) << "null stays null";
  // Each copy is a separate allocation, released with ad_free.
  for (char* p : {part, inner_nul, empty, whole}) ad_free(p);
}

}  // namespace
