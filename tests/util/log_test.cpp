// The log facility off Android: which levels are written at each setting,
// the line's shape and its bounds, and whole lines from threads writing at
// once. Lines are read back from stderr, redirected to a temporary file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ad_util.h"
#include "util/ad_log.h"

namespace {

using toviad::log::kMaxLineBytes;
using toviad::log::Level;

// The levels enabled before any test changed the setting.
const bool kEnabledAtStart[4] = {
    toviad::log::enabled(toviad::log::kError), toviad::log::enabled(toviad::log::kWarn),
    toviad::log::enabled(toviad::log::kInfo), toviad::log::enabled(toviad::log::kDebug)};

// Everything written to stderr between construction and take().
class StderrCapture {
 public:
  // Flushing first sends text already buffered to the real stderr. The redirect is made on
  // descriptor 2 itself, so output that bypasses stdio is captured as well; the duplicate in
  // saved_ is the way back.
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  // Puts stderr back when a test leaves before take(); after take() this does nothing.
  ~StderrCapture() { restore(); }
  std::string take() {
    // Restoring comes before reading because its flush moves any buffered text into the file.
    restore();
    std::string out;
    // Descriptor 2 shared its file offset with file_, so after the writes the position stands at
    // the end.
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file_)) > 0) out.append(buf, n);
    std::fclose(file_);
    // A capture can be taken once only: the temporary file is gone after the close.
    file_ = nullptr;
    return out;
  }

 private:
  void restore() {
    // A negative saved_ means stderr is already back, which lets both take() and the destructor
    // call this.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// Returns the text between line breaks without the breaks: "a\nb\n" gives "a" and "b", and empty
// text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line break: " << text.substr(start);
  return lines;
}

class Log : public ::testing::Test {
 protected:
  // The level outlives a test, so each one ends by putting back the warning level for the next.
  void TearDown() override { ad_log_set_level(toviad::log::kWarn); }
};

TEST_F(Log, WarnAndErrorOnlyUntilALevelIsSet) {
  EXPECT_TRUE(kEnabledAtStart[toviad::log::kError]);
  EXPECT_TRUE(kEnabledAtStart[toviad::log::kWarn]);
  EXPECT_FALSE(kEnabledAtStart[toviad::log::kInfo]);
  EXPECT_FALSE(kEnabledAtStart[toviad::log::kDebug]);
}

TEST_F(Log, EachSettingWritesItsLevelAndTheMoreSevereOnes) {
  struct Row {
    const char* name;
    int setting;
    const char* written;  // one letter per written level, in E W I D order
  };
  const Row rows[] = {
      {"far below 0: nothing", -40, ""},
      {"-1: nothing", -1, ""},
      {"0: errors", 0, "E"},
      {"1: warnings", 1, "EW"},
      {"2: information", 2, "EWI"},
      {"3: debug", 3, "EWID"},
      {"above 3: as 3", 99, "EWID"},
  };
  for (const Row& row : rows) {
    ad_log_set_level(row.setting);
    StderrCapture capture;
    AD_LOGE("E");
    AD_LOGW("W");
    AD_LOGI("I");
    AD_LOGD("D");
    std::string expected;
    for (const char* p = row.written; *p != '\0'; ++p) expected += std::string("toviad: ") + *p + "\n";
    EXPECT_EQ(capture.take(), expected) << row.name;
    // A level's number is its index here: at setting 2 the row holds "EWI", so level 2 ('I') must
    // be enabled and level 3 ('D') must not.
    const std::string all = "EWID";
    for (int level = 0; level < 4; ++level) {
      EXPECT_EQ(toviad::log::enabled(static_cast<Level>(level)),
                std::string(row.written).find(all[level]) != std::string::npos)
          << row.name << ", level " << level;
    }
  }
}

TEST_F(Log, ADisabledLineIsNotFormatted) {
  ad_log_set_level(toviad::log::kWarn);
  // Formatting this argument would read through a wild pointer.
  const char* wild = reinterpret_cast<const char*>(static_cast<uintptr_t>(8));
  StderrCapture capture;
  AD_LOGD("%s", wild);
  AD_LOGI("%s", wild);
  EXPECT_EQ(capture.take(), "");
}

TEST_F(Log, LinesAreBoundedAndStayOneLine) {
  // One ASCII byte, then two-byte characters: the bound falls inside one.
  std::string accents = "a";
  while (accents.size() < kMaxLineBytes + 10) accents += "\xC3\xA9";
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string fits(kMaxLineBytes, 'x');
  const std::string cut = std::string(kMaxLineBytes - 3, 'x') + "...";
  // The cut of the accents falls after whole characters only.
  const size_t accent_bytes = 1 + ((kMaxLineBytes - 3 - 1) / 2) * 2;
  // This holds only for an odd bound. With 21, for example, 18 bytes remain before the dots, but
  // 'a' and eight accents fill 17; with 20, 'a' and eight accents would fill the 17 exactly and no
  // character would be split.
  ASSERT_NE(accent_bytes, kMaxLineBytes - 3) << "the bound must fall inside a character";
  // In the last row each '\r' and '\n' becomes its own space, so "\r\n" yields two.
  const Row rows[] = {
      {"short", "ad location 7", "ad location 7"},
      {"exactly the bound", fits, fits},
      {"one byte over", fits + "y", cut},
      {"a hundred thousand bytes", std::string(100000, 'x'), cut},
      {"two-byte characters across the bound", accents, accents.substr(0, accent_bytes) + "..."},
      {"line breaks become spaces", "a\nb\r\nc\n", "a b  c "},
  };
  for (const Row& row : rows) {
    StderrCapture capture;
    AD_LOGE("%s", row.text.c_str());
    const std::vector<std::string> lines = split_lines(capture.take());
    ASSERT_EQ(lines.size(), 1u) << row.name;
    EXPECT_EQ(lines[0], "toviad: " + row.expected) << row.name;
    // The 8 is the length of "toviad: "; the bound applies to the text after that prefix.
    EXPECT_LE(lines[0].size() - 8, kMaxLineBytes) << row.name;
  }
}

TEST_F(Log, LinesFromThreadsWritingAtOnceStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string body(300, 'b');
  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop changes it, while body is shared by reference
    // and outlives the joins.
    threads.emplace_back([t, &body] {
      for (int i = 0; i < kLines; ++i) AD_LOGW("thread %d line %d %s end", t, i, body.c_str());
    });
  }
  // All writers must finish before take() moves stderr back, or their remaining lines would miss
  // the file.
  for (std::thread& th : threads) th.join();
  const std::vector<std::string> lines = split_lines(capture.take());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // Holds the line number expected next from each thread; threads may interleave with one another,
  // but each one's own lines must count up from 0.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "toviad: thread %d line %d", &t, &i), 2) << line;
    // The parsed number is checked before it is used as an index into next.
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << "lines of one thread out of order";
    EXPECT_EQ(line, "toviad: thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                        body + " end");
  }
}

}  // namespace
