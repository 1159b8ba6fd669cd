/* Prints the version of the libtoviad-jni it is linked against. */
#include <stdio.h>

#include "ad_util.h"

int main(void) {
  puts(ToviAd_Version());
  return 0;
}
