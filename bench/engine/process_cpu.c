/* Process-wide counters for the engine benchmark: every thread's, those
 * that have ended included. The JVM's own OperatingSystemMXBean counts CPU
 * time in clock ticks (10 ms), too coarse for a cached delivery of some
 * microseconds, and has no count of context switches. */
#include <jni.h>
#include <sys/resource.h>
#include <time.h>

JNIEXPORT jlong JNICALL Java_EngineBench_processCpuNs(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
  struct timespec t;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
  return (jlong)t.tv_sec * 1000000000LL + (jlong)t.tv_nsec;
}

/* Voluntary context switches (a thread that waited: for the network, the
 * disk, a lock or a timer). */
JNIEXPORT jlong JNICALL Java_EngineBench_voluntarySwitches(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
  struct rusage u;
  if (getrusage(RUSAGE_SELF, &u) != 0) return -1;
  return (jlong)u.ru_nvcsw;
}
