// The cache's file calls on real files in a temporary folder: a download
// file is appended to, a name is freed whatever plain entry holds it, a
// new file replaces a leftover of a crash, and the check of a cache root
// leaves nothing behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cache_root.h"
#include "platform/safe_file.h"

namespace {

using toviad::platform::UniqueFd;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class SafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/toviad-safe-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_path_ = pattern;
    dir_ = UniqueFd(open(pattern, O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir_.ok());
  }
  void TearDown() override {
    dir_.reset();
    if (std::system(("rm -rf '" + dir_path_ + "'").c_str()) != 0) ADD_FAILURE() << dir_path_;
  }
  std::string at(const char* name) const { return dir_path_ + "/" + name; }
  std::string dir_path_;
  UniqueFd dir_;
};

// The client writes a download in pieces, opening the file at the first: a
// file already there is continued, never overwritten from its start.
TEST_F(SafeFile, ADownloadFileIsAppendedTo) {
  for (const char* before : {"", "EARLIER"}) {
    SCOPED_TRACE(before);
    const std::string path = at("media.bin");
    unlink(path.c_str());
    if (before[0] != '\0') spit(path, before);
    const int fd = toviad::platform::open_download_file(path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "NEW", 3), 3);
    close(fd);
    EXPECT_EQ(slurp(path), std::string(before) + "NEW");
  }
}

// Removing a name frees it whether a file, an empty folder or nothing is
// there; a folder that still holds something stays and the remove fails.
TEST_F(SafeFile, RemovingANameFreesItForAFileOrAnEmptyFolder) {
  spit(at("file"), "x");
  ASSERT_EQ(mkdir(at("empty").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(at("full").c_str(), 0700), 0);
  spit(at("full") + "/inside", "y");
  EXPECT_TRUE(toviad::platform::remove_at(dir_.get(), "file"));
  EXPECT_TRUE(toviad::platform::remove_at(dir_.get(), "empty"));
  EXPECT_TRUE(toviad::platform::remove_at(dir_.get(), "never-there"));
  EXPECT_FALSE(toviad::platform::remove_at(dir_.get(), "full"));
  EXPECT_FALSE(exists(at("file")));
  EXPECT_FALSE(exists(at("empty")));
  EXPECT_EQ(slurp(at("full") + "/inside"), "y");
}

// A temporary record file left by a crash (a file, an empty folder) does not
// stop the next write: the new file takes its name, empty and writable.
TEST_F(SafeFile, ANewFileReplacesALeftoverAtItsName) {
  spit(at("data.txt.tmp"), "LEFTOVER");
  ASSERT_EQ(mkdir(at("data.txt.bak.tmp").c_str(), 0700), 0);
  for (const char* name : {"data.txt.tmp", "data.txt.bak.tmp"}) {
    SCOPED_TRACE(name);
    UniqueFd fd = toviad::platform::create_file_at(dir_.get(), name);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(toviad::platform::write_all(fd.get(), "NEW", 3));
    fd.reset();
    EXPECT_EQ(slurp(at(name)), "NEW");
  }
}

// The check of a cache root makes the folder along its path and proves it
// can hold a cache with a file of its own, which it takes away again.
TEST_F(SafeFile, ACacheRootCheckLeavesTheFolderAsItFoundIt) {
  spit(at("kept"), "k");
  const toviad::platform::RootCheck here = toviad::platform::check_cache_root(dir_path_.c_str());
  EXPECT_EQ(here.problem, toviad::platform::RootProblem::None);
  std::vector<std::string> names;
  ASSERT_TRUE(toviad::platform::list_dir(dir_.get(), 16, &names));
  EXPECT_EQ(names, std::vector<std::string>{"kept"});

  const std::string made = at("a/b/ToviAD");
  const toviad::platform::RootCheck fresh = toviad::platform::check_cache_root(made.c_str());
  EXPECT_EQ(fresh.problem, toviad::platform::RootProblem::None);
  UniqueFd root(open(made.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(root.ok());
  names.clear();
  ASSERT_TRUE(toviad::platform::list_dir(root.get(), 16, &names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
