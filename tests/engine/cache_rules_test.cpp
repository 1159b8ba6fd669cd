// Rules of the cache store that a delivery depends on, on real files in a
// temporary cache root: which record a look and a delivery trust, what an
// install and a text ad leave behind, and which files a sweep spares.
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
#include "engine/cache_store.h"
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

using toviad::engine::Location;

class CacheRules : public engine_test::LocationTest {
 protected:
  void SetUp() override { open_next_location("R"); }

  // An install and a keep that must succeed.
  std::string install(const char* name, const std::string& ext, const std::string& content) {
    bool ok = false;
    const std::string path = LocationTest::install(name, ext, content, &ok);
    EXPECT_TRUE(ok) << name;
    return path;
  }
  std::string keep(const char* name, const std::string& ext, const std::string& content) {
    bool ok = false;
    const std::string path = LocationTest::keep(name, ext, content, &ok);
    EXPECT_TRUE(ok) << name;
    return path;
  }
};

// A new download's sweep runs while a pending ad waits for the next look:
// the pending record, its media file and a validator of that media stay,
// and the pending ad is still the one a delivery shows.
TEST_F(CacheRules, ASweepSparesThePendingAdAndItsValidator) {
  install("old", ".png", "OLD");
  const std::string pending = keep("new", ".png", "NEW");
  toviad::engine::MediaValidator v;
  v.media_name = base(pending);
  v.url = "http://media.example/new.png";
  v.etag = "\"n1\"";
  ASSERT_TRUE(toviad::engine::keep_validator(loc_, v));

  ASSERT_TRUE(toviad::engine::begin_download(loc_.dir));
  ASSERT_FALSE(toviad::engine::prepare_download(loc_, ".gif").empty());
  toviad::engine::end_download(loc_.dir);

  EXPECT_TRUE(exists(loc_.pending_record_path()));
  EXPECT_TRUE(exists(pending));
  EXPECT_TRUE(exists(loc_.dir + "/data.txt.val"));
  EXPECT_EQ(delivered(), "new:NEW");
  toviad::engine::MediaValidator got;
  EXPECT_TRUE(toviad::engine::validator_for(loc_, v.url, &got));
  look();
  EXPECT_EQ(delivered(), "new:NEW");
  EXPECT_TRUE(toviad::engine::validator_for(loc_, v.url, &got)) << "now the installed one's";
}

// Files a crash or a hand could leave that are not what the store writes
// are not trusted: a pending record one byte short is neither shown nor
// promoted (the look drops it), and a validator without its URL line or
// with more than its four lines is swept.
TEST_F(CacheRules, ATornPendingRecordAndAMalformedValidatorAreNotTrusted) {
  const std::string installed = install("old", ".png", "OLD");
  const std::string other = loc_.dir + "/" + code_ + "-7.png";
  spit(other, "TORN");
  const std::string whole = record_bytes(other, 0, "torn");
  spit(loc_.pending_record_path(), whole.substr(0, whole.size() - 1));
  EXPECT_EQ(delivered(), "old:OLD");
  look();
  EXPECT_FALSE(exists(loc_.pending_record_path()));
  EXPECT_EQ(delivered(), "old:OLD");
  EXPECT_EQ(files(), (std::set<std::string>{"data.txt", base(installed)}));

  for (const std::string& bad : {base(installed) + "\n\n\"e\"\n\n",
                                 base(installed) + "\nhttp://m.example/a\n\"e\"\n\nmore\n"}) {
    SCOPED_TRACE(bad);
    spit(loc_.dir + "/data.txt.val", bad);
    look();
    EXPECT_FALSE(exists(loc_.dir + "/data.txt.val"));
  }
}

// A text ad that replaces a media ad spares that media file until the next
// switch: a view may be showing it.
TEST_F(CacheRules, ATextAdSparesTheMediaFileItReplacesUntilTheNextSwitch) {
  const std::string media = install("pic", ".png", "PIC");
  ASSERT_TRUE(text("words"));
  look();
  EXPECT_EQ(slurp(media), "PIC");
  EXPECT_EQ(delivered(), "words:text");
  ASSERT_TRUE(text("more words"));
  look();
  EXPECT_FALSE(exists(media));
  EXPECT_EQ(files(), (std::set<std::string>{"data.txt"}));
}

// A record names a media file by its full path: one naming a file of
// another folder is no record of this location's, even when that file's
// name would be one of its own and the folder's path is as long.
TEST_F(CacheRules, ARecordNamingAFileOfAnotherFolderIsNotShown) {
  const std::string own = code_ + "-5.png";
  spit(loc_.dir + "/" + own, "MINE");
  std::string other_dir = loc_.dir;
  other_dir[other_dir.size() - code_.size()] = 'Q';  // same length, another folder
  ASSERT_NE(other_dir, loc_.dir);
  mkdir(other_dir.c_str(), 0700);
  spit(other_dir + "/" + own, "THEIRS");
  spit(loc_.record_path(), record_bytes(other_dir + "/" + own, 0, "planted"));
  EXPECT_EQ(delivered(), "none");
  spit(loc_.record_path(), record_bytes(loc_.dir + "/" + own, 0, "planted"));
  EXPECT_EQ(delivered(), "planted:MINE");
}

// A caller's downloaded file is taken on under a unique name only when it
// is this location's own older pending media file ({adlcode}{ext}.bak):
// never a record, another location's file or any other name, which all stay
// as they are.
TEST_F(CacheRules, OnlyTheLocationsOwnOlderPendingFileIsTakenOn) {
  struct Case {
    const char* name;
    std::string file;
    bool taken;
  };
  const Case cases[] = {
      {"own_older_pending", code_ + ".png.bak", true},
      {"own_unique_name_as_is", code_ + "-12.png", true},
      {"pending_record", "data.txt.bak", false},
      {"pending_record_temp", "data.txt.bak.tmp", false},
      {"another_locations", "X" + code_ + ".png.bak", false},
      {"bad_extension", code_ + ".p-g.bak", false},
      {"installed_older_form", code_ + ".png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = loc_.dir + "/" + c.file;
    spit(path, c.name);
    const std::string unique = toviad::engine::adopt_media_file(loc_, c.file);
    if (!c.taken) {
      EXPECT_EQ(unique, "");
      EXPECT_EQ(slurp(path), c.name);
      continue;
    }
    ASSERT_TRUE(toviad::engine::is_media_name(loc_, unique, false)) << unique;
    EXPECT_EQ(slurp(loc_.dir + "/" + unique), c.name);
  }
}

// A link at a media name is no media file, whatever it points at: a record
// naming it shows nothing, a pending record naming it is dropped at the
// look, it is never taken on, and the file it points at stays as it is.
TEST_F(CacheRules, ALinkAtAMediaNameIsNoMediaFile) {
  const std::string outside = std::string(ad_get_sys_drive()) + "/../outside-" + code_;
  spit(outside, "SECRET");
  const std::string link = code_ + "-5.png";
  ASSERT_EQ(symlink(outside.c_str(), (loc_.dir + "/" + link).c_str()), 0);

  spit(loc_.record_path(), record_bytes(loc_.dir + "/" + link, 0, "linked"));
  EXPECT_EQ(delivered(), "none");

  const std::string installed = install("real", ".png", "REAL");
  spit(loc_.pending_record_path(), record_bytes(loc_.dir + "/" + link, 0, "linked"));
  EXPECT_EQ(delivered(), "real:REAL");
  look();
  EXPECT_FALSE(exists(loc_.pending_record_path()));
  EXPECT_EQ(delivered(), "real:REAL");

  const std::string older = code_ + ".gif.bak";
  ASSERT_EQ(symlink(outside.c_str(), (loc_.dir + "/" + older).c_str()), 0);
  EXPECT_EQ(toviad::engine::adopt_media_file(loc_, older), "");
  EXPECT_EQ(slurp(outside), "SECRET");
}

// A new media name's number is above every number the folder shows, also
// one ahead of the clock (a clock that went back): a name once given never
// comes again while its file may be there.
TEST_F(CacheRules, ANewMediaNameIsAboveEveryNameInTheFolder) {
  const std::string ahead = code_ + "-99999999999999999.png";
  spit(loc_.dir + "/" + ahead, "AHEAD");
  spit(loc_.record_path(), record_bytes(loc_.dir + "/" + ahead, 0, "ahead"));
  const std::string path = download(".png", "NEXT");
  toviad::engine::end_download(loc_.dir);
  const std::string name = base(path);
  ASSERT_TRUE(toviad::engine::is_media_name(loc_, name, false)) << name;
  const std::string digits = name.substr(code_.size() + 1, name.size() - code_.size() - 5);
  EXPECT_GT(std::stoull(digits), 99999999999999999ull) << name;
}

// A location is refused when its longest media path would not fit the
// record's filePath field (1023 bytes): {root}/{tovicode}/{adlcode}/
// {adlcode}-{20 digits}{extension of up to 9}. Seen under a cache root of
// the longest length, where the codes alone would still be short enough.
TEST_F(CacheRules, ALocationWhoseMediaPathCouldNotBeRecordedIsRefused) {
  const std::string before = ad_get_sys_drive();
  const std::string long_root = "/" + std::string(510, 'r');
  ASSERT_EQ(std::string(ad_set_cache_root(long_root.c_str())), long_root);
  const std::string adl(225, 'a');  // the longest code a media name allows
  Location fits;
  Location too_long;
  const bool fits_ok =
      toviad::engine::location_of(std::string(29, 'p').c_str(), adl.c_str(), &fits);
  const bool too_long_ok =
      toviad::engine::location_of(std::string(30, 'p').c_str(), adl.c_str(), &too_long);
  ad_set_cache_root(before.c_str());
  ASSERT_EQ(std::string(ad_get_sys_drive()), before);
  EXPECT_TRUE(fits_ok);
  EXPECT_EQ(fits.dir.size() + 1 + adl.size() + 30, 1023u);
  EXPECT_FALSE(too_long_ok);
}

// A validator is kept only in the shape it is read back in: a URL that
// would break its line, no URL, or a media name that is not this
// location's unique one is refused, and nothing is written.
TEST_F(CacheRules, AValidatorThatCouldNotBeReadBackIsNotKept) {
  const std::string media = install("a", ".png", "AAAA");
  struct Case {
    const char* name;
    std::string media_name;
    std::string url;
  };
  const Case cases[] = {
      {"newline_in_url", base(media), "http://m.example/a\nX-Injected: 1"},
      {"no_url", base(media), ""},
      {"older_form_name", code_ + ".png", "http://m.example/a"},
      {"another_locations_name", "X" + base(media), "http://m.example/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toviad::engine::MediaValidator v;
    v.media_name = c.media_name;
    v.url = c.url;
    v.etag = "\"e\"";
    EXPECT_FALSE(toviad::engine::keep_validator(loc_, v));
    EXPECT_FALSE(exists(loc_.dir + "/data.txt.val"));
  }
}

}  // namespace

namespace {

// A temporary cache root for the whole program.
::testing::Environment* const g_cache_root = ::testing::AddGlobalTestEnvironment(
    new engine_test::TempCacheRoot("/tmp/toviad-cache-rules-XXXXXX"));  // owned by GoogleTest

}  // namespace
