// What the engine's native tests share: files read and written whole, ad
// records made on the library's heap, and a temporary cache root for a
// whole test program.
#ifndef TOVIAD_TESTS_ENGINE_TEST_SUPPORT_H
#define TOVIAD_TESTS_ENGINE_TEST_SUPPORT_H

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ad_record.h"
#include "ad_storage.h"
#include "ad_util.h"

namespace engine_test {

// The whole file, or "<missing>".
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("<missing>");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes path hold exactly bytes.
inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Whether anything (a link included) is at path.
inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The last part of a path.
inline std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A copy of s on the library's heap, as the engine frees its records' texts.
inline char* heap(const char* s) {
  char* p = static_cast<char*>(ad_calloc(static_cast<int>(std::strlen(s) + 1)));
  std::strcpy(p, s);
  return p;
}

// A record whose result is "true", named name, of category (0: media, 1:
// text); freed with AD_xml_free_data.
inline AdXmlData* ad_named(const char* name, int category) {
  auto* r = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  r->result = heap("true");
  r->name = heap(name);
  r->category = category;
  return r;
}

// A temporary cache root for the whole program ("{folder}/ToviAD" in a new
// folder made from the mkdtemp template), set before the library first asks
// for it, and removed with all it holds at the end.
class TempCacheRoot : public ::testing::Environment {
 public:
  explicit TempCacheRoot(const char* folder_template) {
    std::snprintf(folder_, sizeof(folder_), "%s", folder_template);
  }
  void SetUp() override {
    ASSERT_NE(mkdtemp(folder_), nullptr);
    const std::string cache = std::string(folder_) + "/ToviAD";
    mkdir(cache.c_str(), 0700);
    setenv("TOVIAD_CACHE_ROOT", cache.c_str(), 1);
    ASSERT_EQ(std::string(ad_get_sys_drive()), cache);
  }
  void TearDown() override {
    const std::string cleanup = std::string("rm -rf '") + folder_ + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder_);
  }

 private:
  char folder_[64] = {};
};

}  // namespace engine_test

#endif
