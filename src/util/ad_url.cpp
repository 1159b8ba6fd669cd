// URL formatting: trim, server-prefix rewrite, entity decoding and
// percent-encoding. ad_format_url works in buffers inside the work area of
// the global memory block, shared by every caller, so its calls are
// serialised by a lock.
#include "ad_url.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "ad_settings.h"
#include "ad_util.h"
#include "util/global_block.h"
#include "util/lock_table.h"
#include "util/percent_encode.h"

namespace {

constexpr int kSourceSize = AD_FORMAT_URL_MAX_SOURCE + 1;  // the text and its NUL
constexpr int kOutputSize = 3 * kSourceSize + 1;           // every byte encoded

// The layout of ad_format_url's buffers at the start of the work area.
struct UrlWorkArea {
  char source[kSourceSize];
  char output[kOutputSize];
};
static_assert(sizeof(UrlWorkArea) <= sizeof(AdGlobalMem::process_mem),
              "the URL buffers fit in the work area of the global block");


// The buffers used while no global block exists (before the library is
// loaded or after it is stopped), so that formatting does not depend on the
// block's lifetime. Guarded by the same lock.
UrlWorkArea g_own_work_area GUARDED_BY(toviad::locks::work_area);

struct PrefixRule {
  const char* from;
  const char* to;
};
constexpr PrefixRule kPrefixRules[] = {AD_SETTING_PREFIX_RULES};
constexpr size_t kPrefixLen = AD_SETTING_PREFIX_LEN;

constexpr bool rules_have_prefix_length() {
  for (const PrefixRule& r : kPrefixRules) {
    if (std::char_traits<char>::length(r.from) != kPrefixLen ||
        std::char_traits<char>::length(r.to) != kPrefixLen)
      return false;
  }
  return true;
}
static_assert(rules_have_prefix_length(), "every prefix rule has two prefixes of the prefix length");

// Length of text, counting no further than limit.
size_t bounded_length(const char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

// A refused call leaves the empty text in dst. dst is written only once the
// source has been read, so that dst may be the source's own buffer.
int refuse(char* dst) {
  if (dst != nullptr) dst[0] = '\0';
  return 0;
}

}  // namespace

extern "C" {

void ad_trans_url(char* text) {
  if (text == nullptr) return;
  for (const PrefixRule& rule : kPrefixRules) {
    // Only a text longer than the prefix is rewritten.
    if (bounded_length(text, kPrefixLen + 1) <= kPrefixLen) return;
    if (std::memcmp(text, rule.from, kPrefixLen) == 0) std::memcpy(text, rule.to, kPrefixLen);
  }
}

void ad_format_html_url(char* text) {
  if (text == nullptr) return;
  const char* r = text;
  char* w = text;
  while (*r != '\0') {
    if (*r == '&') {
      // strncmp stops at the text's NUL, so a cut entity is never over-read.
      if (std::strncmp(r, "&amp;", 5) == 0) {
        *w++ = '&';
        r += 5;
        continue;
      }
      if (std::strncmp(r, "&lt;", 4) == 0) {
        *w++ = '<';
        r += 4;
        continue;
      }
      if (std::strncmp(r, "&gt;", 4) == 0) {
        *w++ = '>';
        r += 4;
        continue;
      }
    }
    *w++ = *r++;
  }
  *w = '\0';
}

int ad_format_url(const char* src, char* dst) {
  if (dst == nullptr || src == nullptr) return refuse(dst);

  const char* span = src;
  const size_t full = bounded_length(src, static_cast<size_t>(1) << 30);
  if (src[full] != '\0') return refuse(dst);  // far beyond any URL this takes
  int len = static_cast<int>(full);
  ad_string_trim_left_right(&span, &len);
  if (len > AD_FORMAT_URL_MAX_SOURCE) {
    ad_log_easy("ad_format_url: source of %d bytes refused", len);
    return refuse(dst);
  }

  toviad::util::MutexLock lock(toviad::locks::work_area);
  void* block_area = ad_process_get_global_mem();
  UrlWorkArea* work = block_area != nullptr ? static_cast<UrlWorkArea*>(block_area) : &g_own_work_area;
  std::memcpy(work->source, span, static_cast<size_t>(len));
  work->source[len] = '\0';
  ad_trans_url(work->source);
  ad_format_html_url(work->source);
  const size_t out_len =
      toviad::util::percent_encode(work->source, toviad::util::kWholeUrlKeeps, work->output);
  ad_assert(out_len < AD_FORMAT_URL_DST_SIZE, "url is too long!");
  if (out_len >= AD_FORMAT_URL_DST_SIZE) {
    ad_log_easy("ad_format_url: result of %d bytes refused", static_cast<int>(out_len));
    return refuse(dst);
  }
  std::memcpy(dst, work->output, out_len + 1);
  return 1;
}

}  // extern "C"
