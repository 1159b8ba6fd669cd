// Every lock of the library, in the order in which they may be taken: a
// thread that holds one takes only locks further down, never one above it.
// Those named locks:: are toviad::util::Mutex objects declared here, with
// their data marked GUARDED_BY and their order ACQUIRED_AFTER, so that
// clang -Wthread-safety -Wthread-safety-beta checks them (tests/
// thread_safety); ReportQueue::lock_ is a util::Mutex member whose data is
// checked the same way. The locks of src/http are checked too: locks 8 to
// 11 are named locks::; SessionCache::lock (12) and RootStore::lock (13)
// are util::Mutex members whose data is checked (leaves, with no order
// declared), and the slot table itself is not marked guarded (a slot's
// owner works on it outside the lock). The disk worker's Worker::run_lock (2)
// and Worker::lock (7) are util::Mutex members, the queue and timer id
// GUARDED_BY lock, lock ACQUIRED_AFTER run_lock. RootTexts::lock (14) is a
// util::Mutex member whose data is checked (a leaf, with no order declared).
// RequestCtx::deliver_lock (3) is a util::Mutex member, one per request: the
// functions that deliver REQUIRE it, those that take it EXCLUDE it, it is
// ACQUIRED_BEFORE locks 4 and 5, and the cache-timer wait it logs is
// GUARDED_BY it. Lock 8 is held while the poll timer is made (Java
// CreateTimer, through timer_start): CALLS_JAVA_HALF allows that, as the
// Java half's services call no native back. The HTTP client reaches the
// timer service through function pointers, which the analysis cannot
// follow; it states the locks the service takes at each call
// (util::CalleeTakes), so that 8 before 15 before 17 is checked where lock 8
// is taken, and no lock of the client is held while a timer is deleted.
// The disk worker states them the same way where it makes its timer under
// lock 7 (declared ACQUIRED_BEFORE 15 and 17).
//
//  #  lock                        file                          guards; held while calling into Java?
//  1  (none)                      src/http/http_client.cpp      the HTTP client holds none of its locks
//                                                               while it calls a completion callback
//  2  Worker::run_lock            src/engine/disk_worker.cpp    one disk job at a time; yes: a job may
//                                                               deliver (the view's DisplayStart)
//  3  RequestCtx::deliver_lock    src/engine/request_ctx.h      one request's delivery (one lock per
//                                                               request); yes: the view's DisplayStart
//  4  locks::cache_store          src/engine/cache_store.cpp    the running downloads, the spared media
//                                                               files, the last unique n; no
//  5  locks::registries           src/engine/registries.cpp     the three registries; no
//                                                               (JNI reference work only)
//  6  ReportQueue::lock_          src/engine/tracking.h         the tracking reports waiting; no
//  7  Worker::lock                src/engine/disk_worker.cpp    the disk worker's queue and timer id;
//                                                               yes: it makes the worker's timer
//                                                               (ad_create_timer, Java CreateTimer)
//  8  locks::http_poll            src/http/http_client.cpp      the poll timer's state; yes: it makes the
//                                                               poll timer (ad_create_timer, Java
//                                                               CreateTimer)
//  9  locks::http_slots           src/http/http_client.cpp      the slot table; no
// 10  locks::http_pool            src/http/http_pool.cpp        the idle connections; no
// 11  locks::http_lookup          src/http/http_resolver.cpp    the name lookups and their thread; no
// 12  SessionCache::lock          src/http/http_tls.cpp         the TLS sessions kept for resumption; no
// 13  RootStore::lock             src/http/http_tls_roots.cpp   the trusted roots and their loading; no
// 14  RootTexts::lock             src/platform/cache_root.cpp   the cache roots' kept texts; no
// 15  locks::timer_start          src/timer/ad_timer.cpp        one creation at a time; yes: Java
//                                                               CreateTimer and the Ad_Timer task
// 16  locks::timer_delete         src/timer/ad_timer.cpp        one deletion's table step at a time; no
// 17  locks::timer_table          src/timer/ad_timer.cpp        the timer table and its bookkeeping; no,
//                                                               nor across a timer callback
// 18  locks::work_area            src/util/global_block.cpp     URL formatting in the global block's work
//                                                               area, and the block's release; no
// 19  locks::request_fields       src/host/jni_intake.cpp       the request-data class's field ids; no
//                                                               (JNI lookups only)
// 20  locks::attached_threads     src/jni/jni_env.cpp           the key that detaches the threads the
//                                                               library attached; no
//
// Locks 4 to 6, 10 and 14 are held only around their own data and take no
// other lock while held.
//
// A Java method may call natives back, on its own thread or on threads it
// waits for, and those natives take locks. So a call into Java happens only
// without the locks such a native may take: a function marked
// CALLS_JAVA_HALF (the Java half's own services: Ad_Utils, Ad_FileSys,
// java.util.Timer, String, which call no native back) is called with none
// of locks 4 to 6 and 9 to 20 held; one marked CALLS_VIEW (the view's
// methods, which are the app's code and may call any native) with none of
// locks 4 to 20. Of the others, a view's callback must not call
// ad_logic_uninit (it waits for the request slots that other threads are
// working on, and for the disk worker's run lock).
#ifndef TOVIAD_UTIL_LOCK_TABLE_H
#define TOVIAD_UTIL_LOCK_TABLE_H

#include "util/mutex.h"

namespace toviad {
namespace locks {

extern util::Mutex cache_store;
extern util::Mutex registries;
// src/http: the poll timer's state, the slot table, the idle connections,
// the name lookups.
extern util::Mutex http_poll ACQUIRED_AFTER(cache_store, registries);
extern util::Mutex http_slots ACQUIRED_AFTER(http_poll);
extern util::Mutex http_pool ACQUIRED_AFTER(http_slots);
extern util::Mutex http_lookup ACQUIRED_AFTER(http_pool);
extern util::Mutex timer_start ACQUIRED_AFTER(cache_store, registries, http_poll);
extern util::Mutex timer_delete;
extern util::Mutex timer_table ACQUIRED_AFTER(timer_start, timer_delete);
extern util::Mutex work_area ACQUIRED_AFTER(timer_table);
extern util::Mutex request_fields ACQUIRED_AFTER(work_area);
extern util::Mutex attached_threads ACQUIRED_AFTER(request_fields);

}  // namespace locks
}  // namespace toviad

#define CALLS_JAVA_HALF                                                                    \
  EXCLUDES(::toviad::locks::cache_store, ::toviad::locks::registries,                      \
           ::toviad::locks::http_slots, ::toviad::locks::http_pool,                        \
           ::toviad::locks::http_lookup, ::toviad::locks::timer_delete,                    \
           ::toviad::locks::timer_table,                                                   \
           ::toviad::locks::work_area, ::toviad::locks::request_fields,                    \
           ::toviad::locks::attached_threads)
#define CALLS_VIEW                                                                         \
  EXCLUDES(::toviad::locks::cache_store, ::toviad::locks::registries,                      \
           ::toviad::locks::http_poll, ::toviad::locks::http_slots,                        \
           ::toviad::locks::http_pool, ::toviad::locks::http_lookup,                       \
           ::toviad::locks::timer_start, ::toviad::locks::timer_delete,                    \
           ::toviad::locks::timer_table, ::toviad::locks::work_area,                       \
           ::toviad::locks::request_fields, ::toviad::locks::attached_threads)

#endif
