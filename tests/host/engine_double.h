// Recording doubles of the ad engine's entry points that the host bridge
// calls (AD_HTTP_GET_AD_REQ, the three tracking events and
// ad_logic_release_resource), for the host test programs that link
// engine_double.cpp: the doubles are named __wrap_<entry> and the program
// replaces the library's entries with them (toviad_replace_functions). Each double records what it was handed and then frees it as
// the engine would: heap strings with ad_free, the view's global reference
// (ad request, display end) with DeleteGlobalRef.
#ifndef TOVIAD_TESTS_HOST_ENGINE_DOUBLE_H
#define TOVIAD_TESTS_HOST_ENGINE_DOUBLE_H

#include <jni.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace engine_double {

enum class Entry { AdRequest, DisplayStart, Click, DisplayEnd, Release };

struct Call {
  Entry entry = Entry::AdRequest;
  // Ad request: the text arguments at their positions (1..21); events: 1 the
  // URL, 2 the second text (display end), 3 the report URLs. nullopt: null.
  std::optional<std::string> text[22];
  // Ad request: the int arguments at their positions.
  int32_t number[22] = {};
  bool view_null = true;
  jobjectRefType view_type = JNIInvalidRefType;
  // The view is the same object as the one given to expect_view.
  bool view_matches = false;
};

// Forgets every call and the expected view.
void reset();
// The object the doubles compare views with (a global reference that stays
// the caller's), or null.
void expect_view(jobject global_ref);
// The calls of one entry point, in order.
std::vector<Call> calls(Entry which);

}  // namespace engine_double

#endif
