// URL formatting: prefix rewriting, entity decoding, percent-encoding with
// trimming and the work area of the global block, the limits, concurrent
// callers, and a differential run against an independent encoder.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ad_settings.h"
#include "ad_timer.h"
#include "ad_url.h"
#include "url_format_model.h"

namespace {

// One global block for the whole program, as the library has after load.
class GlobalBlock : public ::testing::Environment {
 public:
  void SetUp() override {
    if (ad_get_global_mem() == nullptr) ad_set_global_mem(ad_global_mem_create());
    ASSERT_NE(ad_process_get_global_mem(), nullptr);
  }
};
const ::testing::Environment* const kGlobalBlock =
    ::testing::AddGlobalTestEnvironment(new GlobalBlock);

struct Formatted {
  int ret;
  std::string out;
};

// Formats into a destination of exactly AD_FORMAT_URL_DST_SIZE bytes with a
// guard zone after it.
Formatted format(const std::string& src) {
  std::vector<char> dst(AD_FORMAT_URL_DST_SIZE + 64, '\x55');
  const std::string copy = src;
  Formatted f;
  f.ret = ad_format_url(src.c_str(), dst.data());
  EXPECT_EQ(src, copy) << "source modified";
  for (size_t i = AD_FORMAT_URL_DST_SIZE; i < dst.size(); ++i) {
    if (dst[i] != '\x55') {
      ADD_FAILURE() << "wrote past the destination size at " << i;
      break;
    }
  }
  f.out = std::string(dst.data(), strnlen(dst.data(), AD_FORMAT_URL_DST_SIZE));
  return f;
}

struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(FormatHtmlUrl, EntityTable) {
  const TextCase cases[] = {
      {"lt", "a&lt;2", "a<2"},
      {"gt", "&gt;", ">"},
      {"amp", "x&amp;y", "x&y"},
      {"all three", "a&amp;b&lt;c&gt;d", "a&b<c>d"},
      {"decodes once", "&amp;lt;", "&lt;"},
      {"needs semicolon", "&amp", "&amp"},
      {"case-sensitive", "&AMP;", "&AMP;"},
      {"cut lt", "&lt", "&lt"},
      {"lone amp then entity", "&&amp;", "&&"},
      {"trailing amp", "x&", "x&"},
      {"numeric not known", "&#38;", "&#38;"},
      {"named not known", "&quot;", "&quot;"},
      {"empty", "", ""},
  };
  for (const TextCase& c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    ad_format_html_url(buf.data());
    EXPECT_EQ(std::string(buf.data()), c.out) << c.name;
  }
  ad_format_html_url(nullptr);
}

TEST(TransUrl, PrefixTable) {
  const TextCase cases[] = {
      {"LAN prefix rewritten", "http://192.168.1.100/img/a.gif", "http://img.tovi.test/img/a.gif"},
      {"one byte more is enough", "http://192.168.1.100/", "http://img.tovi.test/"},
      {"exactly the prefix stays", "http://192.168.1.100", "http://192.168.1.100"},
      {"shorter than the prefix", "http://192.168.1.10", "http://192.168.1.10"},
      {"identity rule", "http://ads.tovi.test/ad?x=1", "http://ads.tovi.test/ad?x=1"},
      {"prefix elsewhere not matched", "x http://192.168.1.100/", "x http://192.168.1.100/"},
      {"case matters", "HTTP://192.168.1.100/a", "HTTP://192.168.1.100/a"},
  };
  for (const TextCase& c : cases) {
    std::vector<char> buf(c.in.begin(), c.in.end());
    buf.push_back('\0');
    ad_trans_url(buf.data());
    EXPECT_EQ(std::string(buf.data()), c.out) << c.name;
  }
  ad_trans_url(nullptr);
}

TEST(FormatUrl, Table) {
  const TextCase cases[] = {
      {"trim, entity, space", " \t\r\n/a b?x=1&amp;y=2 \r\n", "/a%20b?x=1&y=2"},
      {"lt after decoding", "a&lt;2", "a%3C2"},
      {"gt after decoding", "&gt;", "%3E"},
      {"underscore", "_", "%5F"},
      {"tilde", "~", "%7E"},
      {"high byte", "\xE4", "%E4"},
      {"inner tab", "a\tb", "a%09b"},
      {"vertical tab is not trimmed", "\x0B/a", "%0B/a"},
      {"all allowed bytes stay",
       "ABCXYZabcxyz0189!*'();:@&=+$,/?%#[].-", "ABCXYZabcxyz0189!*'();:@&=+$,/?%#[].-"},
      {"already encoded passes", "/a%20b%3C", "/a%20b%3C"},
      {"other specials", "\"<>\\^`{|} ", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"control and DEL", "a\x01\x7F\xFF", "a%01%7F%FF"},
      {"prefix rewritten", "  http://192.168.1.100/p q.gif", "http://img.tovi.test/p%20q.gif"},
      {"prefix of exactly 20 bytes", "http://192.168.1.100", "http://192.168.1.100"},
      {"rewrite before decoding", "http://192.168.1.1&amp;00/x", "http://192.168.1.1&00/x"},
      {"decoded once", "&amp;lt;", "&lt;"},
      {"only white space", " \t\r\n ", ""},
      {"empty", "", ""},
  };
  for (const TextCase& c : cases) {
    const Formatted f = format(c.in);
    EXPECT_EQ(f.ret, 1) << c.name;
    EXPECT_EQ(f.out, c.out) << c.name;
  }
}

TEST(FormatUrl, LengthLimits) {
  struct LimitCase {
    const char* name;
    std::string src;
    int ret;
    size_t out_len;
  };
  const std::string longest(AD_FORMAT_URL_MAX_SOURCE, 'a');
  const LimitCase cases[] = {
      {"longest source", longest, 1, 2047},
      {"longest source with blanks around", "   " + longest + "\r\n", 1, 2047},
      {"source one byte too long", longest + "a", 0, 0},
      {"result of 2047 bytes", "a" + std::string(682, '_'), 1, 2047},
      {"result of 2048 bytes", "ab" + std::string(682, '_'), 0, 0},
      {"source fits, result does not", std::string(2000, ' ') + std::string(1000, '_') + "x", 0, 0},
  };
  for (const LimitCase& c : cases) {
    const Formatted f = format(c.src);
    EXPECT_EQ(f.ret, c.ret) << c.name;
    EXPECT_EQ(f.out.size(), c.out_len) << c.name;
  }
}

TEST(FormatUrl, RefusesNullPointers) {
  char dst[16] = "stale";
  EXPECT_EQ(ad_format_url(nullptr, dst), 0);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(ad_format_url("/a", nullptr), 0);
}

TEST(FormatUrl, FormatsWhileNoGlobalBlockExists) {
  AdGlobalMem* block = ad_get_global_mem();
  ASSERT_EQ(format("/before").ret, 1);
  ad_set_global_mem(nullptr);
  const Formatted f = format(" /a b&amp;c_ ");
  const Formatted longest = format(std::string(AD_FORMAT_URL_MAX_SOURCE, 'z'));
  const Formatted too_long = format(std::string(AD_FORMAT_URL_MAX_SOURCE + 1, 'z'));
  ad_set_global_mem(block);
  EXPECT_EQ(f.ret, 1);
  EXPECT_EQ(f.out, "/a%20b&c%5F");
  EXPECT_EQ(longest.ret, 1);
  EXPECT_EQ(longest.out, std::string(AD_FORMAT_URL_MAX_SOURCE, 'z'));
  EXPECT_EQ(too_long.ret, 0);
  // The block's work area was not the one used meanwhile.
  EXPECT_STREQ(static_cast<const char*>(ad_process_get_global_mem()), "/before");
}

TEST(FormatUrl, DestinationMayBeTheSourceBuffer) {
  // The source is read into the work area before the destination is
  // written, so one buffer can serve as both.
  std::vector<char> buf(AD_FORMAT_URL_DST_SIZE, '\0');
  std::strcpy(buf.data(), " /a b&amp;c ");
  EXPECT_EQ(ad_format_url(buf.data(), buf.data()), 1);
  EXPECT_STREQ(buf.data(), "/a%20b&c");
}

TEST(FormatUrl, WorksInTheGlobalWorkArea) {
  EXPECT_EQ(format("/last b").ret, 1);
  const char* work = static_cast<const char*>(ad_process_get_global_mem());
  // The work area keeps the last source and, after it, the last output.
  EXPECT_STREQ(work, "/last b");
  EXPECT_STREQ(work + AD_FORMAT_URL_MAX_SOURCE + 1, "/last%20b");
}

// ------------------------------------------------------------ reference model

// An encoder written apart from the library: std::string operations and
// snprintf, with the same allowed set, limits and rewrite table.
Formatted reference_format(const std::string& src) {
  bool accepted = false;
  const std::string out = url_model::format(src, &accepted);
  return {accepted ? 1 : 0, out};
}

std::string generate(std::mt19937& rng) {
  static const char* pieces[] = {"&amp;", "&lt;", "&gt;", "&amp", "&", ";", " ", "\t", "\r\n",
                                 "%20", "_", "~", "?", "=", "#", "/"};
  static const char* prefixes[] = {"http://192.168.1.100", "http://ads.tovi.test", "http://img.tovi.test",
                                   "http://192.168.1.10", " http://192.168.1.100"};
  std::string s;
  if (rng() % 3 == 0) s += prefixes[rng() % 5];
  // Mostly short texts, some near the source and result limits.
  const unsigned shape = rng() % 10;
  const size_t target = shape < 7 ? rng() % 120 : (shape < 9 ? 600 + rng() % 120 : 2030 + rng() % 40);
  while (s.size() < target) {
    switch (rng() % 4) {
      case 0: s += pieces[rng() % (sizeof pieces / sizeof pieces[0])]; break;
      case 1: s += static_cast<char>(1 + rng() % 255); break;
      default: s += static_cast<char>("abcXYZ019-.:/"[rng() % 13]); break;
    }
  }
  return s;
}

TEST(FormatUrlDifferential, MatchesIndependentEncoder) {
  std::mt19937 rng(2048);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string src = generate(rng);
    const Formatted want = reference_format(src);
    const Formatted got = format(src);
    ASSERT_EQ(got.ret, want.ret) << "input #" << i << ": " << src;
    ASSERT_EQ(got.out, want.out) << "input #" << i << ": " << src;
    (want.ret == 1 ? accepted : refused)++;
  }
  // The generator reaches both outcomes, so both paths were compared.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 100);
}

TEST(FormatUrlConcurrency, CallersOnManyThreadsGetTheirOwnResults) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 3000;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      // Inputs of different lengths per thread, so that a shared buffer
      // overwritten midway shows up as a wrong result.
      const std::string src = " /" + std::string(static_cast<size_t>(10 + 37 * t), static_cast<char>('a' + t)) +
                              "_&amp; " + std::to_string(t);
      const std::string want = reference_format(src).out;
      std::vector<char> dst(AD_FORMAT_URL_DST_SIZE);
      for (int i = 0; i < kCalls; ++i) {
        if (ad_format_url(src.c_str(), dst.data()) != 1 || want != dst.data()) ++wrong[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Stopping the library frees the block while another thread may be
// formatting in its work area; a replacement block of the same size usually
// lands at the same address and is zeroed, which would show in the results.
TEST(FormatUrlConcurrency, BlockReplacedWhileFormattingLeavesResultsIntact) {
  const std::string src = " /" + std::string(1500, 'q') + "_&lt;x ";
  const std::string want = reference_format(src).out;
  std::atomic<bool> stop{false};
  int wrong = 0;
  std::atomic<int> calls{0};
  std::thread formatter([&] {
    std::vector<char> dst(AD_FORMAT_URL_DST_SIZE);
    while (!stop.load()) {
      if (ad_format_url(src.c_str(), dst.data()) != 1 || want != dst.data()) ++wrong;
      ++calls;
    }
  });
  // Replace the block at least 2000 times and until the formatter has made
  // 2000 calls across the replacements.
  for (int i = 0; i < 2000 || calls.load() < 2000; ++i) {
    ad_global_mem_destroy();
    ad_set_global_mem(ad_global_mem_create());
  }
  stop.store(true);
  formatter.join();
  EXPECT_EQ(wrong, 0) << "of " << calls.load() << " calls";
  ASSERT_NE(ad_process_get_global_mem(), nullptr);
}

}  // namespace
