/* A liblog for the stand-in sysroot: something to link against. */
#include <android/log.h>

int __android_log_write(int prio, const char* tag, const char* text) {
  (void)prio;
  (void)tag;
  (void)text;
  return 1;
}
