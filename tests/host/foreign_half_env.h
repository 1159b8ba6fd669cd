// A JVM whose class path holds a Java half of com/tovi/ad written apart from
// the reference one (tests/host/foreign_half): only the members the library
// relies on, natives of Ad_Logic declared on instances, and a CreateTimer
// that throws for 0 ms. The library is loaded with the default cache root.
#ifndef TOVIAD_TESTS_HOST_FOREIGN_HALF_ENV_H
#define TOVIAD_TESTS_HOST_FOREIGN_HALF_ENV_H

#include <jni.h>

#include <string>
#include <vector>

namespace foreign_half {

// What the Java side's cache check saw, in call order.
struct CacheCheck {
  std::string root;
  bool block_existed;  // the global block, at the moment of the call
};

// Starts the VM on class_path, binds the probe, then runs JNI_OnLoad once.
// Returns the exit code of the gtest run.
int run(int argc, char** argv, const char* class_path);

jint on_load_result();
std::vector<CacheCheck> cache_checks();

// A fresh temp directory for this program (removed at exit).
const std::string& tmp_dir();

}  // namespace foreign_half

#endif
