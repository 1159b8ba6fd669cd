// Internal helpers of the ad record and the cache record.
#ifndef TOVIAD_ENGINE_AD_RECORD_CODEC_H
#define TOVIAD_ENGINE_AD_RECORD_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "ad_record.h"
#include "util/text_copy.h"

namespace toviad {
namespace engine {

// A zeroed ad record (ad_calloc), or null.
AdXmlData* new_record();
// The heap copy of a text that the record's fields hold (util/text_copy.h).
using util::copy_text;

// Writes text into the stored field (index into the field table): at most
// size-1 bytes, the rest NUL.
void store_text(AdCacheData* cache, int field, const char* text);
// The stored text of a field and its length up to its first NUL or the
// field's end (a field need not hold a NUL).
const char* stored_text(const AdCacheData* cache, int field);
size_t stored_text_len(const AdCacheData* cache, int field);
int32_t stored_int(const AdCacheData* cache, int field);

// A cache record from up to len bytes of a file: a short input leaves the
// tail zero, a long one is cut at the record's size.
void record_from_bytes(const void* bytes, size_t len, AdCacheData* out);

}  // namespace engine
}  // namespace toviad

#endif
