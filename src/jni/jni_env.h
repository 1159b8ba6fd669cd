// The virtual machine the library runs in, and the threads it attached.
// Adapter_Get_FirstEnv (host_bridge.h) is the one way to an environment;
// these are the load and unload steps behind it.
#ifndef TOVIAD_JNI_JNI_ENV_H
#define TOVIAD_JNI_JNI_ENV_H

#include <jni.h>

#include "util/lock_table.h"

namespace toviad {
namespace jni {

// Records the virtual machine that loads the library (never cleared).
void set_java_vm(JavaVM* vm);
// Deletes the key whose destructor detaches the threads the library
// attached (its code would not survive the library); the next attach makes
// it again.
void forget_attached_threads() EXCLUDES(toviad::locks::attached_threads);

}  // namespace jni
}  // namespace toviad

#endif
