// Tag search over the ad server's answer, and the answer's parse into an ad
// record.
#include "engine/tag_search.h"

#include <cstring>

#include "ad_engine.h"
#include "ad_util.h"
#include "engine/ad_fields.h"
#include "engine/ad_record_codec.h"

namespace toviad {
namespace engine {

namespace {

// First occurrence of needle (nlen >= 1) in [hay, hay + hlen), or null.
const char* find_bytes(const char* hay, size_t hlen, const char* needle, size_t nlen) {
  // Without this test the unsigned hlen - nlen below would wrap.
  if (nlen > hlen) return nullptr;
  // The last start at which the needle still fits: with hlen 10 and nlen 3 it is hay + 7, so
  // memcmp never reads past the span.
  const char* last = hay + (hlen - nlen);
  for (const char* p = hay; p <= last;) {
    const void* hit = std::memchr(p, needle[0], static_cast<size_t>(last - p) + 1);
    if (hit == nullptr) return nullptr;
    const char* at = static_cast<const char*>(hit);
    if (std::memcmp(at, needle, nlen) == 0) return at;
    // Moves on by one byte, not by nlen, so a match that overlaps a failed candidate is still
    // found.
    p = at + 1;
  }
  return nullptr;
}

// Finds "<" [prefix] tag ">" in [from, end) without building the tag text:
// the literal pieces are compared in place.
const char* find_tag(const char* from, const char* end, const char* tag, size_t tag_len,
                     bool closing) {
  const size_t total = tag_len + (closing ? 3 : 2);
  const char* p = from;
  while (static_cast<size_t>(end - p) >= total) {
    const char* at = find_bytes(p, static_cast<size_t>(end - p), "<", 1);
    // Once the whole tag fits at this "<", the reads below stay inside the span. If it does not
    // fit here, it cannot fit at a later "<" either.
    if (at == nullptr || static_cast<size_t>(end - at) < total) return nullptr;
    const char* name = at + 1;
    if (closing) {
      if (*name != '/') {
        p = at + 1;
        continue;
      }
      ++name;
    }
    // The check for ">" right after the name keeps a search for "a" from matching "<ab>".
    if (std::memcmp(name, tag, tag_len) == 0 && name[tag_len] == '>') return at;
    p = at + 1;
  }
  return nullptr;
}

}  // namespace

bool find_tag_value(const char* text, size_t len, const char* tag, int n, const char** value,
                    size_t* value_len) {
  if (text == nullptr || tag == nullptr || n < 1) return false;
  const size_t tag_len = std::strlen(tag);
  if (tag_len == 0) return false;
  const char* end = text + len;
  const char* pos = text;
  // Each round resumes just past the opening tag it found, without looking for a closing tag, so
  // nested openings count too: in "<a><a>x</a>" the second value is "x" and the first is "<a>x".
  for (int found = 0; found < n; ++found) {
    const char* open = find_tag(pos, end, tag, tag_len, false);
    if (open == nullptr) return false;
    pos = open + tag_len + 2;
  }
  // In "<a>1</a><a>2</a>" with n = 2, pos is offset 11 and the closing tag is found at 12, which
  // gives the one-byte value "2".
  const char* close = find_tag(pos, end, tag, tag_len, true);
  if (close == nullptr) return false;
  *value = pos;
  *value_len = static_cast<size_t>(close - pos);
  return true;
}

int32_t span_to_int(const char* value, size_t len) {
  // Unsigned, so that overflow wraps instead of being undefined: "4294967297" gives 1. "12px"
  // gives 12, and "-5" gives 0.
  uint32_t result = 0;
  for (size_t i = 0; i < len && value[i] >= '0' && value[i] <= '9'; ++i) {
    result = result * 10u + static_cast<uint32_t>(value[i] - '0');
  }
  return static_cast<int32_t>(result);
}

bool parse_answer(const char* text, size_t len, AdXmlData* record) {
  bool complete = true;
  for (const AdField& f : kAdFields) {
    const char* value = nullptr;
    size_t value_len = 0;
    const bool found = find_tag_value(text, len, f.tag, f.occurrence, &value, &value_len);
    if (f.kind == FieldKind::Int) {
      // A tag that is present but empty gives 0, which keeps it apart from a missing one.
      int_field(record, f) = found ? span_to_int(value, value_len) : -1;
    } else if (found) {
      char* copy = copy_text(value, value_len);
      // The loop goes on after a failed copy, so the remaining fields are still filled.
      if (copy == nullptr) complete = false;
      text_field(record, f) = copy;
    }
  }
  return complete;
}

bool answer_is_cut(const char* text, size_t len) {
  if (text == nullptr) return false;
  const char* end = text + len;
  // Scanning backwards, the first bracket met decides: plain text after a final ">" is accepted,
  // while an ending such as "</a><b" counts as cut.
  for (const char* p = end; p > text; --p) {
    if (p[-1] == '>') break;
    if (p[-1] == '<') return true;
  }
  for (const AdField& f : kAdFields) {
    const size_t tag_len = std::strlen(f.tag);
    const char* pos = text;
    // Every opening tag of the field needs its closing tag after it.
    for (const char* open = find_tag(pos, end, f.tag, tag_len, false); open != nullptr;
         open = find_tag(pos, end, f.tag, tag_len, false)) {
      pos = open + tag_len + 2;
      const char* close = find_tag(pos, end, f.tag, tag_len, true);
      if (close == nullptr) return true;
      // Resumes after the closing tag, so a second opening inside the pair is not checked by
      // itself: "<a><a></a>" passes.
      pos = close + tag_len + 3;
    }
  }
  return false;
}

}  // namespace engine
}  // namespace toviad

namespace {

char* make_tag(const char* tag, bool closing) {
  if (tag == nullptr) return nullptr;
  const size_t len = std::strlen(tag);
  const size_t extra = closing ? 3 : 2;
  // The extra byte is for the terminator, which is never written below, so the result relies on
  // the buffer coming back zeroed. A closing tag for "ab" takes 2 + 3 + 1 = 6 bytes.
  char* out = static_cast<char*>(ad_calloc(static_cast<int>(len + extra + 1)));
  if (out == nullptr) return nullptr;
  size_t at = 0;
  out[at++] = '<';
  if (closing) out[at++] = '/';
  std::memcpy(out + at, tag, len);
  out[at + len] = '>';
  return out;
}

}  // namespace

extern "C" {

char* ad_xml_open_tag(const char* tag) { return make_tag(tag, false); }

char* ad_xml_close_tag(const char* tag) { return make_tag(tag, true); }

// The length argument is ignored and strlen sets the bound, so text must be null-terminated. The
// result is a separate copy, not a pointer into text.
char* Ad_get_xml_Node(const char* text, int32_t /*length*/, const char* tag, int32_t n) {
  if (text == nullptr) return nullptr;
  const char* value = nullptr;
  size_t value_len = 0;
  if (!toviad::engine::find_tag_value(text, std::strlen(text), tag, n, &value, &value_len)) {
    return nullptr;
  }
  return toviad::engine::copy_text(value, value_len);
}

int32_t Ad_get_xml_Value(const char* text, int32_t /*length*/, const char* tag, int32_t n) {
  if (text == nullptr) return -1;
  const char* value = nullptr;
  size_t value_len = 0;
  if (!toviad::engine::find_tag_value(text, std::strlen(text), tag, n, &value, &value_len)) {
    return -1;
  }
  return toviad::engine::span_to_int(value, value_len);
}

}  // extern "C"
