// Storage services: file contents through stdio streams, file and directory
// names through the Java side (Ad_FileSys), the cache root and the resource
// directory.
#include "ad_storage.h"

#include <cstdio>
#include <cstring>

#include "ad_settings.h"
#include "jni/jni_support.h"
#include "host_bridge.h"
#include "platform/cache_root.h"
#include "util/result_words.h"
#include "util/ad_log.h"
#include "util/lock_table.h"

using toviad::jni::JMethod;
using toviad::jni::JavaCall;


namespace {

// Calls a static boolean method of Ad_FileSys with one path, or two when
// path2 is not null; 1 for true, 0 for false or when Java cannot be reached.
int call_file_sys(JMethod method, const char* path1, const char* path2,
                  bool two_paths) CALLS_JAVA_HALF {
  // The flag, not path2 itself, decides how many paths are needed: a null second path with
  // two_paths set fails here, before Java is touched.
  if (path1 == nullptr || (two_paths && path2 == nullptr)) return 0;
  // The local frame inside call owns both strings made below, so each early return releases them.
  JavaCall call(method);
  if (!call.ok()) return 0;
  jstring j1 = stoJstring(call.env(), path1, static_cast<int>(std::strlen(path1)));
  if (j1 == nullptr) return 0;
  jboolean result = JNI_FALSE;
  if (two_paths) {
    jstring j2 = stoJstring(call.env(), path2, static_cast<int>(std::strlen(path2)));
    if (j2 == nullptr) return 0;
    // An exception thrown in Java is cleared by the call and becomes 0, so callers cannot tell it
    // from a plain false.
    if (!call.call_static_boolean(&result, j1, j2)) return 0;
  } else {
    if (!call.call_static_boolean(&result, j1)) return 0;
  }
  return result == JNI_TRUE ? 1 : 0;
}

}  // namespace

extern "C" {

FILE* ad_open_file(const char* path, int mode) {
  if (path == nullptr) return nullptr;
  switch (mode) {
    case AD_FS_MODE_READ:
      return std::fopen(path, "rb");
    case AD_FS_MODE_READ_WRITE:
      // Needs an existing file and keeps its contents, whereas the create mode below empties one
      // that exists.
      return std::fopen(path, "r+b");
    case AD_FS_MODE_CREATE:
      return std::fopen(path, "wb");
    case AD_FS_MODE_APPEND: {
      FILE* f = std::fopen(path, "r+b");
      if (f != nullptr) {
        // The position is set to the end only once; unlike stdio's "a" modes, a later seek can
        // move where writes land.
        std::fseek(f, 0, SEEK_END);
        return f;
      }
      return std::fopen(path, "w+b");
    }
    default:
      return nullptr;
  }
}

int ad_read_file(FILE* file, void* buffer, int len) {
  // Rejecting a negative len matters because the cast to size_t would turn it into a huge count.
  if (file == nullptr || buffer == nullptr || len <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(len), file));
}

int ad_write_file(FILE* file, const void* buffer, int len) {
  if (file == nullptr || buffer == nullptr || len <= 0) return 0;
  return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(len), file));
}

int ad_seek_file(FILE* file, long offset, int origin) {
  if (file == nullptr) return -1;
  return std::fseek(file, offset, origin);
}

long ad_ftell(FILE* file) {
  if (file == nullptr) return -1;
  return std::ftell(file);
}

long ad_get_file_size(FILE* file) {
  if (file == nullptr) return -1;
  long here = std::ftell(file);
  // The current position is taken before moving, so it can be restored: a 300-byte file read up to
  // 100 returns 300 and stays at 100.
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return size;
}

int ad_flush_flie(FILE* file) {
  // fflush(nullptr) would flush every open output stream, so null is stopped here.
  if (file == nullptr) return EOF;
  return std::fflush(file);
}

int ad_close_file(FILE* file) {
  if (file == nullptr) return EOF;
  // The stream must not be used again, even when this returns EOF.
  return std::fclose(file);
}

// 0 also covers a null path and a failed Java call, so it does not prove that the file is absent.
int ad_is_file_exist(const char* path) {
  return call_file_sys(JMethod::FileSysIsFileExist, path, nullptr, false);
}

int ad_rename_file(const char* from, const char* to) {
  return call_file_sys(JMethod::FileSysRenameFile, from, to, true);
}

int ad_delete_file(const char* path) {
  return call_file_sys(JMethod::FileSysDeleteFile, path, nullptr, false);
}

int ad_delete_dir(const char* path) {
  return call_file_sys(JMethod::FileSysDeleteDir, path, nullptr, false);
}

int ad_create_dir(const char* path) {
  return call_file_sys(JMethod::FileSysCreateDir, path, nullptr, false);
}

void ad_check_cache_logic(const char* root) {
  if (root == nullptr) return;
  JavaCall call(JMethod::FileSysCheckCache);
  if (!call.ok()) return;
  jstring jroot = stoJstring(call.env(), root, static_cast<int>(std::strlen(root)));
  if (jroot == nullptr) return;
  call.call_static_void(jroot);
}

const char* ad_get_sys_drive(void) { return toviad::platform::current_cache_root(); }

const char* ad_get_media_drive(void) { return toviad::platform::current_cache_root(); }

// An unusable folder is only logged: the root stays in use and is returned all the same. The
// returned text may differ from the argument, as a trailing '/' is dropped and a null, empty or
// too long root falls back to the default, so the later steps work on chosen.
const char* ad_set_cache_root(const char* root) {
  const char* chosen = toviad::platform::set_cache_root(root);
  ad_check_cache_logic(chosen);
  ad_check_cache_root(chosen);
  return chosen;
}

int ad_check_cache_root(const char* root) {
  using toviad::platform::RootCheck;
  using toviad::platform::RootProblem;
  // Not a pure query: a missing folder is created and a probe file is written, renamed and deleted
  // in it.
  const RootCheck check = toviad::platform::check_cache_root(root);
  if (check.problem == RootProblem::None) {
    AD_LOGD("cache folder %s is usable", root);
    return 1;
  }
  AD_LOGE("cache folder %s %s (%s): no ad can be kept and media ads cannot be shown",
          root != nullptr ? root : "(none)", toviad::platform::describe(check.problem),
          toviad::util::errno_words(check.error));
  return 0;
}

int ad_res_get_directory(unsigned int kind, char* buffer) {
  // Kinds 0 and 1 get the same directory; a negative argument converts to a large unsigned value
  // and is refused.
  if (kind > 1) return 0;
  if (buffer == nullptr) return 0;
  std::memcpy(buffer, AD_SETTING_RES_DIR, sizeof(AD_SETTING_RES_DIR));
  return 1;
}

void ad_file_sys_init(void) {}
void ad_file_sys_uninit(void) {}
void ad_commit_drive(void) {}
void ad_get_sys_drive_reset(void) {}

}  // extern "C"

// ad_res_get_directory copies this many bytes into a buffer whose size it cannot see; a setting of
// another length stops the build instead of silently changing what callers must provide.
static_assert(sizeof(AD_SETTING_RES_DIR) == 26, "resource directory with its terminator");
