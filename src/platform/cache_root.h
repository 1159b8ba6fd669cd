// The cache root of this process: where it comes from, and the check that
// it can hold a cache.
#ifndef TOVIAD_PLATFORM_CACHE_ROOT_H
#define TOVIAD_PLATFORM_CACHE_ROOT_H

#include <cstddef>

namespace toviad {
namespace platform {

// Largest cache root taken from the app or the environment, without its
// terminator.
constexpr size_t kMaxCacheRootLen = 511;

// Picks the cache root: value (the app's or the environment's setting, may
// be null) when it is non-empty and fits, with one trailing '/' removed
// unless the value is "/" alone; else fallback. Writes it into out
// (kMaxCacheRootLen + 1 bytes) and returns out.
const char* choose_cache_root(const char* value, const char* fallback, char* out);

// The cache root in use. Until the app sets one: the environment's setting
// (read at the first call), else the built-in default. The text stays valid
// for the life of the process, also after another root is set.
const char* current_cache_root();

// Makes value the cache root from now on (null, empty or too long: back to
// the environment's setting or the default); returns the root now in use.
// Requests under way keep the root they started with.
const char* set_cache_root(const char* value);

// What stops a folder from holding the cache.
enum class RootProblem {
  None,
  NotAFolder,        // the name is taken by something that is not a folder
  CannotMakeFolder,  // missing, and it cannot be made
  CannotCreateFile,  // no file can be made in it
  CannotWriteFile,   // a file made in it cannot be written
  CannotRenameFile,  // a file in it cannot be renamed
};

struct RootCheck {
  RootProblem problem;
  int error;  // errno of the failed step, 0 with RootProblem::None
};

// Makes the folder (and its parents) when missing, then creates, writes,
// renames and deletes a probe file of its own in it (".toviad-check-<pid>"
// and that name plus ".moved"); nothing else in the folder is touched.
RootCheck check_cache_root(const char* root);

// Words for a problem ("cannot create a file there", ...).
const char* describe(RootProblem problem);

}  // namespace platform
}  // namespace toviad

#endif
