// Files of the cache, opened so that nothing planted in the cache folder can
// turn the library's work against the app: a link is never followed, a FIFO
// or device never opened for good, a folder never taken for a file. Names
// are taken relative to a folder descriptor (the *at calls), and a folder
// below the cache root is opened without following a link at its name, so
// a link planted in place of a location folder leads nowhere either.
//
// Every call here is one system call or a few, on the calling thread, with
// no lock and no call into Java.
#ifndef TOVIAD_PLATFORM_SAFE_FILE_H
#define TOVIAD_PLATFORM_SAFE_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace toviad {
namespace platform {

// An owned file descriptor, closed once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// The cache root itself (trusted: it is the app's own setting).
UniqueFd open_root_dir(const char* path);
// The folder name inside parent, not through a link; with create, made
// first (mode 0700) when missing. Invalid when it is not a folder.
UniqueFd open_dir_at(int parent, const char* name, bool create);

// A new empty file name inside dir for writing: whatever sits at that name
// (a file, a link, a FIFO, an empty folder) is removed first, then the file
// is made with O_CREAT|O_EXCL|O_NOFOLLOW (mode 0600). Invalid on failure.
UniqueFd create_file_at(int dir, const char* name);
// The regular file name inside dir for reading, opened O_NOFOLLOW|O_NONBLOCK
// and checked with fstat; a link, FIFO, device or folder counts as no file.
UniqueFd open_file_at(int dir, const char* name);
// True when name inside dir is a regular file (a link is not).
bool is_regular_at(int dir, const char* name);
// Removes the entry name inside dir (a link itself, never its target; an
// empty folder). True when it is gone.
bool remove_at(int dir, const char* name);
// Renames from over to, both inside dir (atomic).
bool rename_at(int dir, const char* from, const char* to);
// Writes all of len bytes; false on a short write.
bool write_all(int fd, const void* data, size_t len);
// Up to len bytes from the start of the file; the count read, or -1.
long read_some(int fd, void* data, size_t len);
// fdatasync.
bool sync_data(int fd);
// The names in dir (without "." and ".."), at most max of them.
bool list_dir(int dir, size_t max, std::vector<std::string>* names);

// The HTTP client's download file at path, positioned at its end for
// appending: made (0600) when missing, never through a link at its name, and only a regular file (a
// FIFO is not waited on). -1 on failure; the caller owns the descriptor.
int open_download_file(const char* path);

}  // namespace platform
}  // namespace toviad

#endif
