/* The process's CPU time in nanoseconds for PhoneBaseline: every thread's,
 * those that have ended included, as bench_http_phone measures its own.
 * OperatingSystemMXBean.getProcessCpuTime counts in 10 ms ticks. */
#include <jni.h>
#include <time.h>

JNIEXPORT jlong JNICALL Java_PhoneBaseline_processCpuNs(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
  struct timespec t;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
  return (jlong)t.tv_sec * 1000000000LL + (jlong)t.tv_nsec;
}
