// Cache files opened without following links or waiting on special files.
//
// A 32-bit glibc build reads folders with 64-bit entries only under large
// file support (its readdir fails with EOVERFLOW on the 64-bit offsets of
// ext4 otherwise); Android's libc has them either way.
#if !defined(__ANDROID__) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif
#include "platform/safe_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace toviad {
namespace platform {

namespace {

// A regular file opened with O_NONBLOCK (so that a FIFO does not hang the
// open) is switched back to blocking work; anything else is closed.
int keep_if_regular(int fd) {
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

UniqueFd open_root_dir(const char* path) {
  if (path == nullptr) return UniqueFd();
  return UniqueFd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd open_dir_at(int parent, const char* name, bool create) {
  if (parent < 0 || name == nullptr) return UniqueFd();
  if (create && mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return UniqueFd();
  return UniqueFd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd open_file_at(int dir, const char* name) {
  if (dir < 0 || name == nullptr) return UniqueFd();
  return UniqueFd(
      keep_if_regular(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
}

bool is_regular_at(int dir, const char* name) {
  struct stat st;
  return dir >= 0 && name != nullptr && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

long read_some(int fd, void* data, size_t len) {
  size_t got = 0;
  char* p = static_cast<char*>(data);
  while (got < len) {
    const ssize_t n = pread(fd, p + got, len - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

bool list_dir(int dir, size_t max, std::vector<std::string>* names) {
  const int copy = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return false;
  DIR* d = fdopendir(copy);
  if (d == nullptr) {
    close(copy);
    return false;
  }
  while (names->size() < max) {
    const struct dirent* e = readdir(d);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  closedir(d);
  return true;
}

int open_download_file(const char* path) {
  if (path == nullptr) return -1;
  // Positioned at the end rather than O_APPEND: the large reads splice
  // into the file, which an append-only file refuses.
  const int fd =
      keep_if_regular(open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd >= 0 && lseek(fd, 0, SEEK_END) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform
}  // namespace toviad
