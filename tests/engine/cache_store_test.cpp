// The cache store on real files in a temporary cache root. The changing
// file calls of platform/safe_file.h (the five of safe_file_changes.cpp,
// which this program defines, so the library's unit is never linked in) are
// replaced by doubles that can "crash": from a chosen step on, every change fails (a
// write leaves half its bytes), as if the process had died there. After
// each such crash the location must still deliver a complete ad of one
// piece, the old one or the new one, and a look must leave only files that
// a record names (or the one spared for a view of the previous ad).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ad_record.h"
#include "ad_storage.h"
#include "ad_util.h"
#include "engine/ad_record_codec.h"
#include "engine/cache_store.h"
#include "platform/cache_root.h"
#include "platform/safe_file.h"
#include "engine_test_support.h"
#include "location_fixture.h"

namespace {

using engine_test::slurp;
using engine_test::spit;
using engine_test::exists;
using engine_test::heap;
using engine_test::ad_named;
using engine_test::base;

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

// The doubles: the library's own calls, each a step that can crash.
namespace toviad {
namespace platform {

UniqueFd create_file_at(int dir, const char* name) {
  if (!take_step()) return UniqueFd();
  if (unlinkat(dir, name, 0) != 0) unlinkat(dir, name, AT_REMOVEDIR);
  return UniqueFd(openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool write_all(int fd, const void* data, size_t len) {
  // A crash in the middle of a write leaves half of it on the card.
  const size_t n = take_step() ? len : len / 2;
  const bool whole = n == len;
  return write(fd, data, n) == static_cast<ssize_t>(n) && whole;
}

bool sync_data(int fd) { return take_step() && fdatasync(fd) == 0; }

bool rename_at(int dir, const char* from, const char* to) {
  return take_step() && renameat(dir, from, dir, to) == 0;
}

bool remove_at(int dir, const char* name) {
  if (!take_step()) return false;
  if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
  return unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

}  // namespace platform
}  // namespace toviad

namespace {

using toviad::engine::Location;

std::string root() { return ad_get_sys_drive(); }

class CacheStore : public engine_test::LocationTest {
 protected:
  void SetUp() override {
    no_crash();
    open_next_location("L");
  }
  void TearDown() override {
    no_crash();
    LocationTest::TearDown();
  }

  std::string delivered_path() {
    AdXmlData* ad = toviad::engine::load_cached_ad(loc_);
    if (ad == nullptr) return "";
    std::string path = ad->filePath != nullptr ? ad->filePath : "";
    AD_xml_free_data(ad);
    return path;
  }

  // The media name (no folder) that a record file names, or "".
  std::string named_by(const std::string& record_path) {
    const std::string bytes = slurp(record_path);
    if (bytes.size() != sizeof(AdCacheData)) return "";
    AdCacheData rec;
    std::memcpy(&rec, bytes.data(), sizeof(rec));
    std::string path(rec.filePath, strnlen(rec.filePath, sizeof(rec.filePath)));
    return path.empty() ? "" : path.substr(path.rfind('/') + 1);
  }

  void plant_record(const std::string& path, const std::string& file_path, int category,
                    const char* name = "planted") {
    spit(path, record_bytes(file_path, category, name));
  }
};

TEST_F(CacheStore, EveryMediaFileHasANameOfItsOwnAndNeverChanges) {
  const std::string a = install("a", ".png", "AAAA");
  EXPECT_EQ(delivered(), "a:AAAA");
  const std::string b = install("b", ".png", "BBBB");
  const std::string c_name_before = base(b);
  EXPECT_NE(a, b) << "a later ad of the same extension gets another name";
  EXPECT_EQ(delivered(), "b:BBBB");
  EXPECT_EQ(slurp(a), "AAAA") << "the replaced ad's file is spared, unchanged";
  look();
  EXPECT_EQ(slurp(a), "AAAA") << "spared until the next install";
  const std::string c = install("c", ".png", "CCCC");
  look();
  EXPECT_FALSE(exists(a)) << "swept once two installs came after it";
  EXPECT_EQ(slurp(b), "BBBB");
  EXPECT_EQ(delivered(), "c:CCCC");
  EXPECT_EQ(files(), (std::set<std::string>{"data.txt", base(b), base(c)}));
  for (const std::string& p : {a, b, c}) {
    EXPECT_EQ(base(p).compare(0, code_.size() + 1, code_ + "-"), 0) << p;
  }
  EXPECT_EQ(slurp(loc_.record_path()).size(), 10168u);
}

TEST_F(CacheStore, ATextAdAndAnotherExtensionLeaveNoFileBehind) {
  const std::string gif = install("gif", ".gif", "GIF");
  ASSERT_TRUE(text("words"));
  EXPECT_EQ(delivered(), "words:text");
  const std::string png = install("png", ".png", "PNG");
  look();
  EXPECT_FALSE(exists(gif));
  EXPECT_EQ(files(), (std::set<std::string>{"data.txt", base(png)}));
}

TEST_F(CacheStore, APendingAdIsShownNextAndPromotedAtTheLook) {
  const std::string old_media = install("old", ".ppp", "OLD");
  const std::string pending = keep("new", ".ppp", "NEW");
  EXPECT_EQ(named_by(loc_.pending_record_path()), base(pending));
  EXPECT_EQ(delivered(), "new:NEW") << "the next delivery shows the pending ad";
  look();
  EXPECT_FALSE(exists(loc_.pending_record_path()));
  EXPECT_EQ(named_by(loc_.record_path()), base(pending));
  EXPECT_EQ(delivered(), "new:NEW");
  EXPECT_EQ(slurp(old_media), "OLD") << "spared for a view of the previous ad";

  // A pending record whose media file is gone is of no use and goes.
  const std::string lost = keep("lost", ".ppp", "LOST");
  unlink(lost.c_str());
  EXPECT_EQ(delivered(), "new:NEW");
  look();
  EXPECT_FALSE(exists(loc_.pending_record_path()));
  EXPECT_EQ(delivered(), "new:NEW");

  // An install drops an older pending ad; it never comes back.
  keep("older", ".mp3", "OLDER");
  install("newest", ".ppp", "NEWEST");
  look();
  EXPECT_FALSE(exists(loc_.pending_record_path()));
  EXPECT_EQ(delivered(), "newest:NEWEST");
}

TEST_F(CacheStore, RecordsOfTheEarlierLayoutStillDeliver) {
  // Installed: data.txt naming {adlcode}{ext}.
  spit(loc_.media_path(".png"), "LEGACY");
  plant_record(loc_.record_path(), loc_.media_path(".png"), 0, "legacy");
  EXPECT_EQ(delivered(), "legacy:LEGACY");
  look();
  EXPECT_EQ(delivered(), "legacy:LEGACY") << "a named older file is not swept";
  // Pending: data.txt.bak naming {adlcode}{ext}, its media at ".bak".
  spit(loc_.media_path(".gif") + ".bak", "PENDING");
  plant_record(loc_.pending_record_path(), loc_.media_path(".gif"), 0, "pending");
  look();
  EXPECT_EQ(delivered(), "pending:PENDING");
  const std::string now = delivered_path();
  EXPECT_TRUE(toviad::engine::is_media_name(loc_, base(now), false)) << now;
  EXPECT_FALSE(exists(loc_.media_path(".gif") + ".bak"));
  EXPECT_FALSE(exists(loc_.pending_record_path()));
  EXPECT_EQ(slurp(loc_.media_path(".png")), "LEGACY") << "spared: a view may show it";
  install("next", ".ppp", "NEXT");
  look();
  EXPECT_FALSE(exists(loc_.media_path(".png")));
}

TEST_F(CacheStore, APartialDownloadOfAnEarlierProcessIsSweptButNotARunningOne) {
  install("old", ".ppp", "OLD");
  ASSERT_TRUE(toviad::engine::begin_download(loc_.dir));
  const std::string running = toviad::engine::prepare_download(loc_, ".mp4");
  spit(running, "PART");
  look();
  EXPECT_TRUE(exists(running)) << "a download under way keeps its file";
  toviad::engine::end_download(loc_.dir);  // the process died
  look();
  EXPECT_FALSE(exists(running));
  EXPECT_EQ(delivered(), "old:OLD");
  // Stale temporary records and anything else nobody names go too.
  spit(loc_.dir + "/data.txt.tmp", "x");
  spit(loc_.dir + "/data.txt.bak.tmp", "x");
  spit(loc_.dir + "/" + code_ + ".ppp.download", "x");
  spit(loc_.dir + "/" + code_ + "-12.ppp", "x");
  look();
  EXPECT_EQ(files().size(), 2u) << "data.txt and its media";
}

TEST_F(CacheStore, ASweepIsBoundedPerLook) {
  install("old", ".ppp", "OLD");
  for (int i = 0; i < 100; ++i) spit(loc_.dir + "/" + code_ + "-" + std::to_string(i) + ".x", "");
  look();
  const size_t after_one = files().size();
  EXPECT_GE(after_one, 2u + 100u - 32u);
  EXPECT_LT(after_one, 2u + 100u);
  for (int i = 0; i < 4; ++i) look();
  EXPECT_EQ(files().size(), 2u);
  EXPECT_EQ(delivered(), "old:OLD");
}

// A look with the cached delivery in one pass gives what a look and then a
// delivery give: the pending ad promoted and shown, a pending record
// without its file dropped, leftovers swept, also in a folder whose listing
// is cut short by the sweep's bound.
TEST_F(CacheStore, LookAndLoadAtOnceIsALookThenADelivery) {
  auto shown = [this]() {
    AdXmlData* ad = toviad::engine::look_and_load(loc_);
    if (ad == nullptr) return std::string("none");
    std::string s = std::string(ad->name != nullptr ? ad->name : "") + ":" +
                    (ad->filePath != nullptr ? slurp(ad->filePath) : std::string("text"));
    AD_xml_free_data(ad);
    return s;
  };
  const std::string old_media = install("old", ".ppp", "OLD");
  EXPECT_EQ(shown(), "old:OLD");
  const std::string fresh = keep("new", ".ppp", "NEW");
  EXPECT_EQ(shown(), "new:NEW");
  EXPECT_FALSE(exists(loc_.pending_record_path()));
  EXPECT_EQ(named_by(loc_.record_path()), base(fresh)) << "promoted";

  // A pending record whose file is gone goes; the installed ad is shown.
  plant_record(loc_.pending_record_path(), loc_.dir + "/" + code_ + "-9.ppp", 0, "lost");
  spit(loc_.dir + "/data.txt.tmp", "x");
  spit(loc_.dir + "/" + code_ + "-12.ppp", "x");
  EXPECT_EQ(shown(), "new:NEW");
  EXPECT_EQ(files(), (std::set<std::string>{"data.txt", base(old_media), base(fresh)}));

  // More names than one listing holds: the pending record is still found
  // (with this many, a listing seldom holds it).
  for (int i = 0; i < 3000; ++i) spit(loc_.dir + "/zz" + std::to_string(i), "");
  const std::string third = keep("third", ".ppp", "THIRD");
  EXPECT_EQ(shown(), "third:THIRD");
  EXPECT_FALSE(exists(loc_.pending_record_path()));

  // A text ad; then a record whose media file is gone shows nothing.
  ASSERT_TRUE(text("words"));
  EXPECT_EQ(shown(), "words:text");
  install("last", ".ppp", "LAST");
  ::unlink((loc_.dir + "/" + named_by(loc_.record_path())).c_str());
  EXPECT_EQ(shown(), "none");
}

// Crash at every step of an operation; after each, a delivery shows a
// complete ad of one piece, and a look leaves only named files.
enum class Op { Install, InstallOtherExt, PendingThenLook, Text, KilledDownload };

struct CrashCase {
  const char* name;
  Op op;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class CacheStoreCrash : public CacheStore, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CacheStoreCrash, EveryInstantLeavesACompleteAdAndOnlyNamedFiles) {
  const CrashCase& c = GetParam();
  const std::string old_media(30000, 'o');
  const std::string new_media(30000, 'n');
  bool finished = false;
  for (int step = 0; step < 40 && !finished; ++step) {
    SCOPED_TRACE("crash at step " + std::to_string(step));
    SetUp();  // a fresh location with the old ad installed
    const std::string old_path = install("old", ".ppp", old_media);
    crash_after(step);
    std::string expect_new = "new:" + new_media;
    // A failed install spares its file in this process (a view may show
    // it); a new process would not.
    std::string spared_new;
    bool installed = false;
    switch (c.op) {
      case Op::Install:
        spared_new = install("new", ".ppp", new_media, &installed);
        break;
      case Op::InstallOtherExt:
        spared_new = install("new", ".mp3", new_media, &installed);
        break;
      case Op::PendingThenLook:
        keep("new", ".ppp", new_media);
        look();
        break;
      case Op::Text:
        text("new");
        expect_new = "new:text";
        break;
      case Op::KilledDownload: {
        // Killed while the bytes arrive: half a file, no install.
        ASSERT_TRUE(toviad::engine::begin_download(loc_.dir));
        const std::string partial = toviad::engine::prepare_download(loc_, ".ppp");
        if (!partial.empty()) spit(partial, new_media.substr(0, 1000));
        expect_new = "old:" + old_media;
        break;
      }
    }
    finished = !g_crashed;
    no_crash();  // the process starts again: no download runs
    toviad::engine::end_download(loc_.dir);
    const std::string before_look = delivered();
    EXPECT_TRUE(before_look == "old:" + old_media || before_look == expect_new)
        << before_look.substr(0, 40);
    look();
    const std::string shown = delivered();
    EXPECT_TRUE(shown == "old:" + old_media || shown == expect_new) << shown.substr(0, 40);
    if (finished) {
      EXPECT_EQ(shown, expect_new);
    }
    // Only the records, what they name, and the spared previous media.
    std::set<std::string> allowed = {"data.txt", "data.txt.bak", named_by(loc_.record_path()),
                                     named_by(loc_.pending_record_path()), base(old_path)};
    if (!installed && !spared_new.empty()) allowed.insert(base(spared_new));
    for (const std::string& f : files()) EXPECT_TRUE(allowed.count(f)) << f << " is left";
    // Two more installs later nothing of the crashed operation is left.
    install("third", ".ppp", "THIRD");
    const std::string fourth = install("fourth", ".gif", "FOURTH");
    look();
    EXPECT_EQ(delivered(), "fourth:FOURTH");
    const std::set<std::string> left = files();
    EXPECT_EQ(left.size(), 3u) << "the record, its media and the spared previous media";
    EXPECT_TRUE(left.count(base(fourth)));
  }
  EXPECT_TRUE(finished) << "the operation never completed";
}

INSTANTIATE_TEST_SUITE_P(Steps, CacheStoreCrash,
                         ::testing::Values(CrashCase{"Install", Op::Install},
                                           CrashCase{"InstallOtherExt", Op::InstallOtherExt},
                                           CrashCase{"PendingThenLook", Op::PendingThenLook},
                                           CrashCase{"Text", Op::Text},
                                           CrashCase{"KilledDownload", Op::KilledDownload}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CacheStore, PlantedRecordsGiveADefinedOutcome) {
  const std::string victim_dir = root() + "/../victim-" + code_;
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
  // an install nor a look deletes or renames what it names.
  plant_record(loc_.record_path(), victim, 0);
  EXPECT_EQ(delivered(), "none");
  plant_record(loc_.pending_record_path(), victim, 0);
  look();
  install("fresh", ".ppp", "FRESH");
  look();
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_EQ(slurp(victim + ".bak"), "keep me too");
  EXPECT_EQ(delivered(), "fresh:FRESH");

  // A text record needs no media file.
  plant_record(loc_.record_path(), "", 1);
  EXPECT_EQ(delivered(), "planted:text");
}

// A link, a FIFO or a folder at every name the store reads or writes: no
// link is followed (the victim outside the location stays as it is, or
// absent), no open waits, and the store carries on.
TEST_F(CacheStore, LinksFifosAndFoldersAtCacheNamesAreNeverFollowed) {
  enum class Kind { DanglingLink, LinkToVictim, LinkToRecord, Fifo, Folder };
  const std::string victim_dir = root() + "/../victims-" + code_;
  mkdir(victim_dir.c_str(), 0700);
  const char* names[] = {"data.txt", "data.txt.tmp", "data.txt.bak", "data.txt.bak.tmp"};
  for (Kind kind :
       {Kind::DanglingLink, Kind::LinkToVictim, Kind::LinkToRecord, Kind::Fifo, Kind::Folder}) {
    for (const char* name : names) {
      SetUp();
      const std::string trace = std::string(name) + " kind " + std::to_string(static_cast<int>(kind));
      SCOPED_TRACE(trace);
      const std::string at = loc_.dir + "/" + name;
      const std::string victim = victim_dir + "/" + code_;
      switch (kind) {
        case Kind::DanglingLink:
          ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
          break;
        case Kind::LinkToVictim:
          spit(victim, "victim");
          ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
          break;
        case Kind::LinkToRecord:
          // A whole record outside: through a link it counts as no file.
          plant_record(victim, "", 1, "outside");
          ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
          break;
        case Kind::Fifo:
          ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
          break;
        case Kind::Folder:
          ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
          break;
      }
      EXPECT_EQ(delivered(), "none") << "no planted entry counts as a record";
      look();
      bool ok = false;
      install("ad", ".ppp", "AD", &ok);
      EXPECT_TRUE(ok);
      keep("later", ".ppp", "LATER");
      look();
      EXPECT_EQ(delivered(), "later:LATER");
      ASSERT_TRUE(text("words"));
      EXPECT_EQ(delivered(), "words:text");
      if (kind == Kind::LinkToVictim) {
        EXPECT_EQ(slurp(victim), "victim");
      } else if (kind == Kind::LinkToRecord) {
        EXPECT_EQ(slurp(victim).size(), sizeof(AdCacheData));
      } else {
        EXPECT_FALSE(exists(victim)) << "nothing was made through the link";
      }
      unlink(victim.c_str());
    }
  }
  // A link in place of the location's folder leads nowhere either.
  SetUp();
  const std::string elsewhere = victim_dir + "/folder-" + code_;
  mkdir(elsewhere.c_str(), 0700);
  rmdir(loc_.dir.c_str());
  ASSERT_EQ(symlink(elsewhere.c_str(), loc_.dir.c_str()), 0);
  plant_record(elsewhere + "/data.txt", "", 1);
  EXPECT_EQ(delivered(), "none");
  ASSERT_TRUE(toviad::engine::begin_download(loc_.dir));
  EXPECT_EQ(toviad::engine::prepare_download(loc_, ".ppp"), "");
  toviad::engine::end_download(loc_.dir);
  EXPECT_FALSE(text("words"));
  EXPECT_EQ(slurp(elsewhere + "/data.txt").size(), sizeof(AdCacheData));
}

// A download's name lies above every n the sweep saw, so something can sit
// at it only when the folder's listing was cut short (more names than the
// sweep's 256): an earlier process's partial file, say. It is removed before
// the name is handed out; else the download would be added after its bytes.
// The test fills the folder past that bound, keeps a stale file at the next
// name among those the listing leaves out, and has the store's counter land
// on it (each download of another location moves it on by one).
TEST_F(CacheStore, AStaleFileAtANewDownloadsNameIsRemovedFirst) {
  int fillers = 0;
  auto fill = [&](int count) {
    for (int i = 0; i < count; ++i, ++fillers) {
      spit(loc_.dir + "/leftover-" + std::to_string(fillers), "");
    }
  };
  auto listed = [this](const std::string& name) {
    toviad::platform::UniqueFd dir(open(loc_.dir.c_str(), O_RDONLY | O_DIRECTORY));
    std::vector<std::string> names;
    EXPECT_TRUE(toviad::platform::list_dir(dir.get(), 256, &names));
    for (const std::string& n : names) {
      if (n == name) return true;
    }
    return false;
  };
  fill(300);

  // The other location's first download sees an n far above the clock's.
  Location other;
  const std::string other_code = code_ + "x";
  ASSERT_TRUE(toviad::engine::location_of("PUB", other_code.c_str(), &other));
  mkdir(other.dir.c_str(), 0700);
  spit(other.dir + "/" + other_code + "-9000000000000000.ppp", "");
  ASSERT_TRUE(toviad::engine::begin_download(other.dir));
  std::string stale;
  for (int attempt = 0; attempt < 50 && stale.empty(); ++attempt) {
    const std::string given = base(toviad::engine::prepare_download(other, ".ppp"));
    ASSERT_EQ(given.compare(0, other_code.size() + 1, other_code + "-"), 0) << given;
    const uint64_t n = std::stoull(given.substr(other_code.size() + 1));
    const std::string next = code_ + "-" + std::to_string(n + 1) + ".ppp";
    spit(loc_.dir + "/" + next, "STALE");
    for (int more = 0; more < 8 && listed(next); ++more) fill(64);
    if (listed(next)) {
      unlink((loc_.dir + "/" + next).c_str());
    } else {
      stale = next;
    }
  }
  toviad::engine::end_download(other.dir);
  ASSERT_FALSE(stale.empty()) << "no name could be kept out of the listing";

  ASSERT_TRUE(toviad::engine::begin_download(loc_.dir));
  const std::string path = toviad::engine::prepare_download(loc_, ".ppp");
  ASSERT_EQ(base(path), stale) << "the counter lands on the hidden name";
  EXPECT_FALSE(exists(path)) << "the stale file at the download's name is gone";
  const int fd = toviad::platform::open_download_file(path.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "NEW", 3), 3);
  close(fd);
  EXPECT_EQ(slurp(path), "NEW") << "the download's file holds its own bytes only";
}

// A download's extension is the dot and 1 to 8 letters or digits, or none;
// any other is refused before a name is picked (a URL ending in "." gives
// "." alone: no media file is made for it, as for any other bad one).
TEST_F(CacheStore, ADownloadWithABadExtensionIsRefused) {
  struct Row {
    const char* ext;
    bool accepted;
  };
  const Row rows[] = {
      {".", false},          {"..", false}, {"png", false},       {".p/g", false},
      {".p-g", false},       {"./", false}, {".abcdefghi", false}, {".png", true},
      {".abcdefgh", true},   {".5", true},  {"", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ext);
    ASSERT_TRUE(toviad::engine::begin_download(loc_.dir));
    const std::string path = toviad::engine::prepare_download(loc_, r.ext);
    toviad::engine::end_download(loc_.dir);
    EXPECT_EQ(!path.empty(), r.accepted) << path;
    if (r.accepted) {
      EXPECT_EQ(path.substr(path.size() - std::strlen(r.ext)), r.ext);
      EXPECT_TRUE(toviad::engine::is_media_name(loc_, base(path), false));
    }
  }
  EXPECT_EQ(files(), std::set<std::string>{}) << "nothing was made for any of them";
}

// The app may set another cache root while requests are under way: a
// location keeps the root it was had in, for its download, its record, its
// look and its cached ad, and nothing of it lands in the new root.
TEST_F(CacheStore, ALocationKeepsItsRootWhenTheAppSetsAnother) {
  const std::string first = root();
  const std::string other = first + "-other";  // beside it, in the test's folder
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  struct Restore {
    ~Restore() { toviad::platform::set_cache_root(nullptr); }
  } restore;
  install("old", ".ppp", "OLD");
  toviad::platform::set_cache_root(other.c_str());
  ASSERT_EQ(root(), other);

  const std::string path = install("new", ".ppp", "NEW");
  EXPECT_EQ(path.rfind(first + "/PUB/" + code_ + "/", 0), 0u) << path;
  EXPECT_EQ(delivered(), "new:NEW");
  keep("later", ".ppp", "LATER");
  look();
  EXPECT_EQ(delivered(), "later:LATER");
  EXPECT_TRUE(text("words"));
  EXPECT_EQ(delivered(), "words:text");
  EXPECT_TRUE(exists(loc_.record_path()));
  EXPECT_FALSE(exists(other + "/PUB")) << "nothing of the location in the new root";

  toviad::engine::Location moved;
  ASSERT_TRUE(toviad::engine::location_of("PUB", code_.c_str(), &moved));
  EXPECT_EQ(moved.dir, other + "/PUB/" + code_) << "a location had now is in the new root";
}

TEST_F(CacheStore, AFailedRecordWriteKeepsThePreviousAd) {
  install("old", ".ppp", "OLD");
  const std::string path = download(".ppp", "NEW");
  toviad::engine::end_download(loc_.dir);
  AdXmlData* ad = ad_named("new", 0);
  crash_after(1);  // the media is synced, the record's file cannot be made
  EXPECT_FALSE(toviad::engine::install_media(loc_, path, *ad));
  no_crash();
  AD_xml_free_data(ad);
  EXPECT_EQ(delivered(), "old:OLD");
  look();
  EXPECT_EQ(slurp(path), "NEW") << "a view may have been shown it: spared";
}

TEST_F(CacheStore, MediaNamesAreTheLocationsOwnAndNeverARecordsName) {
  struct Row {
    const char* name;
    bool unique;
    bool older;
  };
  const std::string c = code_;
  const Row rows[] = {
      {"-1.png", true, false},  {"-123456", true, false}, {".png", false, true},
      {"", false, true},        {"-x.png", false, false}, {"-1.p/g", false, false},
      {"-1.toolongext", false, false}, {"-123456789012345678901.png", false, false},
      {"-1.", false, false},    {".", false, false},      {"-1..", false, false},
  };
  for (const Row& r : rows) {
    const std::string name = c + r.name;
    SCOPED_TRACE(name);
    EXPECT_EQ(toviad::engine::is_media_name(loc_, name, false), r.unique);
    EXPECT_EQ(toviad::engine::is_media_name(loc_, name, true), r.unique || r.older);
  }
  Location data;
  ASSERT_TRUE(toviad::engine::location_of("PUB", "data.txt", &data));
  for (const char* record : {"data.txt", "data.txt.bak", "data.txt.tmp", "data.txt.bak.tmp",
                             "data.txt.val", "data.txt.val.tmp"}) {
    EXPECT_FALSE(toviad::engine::is_media_name(data, record, true)) << record;
  }
  EXPECT_FALSE(toviad::engine::is_media_name(loc_, "other-1.png", true));
}

// The validator file: found only for its URL while its media file is a
// record's and there; kept by the sweep exactly as long; a torn or foreign
// one counts as none.
TEST_F(CacheStore, AValidatorServesOnlyItsUrlAndLivesAsLongAsItsMediaIsARecords) {
  using toviad::engine::MediaValidator;
  const std::string val = loc_.dir + "/data.txt.val";
  const std::string a = install("a", ".png", "AAAA");
  MediaValidator v;
  v.media_name = base(a);
  v.url = "http://media.example/a.png";
  v.etag = "\"e1\"";
  ASSERT_TRUE(toviad::engine::keep_validator(loc_, v));
  MediaValidator got;
  ASSERT_TRUE(toviad::engine::validator_for(loc_, v.url, &got));
  EXPECT_EQ(got.media_name, base(a));
  EXPECT_EQ(got.etag, v.etag);
  EXPECT_TRUE(got.last_modified.empty());
  EXPECT_FALSE(toviad::engine::validator_for(loc_, "http://media.example/b.png", &got));
  look();
  EXPECT_EQ(files(), (std::set<std::string>{"data.txt", "data.txt.val", base(a)}));

  // A pending ad in front of it: the installed one is still a record's.
  const std::string b = keep("b", ".png", "BBBB");
  toviad::engine::sweep_location(loc_);
  EXPECT_TRUE(exists(val)) << "its media file is still named";
  EXPECT_TRUE(toviad::engine::validator_for(loc_, v.url, &got));

  // Torn or planted contents are no validator (and are swept).
  const std::string whole = slurp(val);
  for (const std::string& bad :
       {whole.substr(0, whole.size() - 1), std::string(), std::string("x\ny\n\n\n"),
        base(a) + "\n" + v.url + "\nbad\rvalue\n\n"}) {
    SCOPED_TRACE(bad);
    spit(val, bad);
    EXPECT_FALSE(toviad::engine::validator_for(loc_, v.url, &got));
  }
  spit(val, whole);
  ASSERT_TRUE(toviad::engine::validator_for(loc_, v.url, &got));

  // Its media file gone: no validator; a text ad replaces the records: swept.
  ASSERT_TRUE(text("words"));
  EXPECT_FALSE(toviad::engine::validator_for(loc_, v.url, &got)) << "a spared file is no record's";
  look();
  EXPECT_FALSE(exists(val));
  EXPECT_FALSE(exists(b));

  // Values that could not travel back in a header line are refused.
  const std::string c = install("c", ".png", "CCCC");
  v.media_name = base(c);
  for (const char* bad : {"", " lead", "a\r\nX-Injected: 1", "\x7f"}) {
    v.etag = bad;
    EXPECT_FALSE(toviad::engine::keep_validator(loc_, v)) << bad;
  }
  EXPECT_FALSE(toviad::engine::validator_value_ok(std::string(256, 'a')));
  EXPECT_TRUE(toviad::engine::validator_value_ok(std::string(255, 'a')));
  EXPECT_FALSE(exists(val));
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

// A temporary cache root for the whole program.
::testing::Environment* const g_cache_root = ::testing::AddGlobalTestEnvironment(
    new engine_test::TempCacheRoot("/tmp/toviad-cache-store-XXXXXX"));  // owned by GoogleTest

}  // namespace
