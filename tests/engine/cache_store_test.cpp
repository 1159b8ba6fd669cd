// The cache store on real files in a temporary cache root. The file-name
// services and the stdio writers are replaced in this program by POSIX
// doubles (__wrap_<function>, linked with REPLACING) that can "crash": from a chosen step on, every change fails, as
// if the process had died there. After each such crash the location must
// still deliver a complete ad: the old one or the new one, never a record
// naming a missing or partial media file.
#include <sys/stat.h>
#include <unistd.h>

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
#include "engine/ad_record_codec.h"
#include "engine/cache_store.h"

namespace {

// Steps left before the crash (-1: never); once crashed, every change fails.
int g_steps_left = -1;
bool g_crashed = false;

bool take_step() {
  if (g_crashed) return false;
  if (g_steps_left == 0) {
    g_crashed = true;
    return false;
  }
  if (g_steps_left > 0) --g_steps_left;
  return true;
}

void crash_after(int steps) {
  g_steps_left = steps;
  g_crashed = false;
}

void no_crash() { crash_after(-1); }

}  // namespace

extern "C" {

FILE* __wrap_ad_open_file(const char* path, int mode) {
  if (path == nullptr) return nullptr;
  if (mode == AD_FS_MODE_READ) return std::fopen(path, "rb");
  if (mode != AD_FS_MODE_CREATE || !take_step()) return nullptr;
  return std::fopen(path, "wb");
}

int __wrap_ad_write_file(FILE* file, const void* buffer, int len) {
  if (file == nullptr || buffer == nullptr || len <= 0) return 0;
  // A crash in the middle of a write leaves half of it on the card.
  const int n = take_step() ? len : len / 2;
  return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(n), file));
}

int __wrap_ad_rename_file(const char* from, const char* to) {
  if (!take_step()) return 0;
  return std::rename(from, to) == 0 ? 1 : 0;
}

int __wrap_ad_delete_file(const char* path) {
  if (!take_step()) return 0;
  return unlink(path) == 0 ? 1 : 0;
}

int __wrap_ad_create_dir(const char* path) {
  std::string p(path);
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') mkdir(p.substr(0, i).c_str(), 0700);
  }
  return 1;
}

}  // extern "C"

namespace {

using toviad::engine::Location;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("<missing>");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

char* heap(const char* s) {
  char* p = static_cast<char*>(ad_calloc(static_cast<int>(std::strlen(s) + 1)));
  std::strcpy(p, s);
  return p;
}

AdXmlData* ad_named(const char* name, int category) {
  auto* r = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  r->result = heap("true");
  r->name = heap(name);
  r->category = category;
  return r;
}

class CacheStore : public ::testing::Test {
 protected:
  void SetUp() override {
    no_crash();
    static int serial = 0;
    code_ = "L" + std::to_string(++serial);
    ASSERT_TRUE(toviad::engine::location_of("PUB", code_.c_str(), &loc_));
    toviad::engine::make_location_dirs(loc_);
  }
  void TearDown() override { no_crash(); }

  // Installs a media ad named name whose file holds content.
  bool install(const char* name, const std::string& ext, const std::string& content) {
    const std::string final_path = loc_.media_path(ext);
    const std::string download = toviad::engine::download_path_for(final_path);
    spit(download, content);
    AdXmlData* ad = ad_named(name, 0);
    bool ok = toviad::engine::install_media(loc_, download, final_path, *ad);
    AD_xml_free_data(ad);
    return ok;
  }

  bool keep(const char* name, const std::string& ext, const std::string& content) {
    const std::string final_path = loc_.media_path(ext);
    const std::string download = toviad::engine::download_path_for(final_path);
    spit(download, content);
    AdXmlData* ad = ad_named(name, 0);
    bool ok = toviad::engine::keep_pending(loc_, download, final_path, *ad);
    AD_xml_free_data(ad);
    return ok;
  }

  // What a delivery would show now: "name:media bytes", or "none".
  std::string delivered() {
    AdXmlData* ad = toviad::engine::load_cached_ad(loc_);
    if (ad == nullptr) return "none";
    std::string shown = std::string(ad->name != nullptr ? ad->name : "") + ":" +
                        (ad->filePath != nullptr ? slurp(ad->filePath) : std::string("text"));
    AD_xml_free_data(ad);
    return shown;
  }

  void plant_record(const std::string& path, const std::string& file_path, int category) {
    AdCacheData rec;
    std::memset(&rec, 0, sizeof(rec));
    AdXmlData* ad = ad_named("planted", category);
    AD_xml_copy_file_data(ad, &rec);
    AD_xml_free_data(ad);
    std::memcpy(rec.filePath, file_path.data(), file_path.size());
    spit(path, std::string(reinterpret_cast<const char*>(&rec), sizeof(rec)));
  }

  std::string code_;
  Location loc_;
};

TEST_F(CacheStore, InstallReplacesTheAdAndItsOlderMedia) {
  ASSERT_TRUE(install("old", ".mp3", "OLD-MEDIA"));
  EXPECT_EQ(delivered(), "old:OLD-MEDIA");
  ASSERT_TRUE(install("new", ".ppp", "NEW-MEDIA"));
  EXPECT_EQ(delivered(), "new:NEW-MEDIA");
  EXPECT_FALSE(exists(loc_.media_path(".mp3"))) << "the older media file of another name goes";
  EXPECT_FALSE(exists(toviad::engine::download_path_for(loc_.media_path(".ppp"))));
  EXPECT_EQ(slurp(loc_.record_path()).size(), 10168u);
}

TEST_F(CacheStore, PendingPairIsPromotedOnlyWhenItsMediaIsThere) {
  ASSERT_TRUE(install("old", ".ppp", "OLD"));
  ASSERT_TRUE(keep("new", ".ppp", "NEW"));
  EXPECT_EQ(delivered(), "old:OLD") << "a pending ad is not shown before its promotion";
  EXPECT_TRUE(exists(loc_.pending_record_path()));
  unlink((loc_.media_path(".ppp") + ".bak").c_str());
  toviad::engine::promote_pending(loc_);
  EXPECT_EQ(delivered(), "old:OLD");
  EXPECT_TRUE(exists(loc_.pending_record_path())) << "left alone without its media";
  ASSERT_TRUE(keep("new", ".ppp", "NEW"));
  toviad::engine::promote_pending(loc_);
  EXPECT_EQ(delivered(), "new:NEW");
  EXPECT_FALSE(exists(loc_.pending_record_path()));
}

TEST_F(CacheStore, InstallingANewerAdDropsAnOlderPendingPair) {
  ASSERT_TRUE(install("a", ".ppp", "A"));
  ASSERT_TRUE(keep("b", ".mp3", "B"));
  ASSERT_TRUE(install("c", ".ppp", "C"));
  EXPECT_FALSE(exists(loc_.pending_record_path()));
  EXPECT_FALSE(exists(loc_.media_path(".mp3") + ".bak"));
  toviad::engine::promote_pending(loc_);
  EXPECT_EQ(delivered(), "c:C") << "the older pending ad must not come back";

  ASSERT_TRUE(keep("d", ".ppp", "D"));
  AdXmlData* text = ad_named("text ad", 1);
  ASSERT_TRUE(toviad::engine::store_text_ad(loc_, *text));
  AD_xml_free_data(text);
  toviad::engine::promote_pending(loc_);
  EXPECT_EQ(delivered(), "text ad:text");
}

// Crash at every step of an operation; after each, a delivery shows a
// complete ad, old or new.
struct CrashCase {
  const char* name;
  const char* old_ext;
  const char* new_ext;
  bool pending;  // keep as pending, then promote (both steps crash-tested)
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class CacheStoreCrash : public CacheStore, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CacheStoreCrash, EveryInstantLeavesACompleteAd) {
  const CrashCase& c = GetParam();
  const std::string old_media(30000, 'o');
  const std::string new_media(30000, 'n');
  bool finished = false;
  for (int step = 0; step < 40 && !finished; ++step) {
    SCOPED_TRACE("crash at step " + std::to_string(step));
    // A fresh location with the old ad installed.
    SetUp();
    ASSERT_TRUE(install("old", c.old_ext, old_media));
    crash_after(step);
    if (c.pending) {
      if (keep("new", c.new_ext, new_media)) toviad::engine::promote_pending(loc_);
    } else {
      install("new", c.new_ext, new_media);
    }
    finished = !g_crashed;
    no_crash();  // the process starts again
    toviad::engine::promote_pending(loc_);  // what the next request does first
    const std::string shown = delivered();
    // Never the older record with the newer media file (or the reverse).
    EXPECT_TRUE(shown == "old:" + old_media || shown == "new:" + new_media)
        << shown.substr(0, 40);
    if (finished) {
      EXPECT_EQ(shown, "new:" + new_media);
    }
  }
  EXPECT_TRUE(finished) << "the operation never completed";
}

INSTANTIATE_TEST_SUITE_P(Steps, CacheStoreCrash,
                         ::testing::Values(CrashCase{"InstallSameName", ".ppp", ".ppp", false},
                                           CrashCase{"InstallOtherName", ".mp3", ".ppp", false},
                                           CrashCase{"PendingSameName", ".ppp", ".ppp", true},
                                           CrashCase{"PendingOtherName", ".mp3", ".ppp", true}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CacheStore, PlantedRecordsGiveADefinedOutcome) {
  const std::string victim_dir = std::string(ad_get_sys_drive()) + "/../victim-" + code_;
  mkdir(victim_dir.c_str(), 0700);
  const std::string victim = victim_dir + "/precious";
  spit(victim, "keep me");
  spit(victim + ".bak", "keep me too");

  struct Planted {
    const char* name;
    std::string bytes;
  };
  const Planted shapes[] = {
      {"empty", ""},
      {"short", "true"},
      {"noNulAnywhere", std::string(10168, 'A')},
      {"longerThanARecord", std::string(20000, 'B')},
  };
  for (const Planted& p : shapes) {
    SCOPED_TRACE(p.name);
    spit(loc_.record_path(), p.bytes);
    EXPECT_EQ(delivered(), "none");
  }

  // A record naming a file outside its location is not shown, and neither
  // an install nor a promotion deletes or renames what it names.
  plant_record(loc_.record_path(), victim, 0);
  EXPECT_EQ(delivered(), "none");
  plant_record(loc_.pending_record_path(), victim, 0);
  toviad::engine::promote_pending(loc_);
  ASSERT_TRUE(install("fresh", ".ppp", "FRESH"));
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_EQ(slurp(victim + ".bak"), "keep me too");
  EXPECT_EQ(delivered(), "fresh:FRESH");

  // A text record needs no media file.
  plant_record(loc_.record_path(), "", 1);
  EXPECT_EQ(delivered(), "planted:text");
}

TEST_F(CacheStore, AFailedRecordWriteKeepsThePreviousAd) {
  ASSERT_TRUE(install("old", ".ppp", "OLD"));
  crash_after(0);  // the record's temporary file cannot be created
  EXPECT_FALSE(install("new", ".ppp", "NEW"));
  no_crash();
  EXPECT_EQ(delivered(), "old:OLD");
}

TEST(Downloads, OnePerLocationAtATime) {
  EXPECT_TRUE(toviad::engine::begin_download("/x/a"));
  EXPECT_FALSE(toviad::engine::begin_download("/x/a"));
  EXPECT_TRUE(toviad::engine::begin_download("/x/b"));
  toviad::engine::end_download("/x/a");
  EXPECT_TRUE(toviad::engine::begin_download("/x/a"));
  toviad::engine::end_download("/x/a");
  toviad::engine::end_download("/x/b");
}

}  // namespace

namespace {

// A temporary cache root for the whole program, set before the library
// first asks for it (it reads it once).
class CacheRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    std::strcpy(root_, "/tmp/toviad-cache-store-XXXXXX");
    ASSERT_NE(mkdtemp(root_), nullptr);
    const std::string cache = std::string(root_) + "/ToviAD";
    mkdir(cache.c_str(), 0700);
    setenv("TOVIAD_CACHE_ROOT", cache.c_str(), 1);
    ASSERT_EQ(std::string(ad_get_sys_drive()), cache);
  }
  void TearDown() override {
    const std::string cleanup = std::string("rm -rf '") + root_ + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root_);
  }

 private:
  char root_[64] = {};
};

::testing::Environment* const g_cache_root =
    ::testing::AddGlobalTestEnvironment(new CacheRoot);  // owned by GoogleTest

}  // namespace
