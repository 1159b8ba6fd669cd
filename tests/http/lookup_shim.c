/* A stand-in for slow and failing name servers, preloaded (LD_PRELOAD) into
   the lookup tests: getaddrinfo of a name of the form
     slow<ms>[-tag].lookup.test   answers 127.0.0.1 after <ms> milliseconds,
     six<ms>[-tag].lookup.test    answers ::1 after <ms> milliseconds,
     fail<ms>[-tag].lookup.test   fails (EAI_NONAME) after <ms> milliseconds;
   every other name, and every lookup with AI_NUMERICHOST, goes to the
   system's resolver. toviad_shim_lookups()
   counts the calls for such names, so that a test can tell that the shim is
   in place and how many lookups reached the "network". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

static atomic_int g_lookups;

int toviad_shim_lookups(void) { return atomic_load(&g_lookups); }

typedef int (*getaddrinfo_fn)(const char*, const char*, const struct addrinfo*,
                              struct addrinfo**);

static const char kSuffix[] = ".lookup.test";

/* The delay of a made-up name after its prefix, or -1 when node is not one. */
static long delay_of(const char* node, const char* prefix) {
  size_t n = strlen(node), p = strlen(prefix), s = sizeof(kSuffix) - 1;
  if (n <= p + s || strncmp(node, prefix, p) != 0 || strcmp(node + n - s, kSuffix) != 0) {
    return -1;
  }
  long ms = 0;
  const char* c = node + p;
  if (*c < '0' || *c > '9') return -1;
  while (*c >= '0' && *c <= '9') ms = ms * 10 + (*c++ - '0');
  return (*c == '-' || *c == '.') ? ms : -1;
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  getaddrinfo_fn real = (getaddrinfo_fn)dlsym(RTLD_NEXT, "getaddrinfo");
  /* A numeric lookup never asks a name server, slow or not. */
  if (node != NULL && (hints == NULL || (hints->ai_flags & AI_NUMERICHOST) == 0)) {
    long slow = delay_of(node, "slow"), six = delay_of(node, "six"), fail = delay_of(node, "fail");
    if (slow >= 0 || six >= 0 || fail >= 0) {
      atomic_fetch_add(&g_lookups, 1);
      sleep_ms(slow >= 0 ? slow : six >= 0 ? six : fail);
      if (fail >= 0) return EAI_NONAME;
      return real(slow >= 0 ? "127.0.0.1" : "::1", service, hints, res);
    }
  }
  return real(node, service, hints, res);
}
