// The library's lock type and Clang's thread-safety attributes, so that the
// compiler checks who holds which lock (clang -Wthread-safety
// -Wthread-safety-beta; the attributes are empty for other compilers).
// Every lock is listed, in its order, in util/lock_table.h.
#ifndef TOVIAD_UTIL_MUTEX_H
#define TOVIAD_UTIL_MUTEX_H

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TOVIAD_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TOVIAD_THREAD_ANNOTATION(x)
#endif

// On a type: it is a lock.
#define CAPABILITY(x) TOVIAD_THREAD_ANNOTATION(capability(x))
// On a type: an object of it holds a lock for its lifetime.
#define SCOPED_CAPABILITY TOVIAD_THREAD_ANNOTATION(scoped_lockable)
// On data: read and written only with the lock held.
#define GUARDED_BY(x) TOVIAD_THREAD_ANNOTATION(guarded_by(x))
// On a lock: taken only after the locks named, never before them (a thread
// that holds it takes none of them).
#define ACQUIRED_AFTER(...) TOVIAD_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// On a lock: taken only before the locks named (for a member lock, whose
// place the locks it precedes cannot name).
#define ACQUIRED_BEFORE(...) TOVIAD_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// On a function: called with the locks held.
#define REQUIRES(...) TOVIAD_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: called without the locks held (it takes them, or it calls
// code that may).
#define EXCLUDES(...) TOVIAD_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TOVIAD_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TOVIAD_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace toviad {
namespace util {

// A std::mutex that is never destroyed: Java timer threads may still run
// library code, and take its locks, while the process exits after static
// destructors ran (a pthread mutex owns no resource, so a lock inside an
// object that goes costs nothing either). Constant-initialised, so a lock
// with static storage is usable before any constructor has run.
class CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() : mutex_() {}
  ~Mutex() {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

  // With the lock held: releases it while waiting until pred() holds or
  // timeout has passed, holds it again when it returns, and answers pred().
  template <typename Duration, typename Pred>
  bool wait_for(std::condition_variable& cv, const Duration& timeout, Pred pred)
      TOVIAD_THREAD_ANNOTATION(requires_capability(this)) {
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    const bool met = cv.wait_for(lock, timeout, pred);
    lock.release();
    return met;
  }

 private:
  friend class MutexLock;
  union {
    std::mutex mutex_;
  };
};

// Holds a Mutex from construction to destruction (std::lock_guard), and
// waits on a condition variable with it (std::unique_lock's wait).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the lock while waiting until pred() holds, and holds it again
  // when it returns. pred runs with the lock held: a lambda that reads
  // guarded data says so with REQUIRES(the lock).
  template <typename Pred>
  void wait(std::condition_variable& cv, Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
    cv.wait(lock, pred);
    lock.release();
  }

 private:
  Mutex& mutex_;
};

// For the analysis only: states that a call made in its scope takes mutex
// inside, where the analysis cannot follow it (a call through a function
// pointer). The lock counts as held for the scope, so that its order
// against the locks really held there is checked (ACQUIRED_AFTER) and no
// function that excludes it is called there; nothing is locked.
class SCOPED_CAPABILITY CalleeTakes {
 public:
  explicit CalleeTakes(Mutex& mutex) ACQUIRE(mutex) { (void)mutex; }
  ~CalleeTakes() RELEASE() {}
  CalleeTakes(const CalleeTakes&) = delete;
  CalleeTakes& operator=(const CalleeTakes&) = delete;
};

}  // namespace util
}  // namespace toviad

#endif
