// Memory wrappers, number parsing, byte order, span trimming and the
// URL-part helpers.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ad_util.h"

namespace {

TEST(Memory, AllocationsAndNullTolerantCopies) {
  unsigned char* z = static_cast<unsigned char*>(ad_calloc(64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0) << i;
  void* m = ad_malloc(0);
  EXPECT_NE(m, nullptr) << "a zero-size block is still a block to free";
  EXPECT_EQ(ad_malloc(-1), nullptr);
  EXPECT_EQ(ad_calloc(-1), nullptr);
  ad_free(m);
  ad_free(nullptr);

  unsigned char src[4] = {1, 2, 3, 4};
  EXPECT_EQ(ad_memcpy(z, nullptr, 4), z);
  EXPECT_EQ(ad_memcpy(nullptr, src, 4), nullptr);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(ad_memcpy(z, src, 4), z);
  EXPECT_EQ(z[3], 4);
  EXPECT_EQ(ad_memset(nullptr, 1, 4), nullptr);
  EXPECT_EQ(ad_memset(z, 0xAB, 2), z);
  EXPECT_EQ(z[1], 0xAB);
  EXPECT_EQ(z[2], 3);

  unsigned char ov[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ad_memmove(ov + 1, ov, 5), ov + 1);
  EXPECT_EQ(std::memcmp(ov, "\x01\x01\x02\x03\x04\x05", 6), 0);
  ad_free(z);
}

TEST(Memory, CompareIsThreeWayAndNullMeansEqual) {
  EXPECT_LT(ad_memcmp("abc", "abd", 3), 0);
  EXPECT_GT(ad_memcmp("\xFF", "\x01", 1), 0) << "bytes compare unsigned";
  EXPECT_EQ(ad_memcmp("abc", "abd", 2), 0);
  EXPECT_EQ(ad_memcmp(nullptr, "data", 4), 0);
  EXPECT_EQ(ad_memcmp("data", nullptr, 4), 0);
}

struct NumberCase {
  const char* text;
  int atoi;
  int atol;
};

TEST(Numbers, AtoiAndAtolTable) {
  const NumberCase cases[] = {
      {"42abc", 42, 42},
      {" 42", 0, 42},          // atoi skips nothing; atol skips blanks
      {" \t-42x", 0, -42},
      {"-42", 0, -42},
      {"+7", 0, 7},
      {"", 0, 0},
      {"-", 0, 0},
      {"- 5", 0, 0},
      {"+-5", 0, 0},           // one sign only
      {"\n5", 0, 0},           // only blanks and tabs are skipped
      {"4294967297", 1, 1},    // wraps at 32 bits
      {"2147483648", INT_MIN, INT_MIN},
      {"-2147483648", 0, INT_MIN},
      {"007", 7, 7},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(ad_atoi(c.text), c.atoi) << '"' << c.text << '"';
    EXPECT_EQ(ad_atol(c.text), c.atol) << '"' << c.text << '"';
  }
  EXPECT_EQ(ad_labs(-5), 5);
  EXPECT_EQ(ad_labs(5), 5);
  EXPECT_EQ(ad_labs(INT_MIN), INT_MIN);
}

TEST(Text, StrlwrLowersOnlyAsciiCapitals) {
  char text[] = "AbZ@[`\xC4z09";
  ad_strlwr(text);
  EXPECT_STREQ(text, "abz@[`\xC4z09");
  ad_strlwr(nullptr);
}

TEST(ByteOrder, ReadersAndWriters) {
  const unsigned char b[5] = {0x00, 0x01, 0x02, 0x03, 0x04};
  // Read at an odd address: no alignment needed.
  EXPECT_EQ(ad_make_dword(b + 1), 0x01020304u);
  EXPECT_EQ(ad_make_dword_le(b + 1), 0x04030201u);
  EXPECT_EQ(ad_make_word(b + 1), 0x0102u);
  EXPECT_EQ(ad_make_word_le(b + 1), 0x0201u);
  const unsigned char hi[4] = {0xFF, 0xFE, 0x80, 0x7F};
  EXPECT_EQ(ad_make_dword(hi), 0xFFFE807Fu);
  EXPECT_EQ(ad_make_word(hi), 0xFFFEu);
  unsigned char out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ad_make_dword_buf(0x01020304u, out + 1);
  EXPECT_EQ(std::memcmp(out, "\xEE\x01\x02\x03\x04\xEE", 6), 0);
  ad_make_dword_le_buf(0x01020304u, out + 1);
  EXPECT_EQ(std::memcmp(out, "\xEE\x04\x03\x02\x01\xEE", 6), 0);
  EXPECT_EQ(ad_make_dauble_le(), 0u);
}

struct TrimCase {
  const char* name;
  std::string span;  // exactly the bytes of the span, no terminator relied on
  int advance;       // how far the pointer moves
  int len;
};

TEST(Trim, SpanTable) {
  const TrimCase cases[] = {
      {"both ends", std::string("  ab \r\n"), 2, 2},
      {"only white", std::string(" \t\r\n"), 0, 0},
      {"empty", std::string(), 0, 0},
      {"nothing to trim", std::string("a b"), 0, 3},
      {"one byte", std::string("\tx\n"), 1, 1},
      {"other white space kept", std::string("\v a\f"), 0, 4},
      {"embedded NUL is a byte", std::string(" a\0b ", 5), 1, 3},
  };
  for (const TrimCase& c : cases) {
    // Copy into a block with a non-white byte after it: trimming must not
    // look past the span's length.
    std::string block = c.span + "Z";
    const char* p = block.data();
    int len = static_cast<int>(c.span.size());
    ad_string_trim_left_right(&p, &len);
    EXPECT_EQ(p - block.data(), c.advance) << c.name;
    EXPECT_EQ(len, c.len) << c.name;
  }
  const char* p = "  x";
  int len = -4;
  ad_string_trim_left_right(&p, &len);
  EXPECT_EQ(len, 0);
}

struct PartCase {
  const char* text;
  int offset;  // of the result in text, or -1 for null
  int len;
};

// Runs a table through one of the two URL-part helpers: a null result must
// leave the length unwritten.
template <size_t N>
void check_parts(char* (*part)(const char*, int*), const PartCase (&cases)[N]) {
  for (const PartCase& c : cases) {
    int len = -99;
    const char* r = part(c.text, &len);
    if (c.offset < 0) {
      EXPECT_EQ(r, nullptr) << c.text;
      EXPECT_EQ(len, -99) << "length written for " << c.text;
    } else {
      ASSERT_NE(r, nullptr) << c.text;
      EXPECT_EQ(r - c.text, c.offset) << c.text;
      EXPECT_EQ(len, c.len) << c.text;
    }
  }
}

TEST(UrlParts, FileNameTable) {
  const PartCase cases[] = {
      {"/dir/movie.mp4?id=3", 5, 9},
      {"/dir/", 5, 0},                // empty name at the end of the text
      {"/a/b+x.gif", 3, 1},           // '+' stops the name
      {"file.mp4", -1, 0},            // no separator
      {"http://h/x/a.gif?u=/y/z", 11, 5},  // the '/' after '?' does not count
      {"c:\\dir\\pic.png", 7, 7},
      {"/n!ame", 1, 1},
      {"/~tilde", 1, 0},              // a name that begins with a stop byte
      {"/a b\tc", 1, 3},              // blank is no stop byte, tab is
      {"", -1, 0},
  };
  check_parts(ad_get_filename_from_url_filepathname, cases);
}

TEST(UrlParts, ExtensionTable) {
  const PartCase cases[] = {
      {"clip.mp4?x=1", 4, 4},
      {"a.tar.gz", 5, 3},
      {"name.", 4, 1},
      {"/a.b/file", -1, 0},           // the '/' comes first going backwards
      {"pic.JPG", 3, 4},
      {"x.mp-4", 1, 3},
      {"dir\\file", -1, 0},
      {"noext", -1, 0},
      {"/p/v.flv?a=b.c", 4, 4},       // a dot in the query does not count
      {"", -1, 0},
  };
  check_parts(ad_get_ext_from_url_filepathname, cases);
}

// Every byte value once inside a name and after a dot: only the listed stop
// bytes end a file name, only letters and digits extend an extension.
TEST(UrlParts, EveryByteAgainstTheStopSetAndTheExtensionRun) {
  const std::string stop_set = std::string("?*<>|&:\"~`!@#$^+=,/\t");
  for (int c = 1; c < 256; ++c) {
    const char b = static_cast<char>(c);
    const std::string name_text = std::string("/a") + b + "b";
    int len = -99;
    const char* r = ad_get_filename_from_url_filepathname(name_text.c_str(), &len);
    ASSERT_NE(r, nullptr) << "byte " << c;
    if (b == '/' || b == '\\') {
      EXPECT_EQ(r - name_text.c_str(), 3) << "byte " << c;
      EXPECT_EQ(len, 1) << "byte " << c;
    } else {
      EXPECT_EQ(r - name_text.c_str(), 1) << "byte " << c;
      EXPECT_EQ(len, stop_set.find(b) != std::string::npos ? 1 : 3) << "byte " << c;
    }

    const std::string ext_text = std::string("x.") + b + "y";
    len = -99;
    r = ad_get_ext_from_url_filepathname(ext_text.c_str(), &len);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (b == '/' || b == '\\') {
      EXPECT_EQ(r, nullptr) << "byte " << c;
    } else if (b == '.') {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r - ext_text.c_str(), 2);
      EXPECT_EQ(len, 2);
    } else {
      ASSERT_NE(r, nullptr) << "byte " << c;
      EXPECT_EQ(r - ext_text.c_str(), 1) << "byte " << c;
      EXPECT_EQ(len, alnum ? 3 : 1) << "byte " << c;
    }
  }
}

}  // namespace
