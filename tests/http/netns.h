// Runs a function on a thread of its own inside a fresh network namespace,
// where nothing but a loopback device that is down exists: name resolution
// fails at once without sending anything, and every connect fails at once.
#ifndef TOVIAD_TEST_HTTP_NETNS_H
#define TOVIAD_TEST_HTTP_NETNS_H

#include <sched.h>

#include <functional>
#include <thread>

namespace toviad_test {

// False when the namespace could not be made (no privilege); fn has not
// run then.
inline bool run_without_network(const std::function<void()>& fn) {
  bool ok = false;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    ok = true;
    fn();
  });
  t.join();
  return ok;
}

}  // namespace toviad_test

#endif
