/*
 * Replaces five engine entry points and keeps a record of what each call received, so that tests
 * can inspect the arguments after the native has returned. A wrapper consumes its heap strings
 * through take, describes the view through see_view and appends the finished record with add; the
 * three tracking events share event for this. A test calls reset, then expect_view when the view's
 * identity matters, triggers the native, and reads the records with calls.
 */
#include "engine_double.h"

#include <mutex>

#include "ad_engine.h"
#include "ad_registry.h"
#include "ad_util.h"
#include "host_bridge.h"

namespace engine_double {
namespace {

// Guards the two variables below. It is not recursive, so a function holding it must not call
// another one that locks.
std::mutex g_lock;
std::vector<Call> g_calls;
jobject g_expected_view = nullptr;

// Null becomes nullopt while an empty heap string stays an empty string, so a test can tell the
// two apart.
std::optional<std::string> take(char* heap) {
  if (heap == nullptr) return std::nullopt;
  std::string s(heap);
  ad_free(heap);
  return s;
}

// Notes the view; deletes it when it is the engine's to delete.
void see_view(Call& c, jobject view, bool owned) {
  c.view_null = view == nullptr;
  if (view == nullptr) return;
  JNIEnv* e = Adapter_Get_FirstEnv();
  c.view_type = e->GetObjectRefType(view);
  {
    std::lock_guard<std::mutex> g(g_lock);
    c.view_matches = g_expected_view != nullptr && e->IsSameObject(view, g_expected_view);
  }
  // Deleting comes last because GetObjectRefType and IsSameObject need a valid reference; the
  // record keeps their answers, not the reference.
  if (owned) e->DeleteGlobalRef(view);
}

void add(Call c) {
  std::lock_guard<std::mutex> g(g_lock);
  g_calls.push_back(std::move(c));
}

void event(Entry entry, char* url, char* second, char* reports, jobject view, bool owned) {
  Call c;
  c.entry = entry;
  c.text[1] = take(url);
  c.text[2] = take(second);
  c.text[3] = take(reports);
  see_view(c, view, owned);
  add(std::move(c));
}

}  // namespace

void reset() {
  std::lock_guard<std::mutex> g(g_lock);
  g_calls.clear();
  g_expected_view = nullptr;
}

void expect_view(jobject global_ref) {
  std::lock_guard<std::mutex> g(g_lock);
  g_expected_view = global_ref;
}

std::vector<Call> calls(Entry which) {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<Call> out;
  for (const Call& c : g_calls) {
    if (c.entry == which) out.push_back(c);
  }
  return out;
}

}  // namespace engine_double

using engine_double::Entry;

extern "C" {

int32_t __wrap_AD_HTTP_GET_AD_REQ(char* a1, char* a2, char* a3, char* a4, int32_t a5, int32_t a6,
                           char* a7, char* a8, char* a9, char* a10, char* a11, char* a12,
                           char* a13, int32_t a14, int32_t a15, int32_t a16, int32_t a17,
                           int32_t a18, char* a19, char* a20, jobject a21) {
  engine_double::Call c;
  c.entry = Entry::AdRequest;
  char* const texts[] = {a1, a2, a3, a4, a7, a8, a9, a10, a11, a12, a13, a19, a20};
  // Pairs with texts by index: texts[4] is a7 and text_pos[4] is 7, so that argument lands in
  // text[7].
  const int text_pos[] = {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 19, 20};
  for (int i = 0; i < 13; ++i) c.text[text_pos[i]] = engine_double::take(texts[i]);
  const int32_t numbers[] = {a5, a6, a14, a15, a16, a17, a18};
  const int number_pos[] = {5, 6, 14, 15, 16, 17, 18};
  for (int i = 0; i < 7; ++i) c.number[number_pos[i]] = numbers[i];
  engine_double::see_view(c, a21, true);
  engine_double::add(std::move(c));
  return 0;
}

void __wrap_AD_Display_start_event(char* exposureUrlS, char* reportUrls, jobject view) {
  engine_double::event(Entry::DisplayStart, exposureUrlS, nullptr, reportUrls, view, false);
}

void __wrap_AD_ClickUrl_event(char* clickUrl, char* reportUrls, jobject view) {
  engine_double::event(Entry::Click, clickUrl, nullptr, reportUrls, view, false);
}

void __wrap_AD_Display_end_event(char* exposureUrlE, char* second, char* reportUrls, jobject view) {
  engine_double::event(Entry::DisplayEnd, exposureUrlE, second, reportUrls, view, true);
}

int32_t __wrap_ad_logic_release_resource(jobject view) {
  engine_double::Call c;
  c.entry = Entry::Release;
  engine_double::see_view(c, view, false);
  engine_double::add(std::move(c));
  return 0;
}

}  // extern "C"
