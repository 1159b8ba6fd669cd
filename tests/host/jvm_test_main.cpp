// main() of the test programs that run in the embedded JVM: a fresh cache
// root under the temp directory (read by the library at load), a UTF-8
// locale so that the JVM names files in UTF-8, then the VM with the library
// loaded into it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "embedded_jvm.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char pattern[] = "/tmp/toviad-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 2;
  std::string root = std::string(dir) + "/ToviAD/";  // the trailing '/' is dropped at load
  setenv("TOVIAD_CACHE_ROOT", root.c_str(), 1);
  setenv("TOVIAD_TEST_TMP", dir, 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  toviad_test::JvmOptions options;
  options.extra.push_back("-Dfile.encoding=UTF-8");
  toviad_test::start_jvm(options);
  int rc = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  // The running VM keeps the exit-time leak check from happening: ask now.
  if (__lsan_do_recoverable_leak_check() != 0 && rc == 0) rc = 4;
#endif
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (std::system(cleanup.c_str()) != 0) rc = rc == 0 ? 3 : rc;
  return rc;
}
