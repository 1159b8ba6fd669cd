// The answer's fields by plain text search: the n-th value of a tag is the
// text between the end of its n-th opening tag "<tag>" and the first closing
// tag "</tag>" after it. Tags match byte for byte; nesting, attributes and
// entities mean nothing here. Searches take (pointer, length) and never read
// past the length.
#ifndef TOVIAD_ENGINE_TAG_SEARCH_H
#define TOVIAD_ENGINE_TAG_SEARCH_H

#include <stddef.h>
#include <stdint.h>

#include "ad_record.h"

namespace toviad {
namespace engine {

// The span of the n-th (from 1) value of tag within [text, text + len):
// true with *value and *value_len set, or false (no such value, n below 1,
// an empty or null tag).
bool find_tag_value(const char* text, size_t len, const char* tag, int n, const char** value,
                    size_t* value_len);

// A span read as an unsigned decimal prefix (no sign, no blanks; 0 when it
// does not start with a digit; wraps at 32 bits).
int32_t span_to_int(const char* value, size_t len);

// Fills a zeroed record field by field from the answer: texts as heap
// strings (null when missing), integers (-1 when missing). False only when
// memory ran out for a text that was present (the record then holds what
// was made; the caller frees it).
bool parse_answer(const char* text, size_t len, AdXmlData* record);

// True when the answer was cut off inside a tag: it ends inside markup (a
// "<" with no ">" after it), or an opening tag of a field of the record has
// no closing tag after it.
bool answer_is_cut(const char* text, size_t len);

}  // namespace engine
}  // namespace toviad

#endif
