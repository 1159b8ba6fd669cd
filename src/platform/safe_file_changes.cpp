// The calls of platform/safe_file.h that change the card: made, removed,
// renamed, written and synced. They sit in a unit of their own so that a
// test program can stand in for exactly these (a program that defines all
// five never draws this unit from the library's archive) and make the card
// "fail" at any step, as if the process had died there.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/safe_file.h"

namespace toviad {
namespace platform {

bool remove_at(int dir, const char* name) {
  if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
  if (errno == EISDIR || errno == EPERM) {
    return unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
  }
  return false;
}

UniqueFd create_file_at(int dir, const char* name) {
  if (dir < 0 || name == nullptr) return UniqueFd();
  remove_at(dir, name);
  return UniqueFd(
      openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool rename_at(int dir, const char* from, const char* to) {
  return dir >= 0 && renameat(dir, from, dir, to) == 0;
}

bool write_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool sync_data(int fd) { return fd >= 0 && fdatasync(fd) == 0; }

}  // namespace platform
}  // namespace toviad
