#include "foreign_half_env.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "ad_timer.h"
#include "embedded_jvm.h"
#include "host_bridge.h"
#include "jvm_test_env.h"

namespace foreign_half {
namespace {

jint g_on_load = 0;
std::mutex g_lock;
std::vector<CacheCheck> g_checks;
std::string g_tmp;

void JNICALL probe_cache_check(JNIEnv* env, jclass, jstring root) {
  CacheCheck c{host_test::utf8_of(env, root).value_or("<null>"), ad_get_global_mem() != nullptr};
  std::lock_guard<std::mutex> g(g_lock);
  g_checks.push_back(c);
}

}  // namespace

jint on_load_result() { return g_on_load; }

std::vector<CacheCheck> cache_checks() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_checks;
}

const std::string& tmp_dir() { return g_tmp; }

int run(int argc, char** argv, const char* class_path) {
  ::testing::InitGoogleTest(&argc, argv);
  // The default cache root: nothing redirects it in this program. The load
  // checks that root by making a probe file in it (and the folder when it
  // is missing): run as nobody when started as root, so that nothing
  // outside this program's own folder can be written.
  unsetenv("TOVIAD_CACHE_ROOT");
  char pattern[] = "/tmp/toviad-foreign-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  g_tmp = pattern;
  std::string classes = class_path;
  bool dropped = false;
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return 2;
    // nobody may not reach the build's folders (a checkout inside a folder
    // only its owner may enter): the classes are copied into this
    // program's own folder, which becomes nobody's.
    classes = g_tmp + "/classes";
    const std::string copy = "cp -R '" + std::string(class_path) + "' '" + classes +
                             "' && chown -R " + std::to_string(nobody->pw_uid) + ":" +
                             std::to_string(nobody->pw_gid) + " '" + g_tmp + "'";
    if (std::system(copy.c_str()) != 0) return 2;
    // root stays the saved user only to read, at exit, what the leak
    // checker of a sanitized build is given in the build's folders.
    if (setgroups(0, nullptr) != 0 || setresgid(nobody->pw_gid, nobody->pw_gid, 0) != 0 ||
        setresuid(nobody->pw_uid, nobody->pw_uid, 0) != 0) {
      return 2;
    }
    dropped = true;
  }
  setenv("LC_ALL", "C.UTF-8", 1);

  toviad_test::JvmOptions options;
  options.class_path = classes;
  options.run_on_load = false;
  options.extra.push_back("-Dfile.encoding=UTF-8");
  JavaVM* vm = toviad_test::start_jvm(options);
  JNIEnv* env = toviad_test::env();
  jclass probe = env->FindClass("toviad/probe/LoadProbe");
  if (probe == nullptr) return 2;
  JNINativeMethod m = {const_cast<char*>("cacheCheck"), const_cast<char*>("(Ljava/lang/String;)V"),
                       reinterpret_cast<void*>(&probe_cache_check)};
  if (env->RegisterNatives(probe, &m, 1) != JNI_OK) return 2;
  env->DeleteLocalRef(probe);
  g_on_load = JNI_OnLoad(vm, nullptr);

  int rc = RUN_ALL_TESTS();
  std::string cleanup = "rm -rf '" + g_tmp + "'";
  if (std::system(cleanup.c_str()) != 0 && rc == 0) rc = 3;
  if (dropped && (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0) && rc == 0) rc = 3;
  return rc;
}

}  // namespace foreign_half
