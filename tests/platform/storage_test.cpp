// Storage services: stdio streams on real files in a temp directory, and
// the name operations through the reference Ad_FileSys (embedded JVM).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "ad_storage.h"
#include "embedded_jvm.h"
#include "jvm_test_env.h"
#include "platform/cache_root.h"

namespace {

// TOVIAD_TEST_TMP must be set before the tests run: getenv gives null for an unset variable, and a
// std::string cannot be built from that.
std::string tmp_dir() { return std::getenv("TOVIAD_TEST_TMP"); }

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next call opens it.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a folder named after it. mkdir fails on a name already there and nothing here
// removes the folder, so each run needs a fresh temporary directory.
class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  }
  std::string dir_;
};

TEST_F(Storage, OpenModes) {
  const std::string hundred(100, 'x');
  struct Case {
    const char* name;
    int mode;
    bool file_exists;
    bool opens;
    long position;            // after the open, when it opens
    const char* content_after;  // file content afterwards; null: file absent
  };
  // Just the four single modes open a file. Combined or unknown values give null and must leave
  // the disk as it was: no file is created, and an existing one keeps its 100 bytes.
  const Case cases[] = {
      {"read existing", AD_FS_MODE_READ, true, true, 0, "hundred"},
      {"read missing", AD_FS_MODE_READ, false, false, 0, nullptr},
      {"read-write existing", AD_FS_MODE_READ_WRITE, true, true, 0, "hundred"},
      {"read-write missing", AD_FS_MODE_READ_WRITE, false, false, 0, nullptr},
      {"create empties an existing file", AD_FS_MODE_CREATE, true, true, 0, ""},
      {"create makes a missing file", AD_FS_MODE_CREATE, false, true, 0, ""},
      {"append continues at the end", AD_FS_MODE_APPEND, true, true, 100, "hundred"},
      {"append creates a missing file", AD_FS_MODE_APPEND, false, true, 0, ""},
      {"mode 0", 0, true, false, 0, "hundred"},
      {"mode 3 (read|read-write) touches nothing", 3, false, false, 0, nullptr},
      {"mode 5", 5, true, false, 0, "hundred"},
      {"mode 6", 6, false, false, 0, nullptr},
      {"mode 12 (create|append)", 12, false, false, 0, nullptr},
      {"mode 16", 16, true, false, 0, "hundred"},
      {"negative mode", -1, true, false, 0, "hundred"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name for each case (f0, f1, ...) keeps the file of one case from deciding the result
    // of the next.
    std::string path = dir_ + "/f" + std::to_string(n++);
    if (c.file_exists) write_bytes(path, hundred);
    FILE* f = ad_open_file(path.c_str(), c.mode);
    EXPECT_EQ(f != nullptr, c.opens);
    if (f != nullptr) {
      // Asked before any read or write, so an append stream must already stand at the end, at 100
      // for the existing file.
      EXPECT_EQ(ad_ftell(f), c.position);
      EXPECT_EQ(ad_close_file(f), 0);
    }
    if (c.content_after == nullptr) {
      EXPECT_FALSE(exists(path));
    } else {
      // The word "hundred" in the table means the 100 bytes written before the open; the other
      // non-null entry is the empty string.
      std::string expected = std::strcmp(c.content_after, "hundred") == 0 ? hundred : "";
      EXPECT_EQ(read_bytes(path), expected);
    }
  }
  EXPECT_EQ(ad_open_file(nullptr, AD_FS_MODE_CREATE), nullptr);
}

TEST_F(Storage, AppendedPiecesFollowEachOtherAndReadBack) {
  std::string path = dir_ + "/download";
  const char* pieces[] = {"first-", "second-", "third"};
  for (const char* piece : pieces) {
    // The first piece finds no file and creates it; the later ones must append, since create would
    // empty what is already there.
    FILE* f = ad_open_file(path.c_str(), exists(path) ? AD_FS_MODE_APPEND : AD_FS_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    int len = static_cast<int>(std::strlen(piece));
    EXPECT_EQ(ad_write_file(f, piece, len), len);
    EXPECT_EQ(ad_flush_flie(f), 0);
    EXPECT_EQ(ad_close_file(f), 0);
  }
  FILE* f = ad_open_file(path.c_str(), AD_FS_MODE_READ);
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  // 6 + 7 + 5 = 18 bytes, fewer than the 64 asked for. The zeroed buffer supplies the terminator
  // for the string comparison below.
  EXPECT_EQ(ad_read_file(f, buf, sizeof(buf)), 18);  // a short read reports its count
  EXPECT_STREQ(buf, "first-second-third");
  EXPECT_EQ(ad_read_file(f, buf, sizeof(buf)), 0);
  ad_close_file(f);
}

TEST_F(Storage, SizeKeepsThePositionAndSeekOrigins) {
  std::string path = dir_ + "/sized";
  write_bytes(path, std::string(37, 'a'));
  FILE* f = ad_open_file(path.c_str(), AD_FS_MODE_READ_WRITE);
  ASSERT_NE(f, nullptr);
  // The last argument is the origin: 0 counts from the start, 1 from the current position, 2 from
  // the end. So 10, then 10 + 5 = 15, then 37 - 7 = 30.
  ASSERT_EQ(ad_seek_file(f, 10, 0), 0);
  EXPECT_EQ(ad_get_file_size(f), 37);
  EXPECT_EQ(ad_ftell(f), 10);
  ASSERT_EQ(ad_seek_file(f, 5, 1), 0);
  EXPECT_EQ(ad_ftell(f), 15);
  ASSERT_EQ(ad_seek_file(f, -7, 2), 0);
  EXPECT_EQ(ad_ftell(f), 30);
  // A target before the start of the file is refused with a nonzero result.
  EXPECT_NE(ad_seek_file(f, -100, 0), 0);
  ad_close_file(f);
}

TEST(ResourceDirectory, KindsZeroAndOneOnly) {
  struct Case {
    unsigned kind;
    int result;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 0}, Case{0xFFFFFFFFu, 0}}) {
    SCOPED_TRACE(c.kind);
    char buf[40];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(ad_res_get_directory(c.kind, buf), c.result);
    if (c.result == 1) {
      EXPECT_STREQ(buf, "/sdcard/Favorites/defres/");
      // The text has 25 characters and its terminator is the 26th byte, at index 25, so index 26
      // must still hold the fill.
      EXPECT_EQ(buf[26], '#') << "writes exactly 26 bytes";
    } else {
      // A refused kind leaves the buffer untouched, without even an empty string in it.
      EXPECT_EQ(buf[0], '#');
    }
  }
}

TEST(CacheRoot, EnvironmentSettingReplacesTheDefault) {
  struct Case {
    const char* name;
    const char* value;
    std::string expected;
  };
  // One character more than the longest root accepted: such a value is passed over for the
  // default, not cut to fit.
  const std::string too_long(toviad::platform::kMaxCacheRootLen + 1, 'd');
  const Case cases[] = {
      {"unset", nullptr, "/sdcard/ToviAD"},
      {"empty", "", "/sdcard/ToviAD"},
      {"plain directory", "/tmp/cache", "/tmp/cache"},
      {"one trailing slash dropped", "/tmp/cache/", "/tmp/cache"},
      {"only one of two slashes dropped", "/tmp/cache//", "/tmp/cache/"},
      {"the root stays", "/", "/"},
      {"too long for the buffer", too_long.c_str(), "/sdcard/ToviAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for the longest accepted root and its terminator.
    char out[toviad::platform::kMaxCacheRootLen + 1];
    EXPECT_EQ(toviad::platform::choose_cache_root(c.value, "/sdcard/ToviAD", out), c.expected);
  }
  // This process set the variable before the library loaded.
  std::string root = std::getenv("TOVIAD_CACHE_ROOT");
  // TOVIAD_CACHE_ROOT must end in a slash for this comparison: pop_back takes off the one
  // character that the library drops from the setting.
  root.pop_back();
  EXPECT_EQ(ad_get_sys_drive(), root);
  EXPECT_EQ(ad_get_media_drive(), ad_get_sys_drive());
}

// Name operations go to the reference Ad_FileSys (java.io.File).
class NameOperations : public Storage {
 protected:
  // The base class makes dir_ first. The tests count calls from zero, so they rely on recordCalls
  // starting with an empty list; 64 is more than any test using this setting makes.
  void SetUp() override {
    Storage::SetUp();
    record_calls(64);
  }
  void TearDown() override {
    // Recording is switched off again so that later tests in the same process do not add to the
    // list.
    record_calls(0);
    Storage::TearDown();
  }
  static void record_calls(jint capacity) {
    host_test::call_static_void(toviad_test::env(), "com/tovi/ad/Ad_FileSys", "recordCalls",
                                "(I)V", capacity);
  }
  int java_calls() {
    return host_test::list_size(toviad_test::env(), "com/tovi/ad/Ad_FileSys", "calls");
  }
  // An empty optional equals no string, so a missing entry fails a comparison instead of passing
  // as empty text.
  std::optional<std::string> java_call(int i) {
    return host_test::list_item(toviad_test::env(), "com/tovi/ad/Ad_FileSys", "calls", i);
  }
};

// Each step depends on the one before it: the folder must exist before the file is written, and
// must be empty again before it is deleted. The literal is split after \x9F because a hex escape
// takes in every hex digit that follows, and "e" is one.
TEST_F(NameOperations, NonAsciiPathsReachJavaAsUtf8) {
  // "Grüße-广告" in UTF-8.
  const std::string name = "Gr\xC3\xBC\xC3\x9F" "e-\xE5\xB9\xBF\xE5\x91\x8A";
  const std::string sub = dir_ + "/" + name;
  const std::string file = sub + "/data.txt";
  const std::string renamed = sub + "/data.txt.bak";

  EXPECT_EQ(ad_is_file_exist(sub.c_str()), 0);
  EXPECT_EQ(ad_create_dir(sub.c_str()), 1);
  EXPECT_TRUE(exists(sub)) << "the directory carries the same UTF-8 bytes on disk";
  write_bytes(file, "x");
  EXPECT_EQ(ad_is_file_exist(file.c_str()), 1);
  EXPECT_EQ(ad_rename_file(file.c_str(), renamed.c_str()), 1);
  EXPECT_TRUE(exists(renamed));
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(ad_delete_file(renamed.c_str()), 1);
  EXPECT_FALSE(exists(renamed));
  EXPECT_EQ(ad_delete_file(renamed.c_str()), 0) << "a failed operation answers 0";
  EXPECT_EQ(ad_delete_dir(sub.c_str()), 1);
  EXPECT_FALSE(exists(sub));

  // One entry for each name operation above, the failed second delete included, so the indexes
  // follow the order of the calls: 0 is the first existence check and 6 the folder's removal.
  ASSERT_EQ(java_calls(), 7);
  EXPECT_EQ(java_call(0), "is_file_exist " + sub);
  EXPECT_EQ(java_call(1), "create_dir " + sub);
  EXPECT_EQ(java_call(3), "rename_file " + file + " " + renamed);
  EXPECT_EQ(java_call(6), "delete_dir " + sub);
}

TEST_F(NameOperations, InvalidUtf8IsReplacedNotFatal) {
  // The byte FF cannot occur in valid UTF-8.
  const std::string bad = dir_ + "/bad\xFF";
  EXPECT_EQ(ad_is_file_exist(bad.c_str()), 0);
  ASSERT_EQ(java_calls(), 1);
  // EF BF BD is U+FFFD, the replacement character, which takes the place of the one bad byte while
  // the rest of the path stays the same.
  EXPECT_EQ(java_call(0), "is_file_exist " + dir_ + "/bad\xEF\xBF\xBD");
}

TEST_F(NameOperations, NullPathsNeverReachJava) {
  EXPECT_EQ(ad_is_file_exist(nullptr), 0);
  EXPECT_EQ(ad_delete_file(nullptr), 0);
  EXPECT_EQ(ad_delete_dir(nullptr), 0);
  EXPECT_EQ(ad_create_dir(nullptr), 0);
  EXPECT_EQ(ad_rename_file(nullptr, "/tmp/x"), 0);
  EXPECT_EQ(ad_rename_file("/tmp/x", nullptr), 0);
  // Cache checks are kept in a list apart from the calls, and record_calls is not relied on to
  // empty it, so its size is compared before and after.
  int checks = host_test::list_size(toviad_test::env(), "com/tovi/ad/Ad_FileSys", "cacheChecks");
  ad_check_cache_logic(nullptr);
  EXPECT_EQ(host_test::list_size(toviad_test::env(), "com/tovi/ad/Ad_FileSys", "cacheChecks"),
            checks);
  EXPECT_EQ(java_calls(), 0);
}

TEST_F(NameOperations, TheJavaHalfKeepsOnlyTheLastCallsAndOnlyWhenAsked) {
  const std::string path = dir_ + "/none";
  // Off (the reference half's default): nothing is kept.
  record_calls(0);
  // These five calls are made while recording is off; the zero count after it is switched on shows
  // that none was held back.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ad_is_file_exist(path.c_str()), 0);
  record_calls(3);
  EXPECT_EQ(java_calls(), 0);
  // On with room for 3: the last 3, oldest first.
  for (int i = 0; i < 5; ++i) {
    // The number at the end tells the calls apart. With 0 to 4 made and room for 3, entries 0, 1
    // and 2 must be those for 2, 3 and 4, hence i + 2 below.
    const std::string p = path + std::to_string(i);
    EXPECT_EQ(ad_delete_file(p.c_str()), 0);
  }
  ASSERT_EQ(java_calls(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(java_call(i), "delete_file " + path + std::to_string(i + 2)) << i;
  }
}

TEST_F(NameOperations, WorkOnAThreadTheJvmDidNotStart) {
  const std::string sub = dir_ + "/from-native-thread";
  int created = -1;
  // The VM is already running by now, so this just returns it.
  JavaVM* vm = toviad_test::start_jvm();
  std::thread t([&] {
    created = ad_create_dir(sub.c_str());
    // A native thread attached to the VM must detach before it ends, and only the thread itself
    // can do so.
    vm->DetachCurrentThread();
  });
  t.join();
  // Read after the join, so the write on the other thread is complete.
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(exists(sub));
}

}  // namespace
