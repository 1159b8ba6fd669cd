// The words beside result codes: every code the client defines has words of
// its own, and the result-code table of the documentation gives each code
// the very words the log prints. Both are read from the files themselves, so
// a code added without words, or words changed on one side only, fail here.
#include <cerrno>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "util/result_words.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every "#define AD_HTTP_..._ERR (-N)" of the client's header, by name.
std::map<std::string, int> defined_codes() {
  const std::string header = read_file(std::string(TOVIAD_SOURCE_DIR) + "/include/ad_http.h");
  std::map<std::string, int> codes;
  const std::regex define(R"(#define (AD_HTTP_[A-Z_]+_ERR) \((-[0-9]+)\))");
  for (std::sregex_iterator i(header.begin(), header.end(), define), end; i != end; ++i) {
    codes[(*i)[1]] = std::stoi((*i)[2]);
  }
  return codes;
}

TEST(ResultWords, EveryDefinedCodeHasWordsOfItsOwn) {
  const std::map<std::string, int> codes = defined_codes();
  ASSERT_GE(codes.size(), 12u) << "the header's codes were not found";
  std::set<std::string> seen;
  for (const auto& c : codes) {
    const std::string words = toviad::util::result_words(c.second);
    EXPECT_NE(words, "unknown result") << c.first;
    EXPECT_TRUE(seen.insert(words).second) << c.first << " shares its words: " << words;
  }
  EXPECT_STREQ(toviad::util::result_words(-100), "nothing to show");
  EXPECT_STREQ(toviad::util::result_words(-9), "unknown result");
  EXPECT_STREQ(toviad::util::errno_words(ECONNREFUSED), "connection refused");
  EXPECT_STREQ(toviad::util::errno_words(-1), "system error");
}

// The rows "| -N | words | ..." of the HTTP client's table in
// docs/result-codes.md.
TEST(ResultWords, TheDocumentedTableUsesTheLogsWords) {
  const std::string file = read_file(std::string(TOVIAD_SOURCE_DIR) + "/docs/result-codes.md");
  const size_t from = file.find("\n## HTTP client");
  ASSERT_NE(from, std::string::npos);
  const size_t to = file.find("\n## ", from + 1);
  const std::string doc = file.substr(from, to == std::string::npos ? to : to - from);
  const std::regex row(R"(\n\| (-[0-9]+) \| ([^|]+?) \|)");
  std::set<int> documented;
  for (std::sregex_iterator i(doc.begin(), doc.end(), row), end; i != end; ++i) {
    const int code = std::stoi((*i)[1]);
    documented.insert(code);
    EXPECT_EQ((*i)[2].str(), toviad::util::result_words(code)) << "code " << code;
  }
  for (const auto& c : defined_codes()) {
    EXPECT_EQ(documented.count(c.second), 1u) << c.first << " is not in the documented table";
  }
}

}  // namespace
