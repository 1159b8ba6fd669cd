/*
 * Gives the client's polling code a timer service in which a thread per timer calls the callback,
 * sleeps and repeats until the timer's stop flag is set. The service functions share one list
 * under one lock. Removing a timer only sets its flag; the thread stays in the list until
 * drop_native_timers joins it, so each use_native_timers needs a later drop, as the fixture
 * arranges.
 */
#include "native_timers.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ad_http.h"
#include "ad_timer.h"
#include "http/http_client.h"
#include "http/http_pool.h"
#include "http/http_transfer.h"
#include "recorder.h"

namespace toviad_test {
namespace {

struct NativeTimer {
  int32_t id = 0;
  AdTimerCallback callback = nullptr;
  void* user_data = nullptr;
  int ms = 0;
  // Atomic because the timer's thread reads it without taking g_lock.
  std::atomic<bool> stop{false};
  std::thread thread;
};

std::mutex g_lock;
std::vector<std::unique_ptr<NativeTimer>> g_timers;  // under g_lock
int32_t g_next_id = 1;
thread_local int32_t t_running = 0;  // id of the timer this thread runs

void run(NativeTimer* t) {
  t_running = t->id;
  while (!t->stop.load()) {
    t->callback(t->id, t->user_data);
    std::this_thread::sleep_for(std::chrono::milliseconds(t->ms > 0 ? t->ms : 1));
  }
}

int32_t create(int32_t ms, AdTimerCallback callback, void* user_data) {
  std::lock_guard<std::mutex> g(g_lock);
  auto t = std::make_unique<NativeTimer>();
  t->id = g_next_id++;
  t->callback = callback;
  t->user_data = user_data;
  t->ms = ms;
  NativeTimer* raw = t.get();
  // The thread starts while g_lock is held, so a first callback that asks live() waits until the
  // timer is in the list.
  raw->thread = std::thread(run, raw);
  g_timers.push_back(std::move(t));
  return raw->id;
}

void remove(int32_t id) {
  std::unique_ptr<NativeTimer> gone;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& t : g_timers) {
      if (t->id == id) t->stop.store(true);
    }
  }
  (void)gone;
}

bool live(int32_t id, AdTimerCallback callback) {
  std::lock_guard<std::mutex> g(g_lock);
  for (auto& t : g_timers) {
    if (t->id == id && t->callback == callback && !t->stop.load()) return true;
  }
  return false;
}

const toviad::http::PollTimerService kNativeTimers = {create, remove, live};

}  // namespace

void use_native_timers() {
  if (ad_get_global_mem() == nullptr) ad_set_global_mem(ad_global_mem_create());
  toviad::http::set_poll_timer_service(&kNativeTimers);
}

void drop_native_timers() {
  ToviAd_HttpUnInit();
  std::vector<std::unique_ptr<NativeTimer>> all;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // The list is taken under the lock but joined outside it: a callback still running may need
    // g_lock in create, remove or live, and the join would then never return.
    all.swap(g_timers);
  }
  for (auto& t : all) {
    t->stop.store(true);
    if (t->thread.joinable()) t->thread.join();
  }
  toviad::http::set_poll_timer_service(nullptr);
  ad_global_mem_destroy();
}

int native_timer_count() {
  std::lock_guard<std::mutex> g(g_lock);
  int n = 0;
  for (auto& t : g_timers) n += t->stop.load() ? 0 : 1;
  return n;
}

void NativeClientTest::SetUp() {
  use_native_timers();
  toviad::http::set_request_time_limit_ms(AD_HTTP_TIMEOUT_MS);
  recorder().clear();
}

void NativeClientTest::TearDown() {
  drop_native_timers();
  toviad::http::set_request_time_limit_ms(AD_HTTP_TIMEOUT_MS);
  toviad::http::set_keep_alive_ms(-1);
}

}  // namespace toviad_test
