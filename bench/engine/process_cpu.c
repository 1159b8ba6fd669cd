/* The process's CPU time in nanoseconds for the engine benchmark: every
 * thread's, those that have ended included. The JVM's own
 * OperatingSystemMXBean.getProcessCpuTime counts in clock ticks (10 ms),
 * too coarse for a cached delivery of some microseconds. */
#include <jni.h>
#include <time.h>

JNIEXPORT jlong JNICALL Java_EngineBench_processCpuNs(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
  struct timespec t;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
  return (jlong)t.tv_sec * 1000000000LL + (jlong)t.tv_nsec;
}
