// UTF-8/UCS-2 conversions, Base64, MD5 and the byte scramble.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ad_encoding.h"
#include "base64_model.h"
#include "ad_settings.h"
#include "util/ad_md5.h"

namespace {

// ---------------------------------------------------------------- UTF-8 -> UCS-2

struct Utf8Case {
  const char* name;
  std::string text;
  // Counts units without the terminator, so the buffer needs max + 1 units; zero or less leaves
  // room for the terminator alone.
  int max;
  std::vector<uint16_t> units;  // written units, the 0 terminator included
};
// GoogleTest finds this by argument lookup and prints the case's name on a failure instead of a
// dump of the struct's bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToUcs2 : public ::testing::TestWithParam<Utf8Case> {};

// The return value counts bytes, terminator included: "TwoByteThenAscii" writes three units and
// must return 6.
TEST_P(Utf8ToUcs2, WritesUnitsAndReturnsBytes) {
  const Utf8Case& c = GetParam();
  // One unit more than the function may use, to see that it is left alone.
  const size_t room = static_cast<size_t>(std::max(c.max, 0)) + 1;
  // With max 2 the function may use 3 units, the vector has 4, and out[3] must still hold 0xBEEF
  // afterwards. A negative max is raised to 0 first, or the size would wrap.
  std::vector<uint16_t> out(room + 1, 0xBEEF);
  const int ret = ad_utf8_to_ucs2_string(out.data(), c.max, c.text.c_str());
  EXPECT_EQ(ret, static_cast<int>(2 * c.units.size()));
  // Has to stop the test on failure: the range built on the next line would run past the end of
  // out.
  ASSERT_LE(c.units.size(), out.size());
  EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + c.units.size()), c.units);
  EXPECT_EQ(out[room], 0xBEEF) << "wrote past max + 1 units";
}

// The odd results follow from the lead byte alone choosing the length, with the low six bits taken
// from whatever comes next. F0 9F 98 is read as a three-byte form: 0 << 12 | 0x1F << 6 | 0x18 =
// 0x07D8, and the 80 left over is a two-byte lead cut by the NUL. B5 81 gives 0x15 << 6 | 1 =
// 0x0541, and C3 41 gives 3 << 6 | 1 = 0x00C1. A sequence cut by the NUL writes nothing of itself
// but keeps the units before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUcs2,
    ::testing::Values(
        Utf8Case{"TwoByteThenAscii", "\xC3\xA4\x41", 10, {0x00E4, 0x0041, 0}},
        Utf8Case{"MaxOneStopsAfterFirst", "\xC3\xA4\x41", 1, {0x00E4, 0}},
        Utf8Case{"MaxCountsCharactersNotBytes", "abc", 2, {'a', 'b', 0}},
        Utf8Case{"Empty", "", 4, {0}},
        Utf8Case{"ThreeByteEuro", "\xE2\x82\xAC", 4, {0x20AC, 0}},
        Utf8Case{"FourByteLeadReadAsThreeThenCut", "\xF0\x9F\x98\x80", 8, {0x07D8, 0}},
        Utf8Case{"FourByteLeadFourthByteStartsNext", "\xF0\x9F\x98\x41", 8, {0x07D8, 0x0041, 0}},
        Utf8Case{"ContinuationNotChecked", "\xC3\x41", 4, {0x00C1, 0}},
        Utf8Case{"StrayContinuationLeadTakesTwoBytes", "\xB5\x81", 4, {0x0541, 0}},
        Utf8Case{"CutTwoByteEndsConversion", "A\xC3", 4, {0x0041, 0}},
        Utf8Case{"CutThreeByteAfterOne", "A\xE2", 4, {0x0041, 0}},
        Utf8Case{"CutThreeByteAfterTwo", "A\xE2\x82", 4, {0x0041, 0}},
        Utf8Case{"ZeroMaxWritesOnlyTerminator", "abc", 0, {0}},
        Utf8Case{"NegativeMaxWritesOnlyTerminator", "abc", -3, {0}}),
    [](const ::testing::TestParamInfo<Utf8Case>& i) { return std::string(i.param.name); });

// A page whose last bytes hold the text, followed by a page that may not be
// touched: reading one byte past the NUL faults.
class GuardedText {
 public:
  // The string must carry its own NUL as its last byte. With pages of 4096 bytes, a 3-byte text
  // sits at offsets 4093 to 4095, so the NUL is the last byte that can be read.
  explicit GuardedText(const std::string& bytes_with_nul) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
    // text_ stays null when the mapping fails, and the test asserts on that before using it.
    if (base_ == nullptr) return;
    mprotect(base_ + page_, page_, PROT_NONE);
    text_ = base_ + page_ - bytes_with_nul.size();
    std::memcpy(text_, bytes_with_nul.data(), bytes_with_nul.size());
  }
  ~GuardedText() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  const char* text() const { return text_; }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
  char* text_ = nullptr;
};

TEST(Utf8ToUcs2Guard, SequenceCutByNulNeverReadsPastIt) {
  // Lengths are given explicitly so that the NUL becomes part of each string; built from the bare
  // literal, it would be left out and the text would end one byte early.
  const std::string texts[] = {std::string("\xC3\0", 2), std::string("\xE2\0", 2),
                               std::string("\xE2\x82\0", 3), std::string("ab\xEF\0", 4),
                               std::string("\xF0\x9F\x98\x80\0", 5)};
  for (const std::string& t : texts) {
    GuardedText g(t);
    ASSERT_NE(g.text(), nullptr);
    uint16_t out[16];
    const int ret = ad_utf8_to_ucs2_string(out, 15, g.text());
    EXPECT_GE(ret, 2);
    // The byte count halved is the number of units, so this is the last one written. For "ab" and
    // a cut EF, ret is 6 and out[2] must be the terminator.
    EXPECT_EQ(out[ret / 2 - 1], 0);
  }
}

// ---------------------------------------------------------------- UCS-2 -> UTF-8

struct Ucs2Case {
  const char* name;
  std::vector<uint16_t> units;  // without the terminator
  // Counts bytes with the NUL included, unlike max in the other direction, which leaves the
  // terminator out.
  int size;
  std::string bytes;            // written bytes, the NUL included
};
void PrintTo(const Ucs2Case& c, std::ostream* os) { *os << c.name; }

class Ucs2ToUtf8 : public ::testing::TestWithParam<Ucs2Case> {};

TEST_P(Ucs2ToUtf8, WritesWholeCharactersAndNul) {
  const Ucs2Case& c = GetParam();
  std::vector<uint16_t> units = c.units;
  units.push_back(0);
  // One byte more than size, filled with a marker, shows a write past the limit.
  std::vector<char> out(static_cast<size_t>(c.size) + 1, '\x55');
  const int ret = ad_ucs2_to_utf8_string(out.data(), c.size, units.data());
  EXPECT_EQ(ret, static_cast<int>(c.bytes.size()));
  // Built with a length, since the expected bytes end in a NUL that must be compared too.
  EXPECT_EQ(std::string(out.data(), c.bytes.size()), c.bytes);
  EXPECT_EQ(out[static_cast<size_t>(c.size)], '\x55') << "wrote past size";
}

// A character is written only if all its bytes and the NUL still fit. The euro sign needs 3 + 1
// bytes, so size 3 yields just the NUL and size 4 the whole text. In "TwoByteDoesNotSqueezeIn", A
// takes one byte and E4 would need two more and the NUL, 4 in all against a size of 3.
// "FormBoundaries" takes the units on both sides of each change of length: 1 + 2 + 2 + 3 + 3 bytes
// and the NUL make 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ucs2ToUtf8,
    ::testing::Values(
        Ucs2Case{"EuroThreeBytes", {0x20AC}, 10, std::string("\xE2\x82\xAC\0", 4)},
        Ucs2Case{"SizeThreeOnlyNulFits", {0x20AC}, 3, std::string("\0", 1)},
        Ucs2Case{"SizeFourFitsExactly", {0x20AC}, 4, std::string("\xE2\x82\xAC\0", 4)},
        Ucs2Case{"Mixed", {0x41, 0xE4, 0x20AC}, 16, std::string("A\xC3\xA4\xE2\x82\xAC\0", 7)},
        Ucs2Case{"FormBoundaries", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, 32,
                 std::string("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\0", 12)},
        Ucs2Case{"LoneSurrogateThreeBytes", {0xD800}, 8, std::string("\xED\xA0\x80\0", 4)},
        Ucs2Case{"SizeOneOnlyNul", {0x41}, 1, std::string("\0", 1)},
        Ucs2Case{"StopsWhenFull", {0x41, 0x42, 0x43}, 3, std::string("AB\0", 3)},
        Ucs2Case{"TwoByteDoesNotSqueezeIn", {0x41, 0xE4}, 3, std::string("A\0", 2)},
        Ucs2Case{"Empty", {}, 5, std::string("\0", 1)}),
    [](const ::testing::TestParamInfo<Ucs2Case>& i) { return std::string(i.param.name); });

// A null source counts as an empty text, so just the terminator is written: 1 byte of UTF-8 or 2
// bytes of UCS-2. A null destination or a size of zero returns 0, with nothing written.
TEST(UtfConversions, NullAndZeroSizeArguments) {
  const uint16_t units[] = {0x41, 0};
  char out = '\x55';
  EXPECT_EQ(ad_ucs2_to_utf8_string(&out, 0, units), 0);
  EXPECT_EQ(out, '\x55');
  EXPECT_EQ(ad_ucs2_to_utf8_string(nullptr, 8, units), 0);
  EXPECT_EQ(ad_ucs2_to_utf8_string(&out, 1, nullptr), 1);
  EXPECT_EQ(out, '\0');

  uint16_t u[2] = {0xBEEF, 0xBEEF};
  EXPECT_EQ(ad_utf8_to_ucs2_string(u, 1, nullptr), 2);
  EXPECT_EQ(u[0], 0);
  EXPECT_EQ(ad_utf8_to_ucs2_string(nullptr, 1, "a"), 0);
}

TEST(UtfRoundTrip, EveryBmpUnitComesBack) {
  // Starts at 1 because 0 is the terminator. The counter is wider than a unit: a 16-bit one would
  // wrap from 0xFFFF to 0 and the loop would not end. Surrogates take part as plain three-byte
  // units.
  for (uint32_t u = 1; u <= 0xFFFF; ++u) {
    const uint16_t units[] = {static_cast<uint16_t>(u), 0};
    char bytes[8];
    const int n = ad_ucs2_to_utf8_string(bytes, sizeof bytes, units);
    uint16_t back[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
    // 4 bytes are the one unit and its terminator.
    ASSERT_EQ(ad_utf8_to_ucs2_string(back, 3, bytes), 4) << std::hex << u;
    ASSERT_EQ(back[0], u) << std::hex << u << " via " << n << " bytes";
  }
}

// ---------------------------------------------------------------- Base64

struct LenCase {
  int n;
  int len;
};

TEST(Base64EncodeLen, Table) {
  // Each started group of three bytes costs four characters: 58 bytes are 20 groups, so 80.
  // 1610612733 is 3 * 536870911 and gives 2147483644; one byte more would need 2147483648, which
  // is above INT32_MAX.
  const LenCase cases[] = {{0, 0},          {1, 4},           {2, 4},
                           {3, 4},          {4, 8},           {57, 76},
                           {58, 80},        {536870911, 715827884},
                           {1610612733, 2147483644},
                           // Past what an int can hold, and negative: refused.
                           {1610612734, -1}, {INT32_MAX, -1}, {-1, -1}};
  for (const LenCase& c : cases) EXPECT_EQ(applib_base64_encode_len(c.n), c.len) << c.n;
}

// Bit-by-bit reference encoder, written apart from the library's tables.
std::string reference_base64(const std::string& in) {
  return base64_model::encode(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

// Encodes into a buffer of the needed size plus capacity_extra. A refusal comes back as
// "<failed>", which cannot be mistaken for output since '<' is not in the Base64 alphabet.
std::string encode(const std::string& in, int capacity_extra = 0, int* ret = nullptr) {
  const int need = applib_base64_encode_len(static_cast<int>(in.size()));
  std::vector<char> out(static_cast<size_t>(need + capacity_extra) + 1, '\x55');
  // Goes in as the capacity and comes back as the length of the text.
  int length = need + capacity_extra;
  const int r = ad_Base64Encode(in.data(), static_cast<int>(in.size()), out.data(), &length);
  if (ret != nullptr) *ret = r;
  if (r != 1) return "<failed>";
  // Looks right behind the text, not at the end of the buffer, so a terminating NUL would fail
  // here as well.
  EXPECT_EQ(out[static_cast<size_t>(length)], '\x55') << "wrote past the text";
  return std::string(out.data(), static_cast<size_t>(length));
}

// "f" is 0x66, bits 011001 10: the first six are 25, 'Z', the other two padded with zeros are 32,
// 'g', and "==" fills the group of four.
TEST(Base64Encode, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) EXPECT_EQ(encode(v.first), v.second) << v.first;
}

TEST(Base64Encode, MatchesReferenceOnAllBytesAndLengths) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(encode(all), reference_base64(all));
  // A fixed seed gives the same inputs on each run, so a failing length can be repeated.
  std::mt19937 rng(4648);
  for (int n = 0; n <= 300; ++n) {
    std::string in;
    for (int i = 0; i < n; ++i) in += static_cast<char>(rng() & 0xFF);
    // Spare capacity of 0 to 2 characters must not change the text or the length reported.
    ASSERT_EQ(encode(in, static_cast<int>(rng() % 3)), reference_base64(in)) << "length " << n;
  }
}

// 57 bytes make exactly 76 characters, the longest line MIME allows, and 58 pass it. Sizes of 76
// and 80 leave no room for a break.
TEST(Base64Encode, NoLineBreaksAtAnyLength) {
  const std::string in57(57, '\xFB'), in58(58, '\xFB');
  EXPECT_EQ(encode(in57).size(), 76u);
  EXPECT_EQ(encode(in58).size(), 80u);
  const std::string big = encode(std::string(5000, 'x'));
  EXPECT_EQ(big.find_first_of("\r\n"), std::string::npos);
}

TEST(Base64Encode, RefusesTooSmallBufferAndNullPointers) {
  char out[8];
  std::memset(out, 0x55, sizeof out);
  int length = 3;
  // One byte needs four characters. With room for three the call returns 0 and leaves length as it
  // was, instead of storing the size needed.
  EXPECT_EQ(ad_Base64Encode("A", 1, out, &length), 0);
  EXPECT_EQ(length, 3);
  for (char c : out) EXPECT_EQ(c, '\x55') << "wrote into a buffer it refused";

  length = 8;
  EXPECT_EQ(ad_Base64Encode(nullptr, 1, out, &length), 0);
  EXPECT_EQ(ad_Base64Encode("A", 1, nullptr, &length), 0);
  EXPECT_EQ(ad_Base64Encode("A", 1, out, nullptr), 0);
  EXPECT_EQ(ad_Base64Encode("A", -1, out, &length), 0);

  length = 4;  // exactly enough
  EXPECT_EQ(ad_Base64Encode("A", 1, out, &length), 1);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(out, 4), "QQ==");
}

// ---------------------------------------------------------------- MD5

std::string md5_hex(const std::string& in) {
  // 32 hex digits, the NUL, and one marker byte behind them.
  char out[34];
  std::memset(out, 0x55, sizeof out);
  ad_get_md5(in.data(), static_cast<int>(in.size()), out);
  EXPECT_EQ(out[32], '\0');
  EXPECT_EQ(out[33], '\x55') << "wrote past the 33 bytes";
  return std::string(out);
}

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& v : suite) EXPECT_EQ(md5_hex(v.first), v.second) << '"' << v.first << '"';
  char out[33];
  // Null data with a positive length, and a negative length with real data, both count as the
  // empty message.
  ad_get_md5(nullptr, 5, out);
  EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e") << "null bytes digest the empty message";
  ad_get_md5("abc", -1, out);
  EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, PaddingAroundBlockBoundaries) {
  // Runs of 'a' whose padding falls just before, on and after a block end.
  const std::pair<size_t, const char*> runs[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},  {127, "020406e1d05cdc2aa287641f7ae2cc39"},
      {128, "e510683b3f5ffe4093d021808bc6ff70"}, {1000000, "7707d6ae4e027c70eea2a935c2296f21"}};
  for (const auto& r : runs) EXPECT_EQ(md5_hex(std::string(r.first, 'a')), r.second) << r.first;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(md5_hex(all), "e2c865db4162bed963bfaa9ef6ac18f0");
}

TEST(Md5, PiecewiseUpdatesEqualOneShot) {
  std::mt19937 rng(1321);
  std::string msg;
  for (int i = 0; i < 3000; ++i) msg += static_cast<char>(rng() & 0xFF);
  unsigned char whole[16];
  toviad::Md5 one;
  one.update(msg.data(), msg.size());
  one.finish(whole);
  for (int trial = 0; trial < 50; ++trial) {
    toviad::Md5 md5;
    size_t pos = 0;
    while (pos < msg.size()) {
      // Pieces of 0 to 129 bytes cover empty updates, pieces inside one block and pieces spanning
      // more than two. An empty piece just leaves pos where it is for another round.
      const size_t n = std::min(msg.size() - pos, static_cast<size_t>(rng() % 130));
      md5.update(msg.data() + pos, n);
      pos += n;
    }
    unsigned char pieces[16];
    md5.finish(pieces);
    ASSERT_EQ(std::memcmp(whole, pieces, 16), 0) << "trial " << trial;
  }
  // After finish the context starts a new message.
  unsigned char again[16];
  one.update("abc", 3);
  one.finish(again);
  char hex[33];
  ad_get_md5("abc", 3, hex);
  std::string from_ctx;
  for (unsigned char b : again) {
    static const char* d = "0123456789abcdef";
    // High half first, in lower case, to match the text that ad_get_md5 writes.
    from_ctx += d[b >> 4];
    from_ctx += d[b & 15];
  }
  EXPECT_EQ(from_ctx, hex);
}

// ---------------------------------------------------------------- scramble

TEST(Scramble, ShiftsByPositionInBlockAndOffset) {
  // All zeros, so what comes out is the shift itself. The expected value is cut to 8 bits, as a
  // negative difference wraps modulo 256. The position restarts every 16 bytes: 33 % 16 is 1, so
  // byte 33 equals byte 1.
  unsigned char buf[40] = {};
  ad_encrpyt_buffer(buf, sizeof buf, 0);
  for (int k = 0; k < 40; ++k) {
    const unsigned char expect = static_cast<unsigned char>((k % 16) - AD_SETTING_SCRAMBLE_OFFSET);
    EXPECT_EQ(buf[k], expect) << "byte " << k;
  }
  EXPECT_EQ(buf[16], buf[0]);
  EXPECT_EQ(buf[33], buf[1]);
}

TEST(Scramble, EachDirectionUndoesTheOther) {
  std::mt19937 rng(16);
  unsigned char original[40];
  for (unsigned char& b : original) b = static_cast<unsigned char>(rng());
  // Zero scrambles and any of these nonzero values undoes it, so neither the sign nor the size of
  // the argument matters here.
  for (int back : {1, -1, 7}) {
    unsigned char buf[40];
    std::memcpy(buf, original, sizeof buf);
    ad_encrpyt_buffer(buf, sizeof buf, 0);
    EXPECT_NE(std::memcmp(buf, original, sizeof buf), 0);
    ad_encrpyt_buffer(buf, sizeof buf, back);
    EXPECT_EQ(std::memcmp(buf, original, sizeof buf), 0) << "direction " << back;
    // And the other way round.
    ad_encrpyt_buffer(buf, 37, back);
    // 37 bytes are two blocks of 16 and 5 more, so an unfinished block is covered; bytes 37 to 39
    // lie outside the length and must keep their values.
    ad_encrpyt_buffer(buf, 37, 0);
    EXPECT_EQ(std::memcmp(buf, original, sizeof buf), 0);
  }
}

TEST(Scramble, NonPositiveLengthChangesNothing) {
  unsigned char buf[4] = {1, 2, 3, 4};
  ad_encrpyt_buffer(buf, 0, 0);
  // A negative length must count as nothing to do, not turn into a huge unsigned size.
  ad_encrpyt_buffer(buf, -5, 1);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[3], 4);
}

}  // namespace
