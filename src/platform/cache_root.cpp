// The cache root: chosen by the app (Ad_Utils.setCacheRoot), else by the
// environment of a desktop host, else the built-in default; and the check
// that the chosen folder can hold a cache. A root text, once handed out by
// current_cache_root(), is never freed or changed: a request composing its
// paths on another thread may still read it. Each distinct root the app sets
// is kept once for the life of the process (an app sets one or two).
#include "platform/cache_root.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ad_settings.h"
#include "util/immortal.h"
#include "util/mutex.h"

namespace toviad {
namespace platform {

const char* choose_cache_root(const char* value, const char* fallback, char* out) {
  const char* chosen = fallback;
  size_t len = std::strlen(fallback);
  if (value != nullptr) {
    size_t value_len = std::strlen(value);
    if (value_len > 1 && value[value_len - 1] == '/') --value_len;
    if (value_len > 0 && value_len <= kMaxCacheRootLen) {
      chosen = value;
      len = value_len;
    }
  }
  if (len > kMaxCacheRootLen) len = kMaxCacheRootLen;
  std::memcpy(out, chosen, len);
  out[len] = '\0';
  return out;
}

namespace {

// The root before the app sets one, fixed at the first use.
const char* default_root() {
  static char root[kMaxCacheRootLen + 1];
  static const char* const chosen =
      choose_cache_root(std::getenv(AD_SETTING_CACHE_ROOT_ENV), AD_SETTING_CACHE_ROOT, root);
  return chosen;
}

// Every root the app has set, each once.
struct RootTexts {
  util::Mutex lock;  // a leaf: nothing else is locked while it is held
  std::vector<std::unique_ptr<char[]>> kept GUARDED_BY(lock);  // never shrinks
};

// Never destroyed: a request may compose a path on a timer thread while the
// process exits.
util::Immortal<RootTexts> g_root_texts_storage;
RootTexts& g_root_texts = g_root_texts_storage.get();
std::atomic<const char*> g_root{nullptr};

// The kept text equal to root, or null.
const char* find_kept(const char* root) REQUIRES(g_root_texts.lock) {
  for (const auto& t : g_root_texts.kept) {
    if (std::strcmp(t.get(), root) == 0) return t.get();
  }
  return nullptr;
}

// A text equal to root that lives as long as the process.
const char* keep(const char* root) EXCLUDES(g_root_texts.lock) {
  util::MutexLock hold(g_root_texts.lock);
  if (const char* kept = find_kept(root)) return kept;
  const size_t len = std::strlen(root);
  auto copy = std::make_unique<char[]>(len + 1);
  std::memcpy(copy.get(), root, len + 1);
  g_root_texts.kept.push_back(std::move(copy));
  return g_root_texts.kept.back().get();
}

// mkdir -p; the errno of the step that failed, or 0.
int make_folders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

RootCheck failed(RootProblem problem, int error) { return RootCheck{problem, error}; }

}  // namespace

const char* current_cache_root() {
  const char* root = g_root.load(std::memory_order_acquire);
  return root != nullptr ? root : default_root();
}

const char* set_cache_root(const char* value) {
  const char* root = default_root();
  if (value != nullptr && value[0] != '\0' && std::strlen(value) <= kMaxCacheRootLen) {
    char chosen[kMaxCacheRootLen + 1];
    root = keep(choose_cache_root(value, AD_SETTING_CACHE_ROOT, chosen));
  }
  g_root.store(root, std::memory_order_release);
  return root;
}

RootCheck check_cache_root(const char* root) {
  if (root == nullptr || root[0] == '\0') return failed(RootProblem::CannotMakeFolder, ENOENT);
  struct stat st;
  if (::stat(root, &st) != 0) {
    if (errno != ENOENT) return failed(RootProblem::CannotMakeFolder, errno);
    const int error = make_folders(root);
    if (error == ENOTDIR) return failed(RootProblem::NotAFolder, error);
    if (error != 0) return failed(RootProblem::CannotMakeFolder, error);
  } else if (!S_ISDIR(st.st_mode)) {
    return failed(RootProblem::NotAFolder, ENOTDIR);
  }
  const std::string probe =
      std::string(root) + "/.toviad-check-" + std::to_string(static_cast<long>(::getpid()));
  const std::string moved = probe + ".moved";
  // O_NOFOLLOW: a link planted under the probe's name is not written through.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(RootProblem::CannotCreateFile, errno);
  static const char kProbe[] = "toviad";
  const bool written = ::write(fd, kProbe, sizeof(kProbe)) == static_cast<ssize_t>(sizeof(kProbe));
  const int write_error = written ? 0 : (errno != 0 ? errno : ENOSPC);
  const bool closed = ::close(fd) == 0;
  const int close_error = closed ? 0 : errno;
  if (!written || !closed) {
    ::unlink(probe.c_str());
    return failed(RootProblem::CannotWriteFile, !written ? write_error : close_error);
  }
  if (::rename(probe.c_str(), moved.c_str()) != 0) {
    const int error = errno;
    ::unlink(probe.c_str());
    return failed(RootProblem::CannotRenameFile, error);
  }
  ::unlink(moved.c_str());
  return RootCheck{RootProblem::None, 0};
}

const char* describe(RootProblem problem) {
  switch (problem) {
    case RootProblem::None: return "usable";
    case RootProblem::NotAFolder: return "is not a folder";
    case RootProblem::CannotMakeFolder: return "is missing and cannot be made";
    case RootProblem::CannotCreateFile: return "cannot create a file there";
    case RootProblem::CannotWriteFile: return "cannot write a file there";
    case RootProblem::CannotRenameFile: return "cannot rename a file there";
  }
  return "unknown";
}

}  // namespace platform
}  // namespace toviad
