// The ad record and its stored form: freeing a record and the two copies
// between the forms, all driven by the field table.
#include "engine/ad_record_codec.h"

#include <cstring>

#include "ad_util.h"
#include "engine/ad_fields.h"

using toviad::engine::AdField;
using toviad::engine::FieldKind;
using toviad::engine::kAdFields;
using toviad::engine::kFilePathField;

// Converts between the ad record, whose texts are separately allocated strings, and the fixed-size
// cache record. Both copies and the freeing walk kAdFields, so a field's offset, size and kind
// come from its table row, and the static_asserts tie that table to the struct layout. filePath is
// left out of both copies and is the caller's to fill in.
static_assert(sizeof(AdCacheTagGroup) == 1284, "stored group layout");
static_assert(sizeof(AdCacheData) == AD_CACHE_RECORD_SIZE, "stored record layout");
// The offsets follow from the sizes: three groups of 1284 bytes starting at 148 end at 4000, where
// text begins.
static_assert(offsetof(AdCacheData, category) == 144 && offsetof(AdCacheData, group) == 148 &&
                  offsetof(AdCacheData, text) == 4000 && offsetof(AdCacheData, height) == 6048 &&
                  offsetof(AdCacheData, filePath) == 6072 &&
                  offsetof(AdCacheData, exposureUrlE) == 9144,
              "stored field offsets");

namespace toviad {
namespace engine {

namespace {

unsigned char* cache_bytes(AdCacheData* cache, const AdField& f) {
  return reinterpret_cast<unsigned char*>(cache) + f.cache_offset;
}
const unsigned char* cache_bytes(const AdCacheData* cache, const AdField& f) {
  return reinterpret_cast<const unsigned char*>(cache) + f.cache_offset;
}

// Compile-time check that the table tiles the record without gaps.
constexpr bool table_tiles_record() {
  int at = 0;
  for (const AdField& f : kAdFields) {
    if (f.cache_offset != at) return false;
    if (f.kind == FieldKind::Int && f.cache_size != 4) return false;
    at += f.cache_size;
  }
  return at == AD_CACHE_RECORD_SIZE;
}
static_assert(table_tiles_record(), "the field table covers the cache record exactly");

}  // namespace

// Returns null when memory runs out. The zeroed memory matters: fields not yet filled read as
// null, so a half-filled record can be tested and freed.
AdXmlData* new_record() {
  return static_cast<AdXmlData*>(ad_calloc(static_cast<int>(sizeof(AdXmlData))));
}

// Clears the whole field first, so no bytes of a longer earlier text remain and the copy ends in a
// zero. In the 16-byte result field a text of 20 bytes keeps its first 15.
void store_text(AdCacheData* cache, int field, const char* text) {
  const AdField& f = kAdFields[field];
  unsigned char* out = cache_bytes(cache, f);
  std::memset(out, 0, f.cache_size);
  if (text == nullptr) return;
  size_t len = strnlen(text, f.cache_size - 1u);
  std::memcpy(out, text, len);
}

// Bounded by the field size, because bytes loaded from outside may lack a terminator; such a field
// counts as full.
size_t stored_text_len(const AdCacheData* cache, int field) {
  const AdField& f = kAdFields[field];
  return strnlen(reinterpret_cast<const char*>(cache_bytes(cache, f)), f.cache_size);
}

// Not necessarily terminated, so use it together with stored_text_len.
const char* stored_text(const AdCacheData* cache, int field) {
  return reinterpret_cast<const char*>(cache_bytes(cache, kAdFields[field]));
}

int32_t stored_int(const AdCacheData* cache, int field) {
  return static_cast<int32_t>(ad_make_dword_le(cache_bytes(cache, kAdFields[field])));
}

// Accepts input of any length: a short one leaves the remaining fields zero, a long one is cut.
// The two buffers must not overlap, as out is cleared before bytes is read.
void record_from_bytes(const void* bytes, size_t len, AdCacheData* out) {
  std::memset(out, 0, sizeof(*out));
  if (bytes == nullptr) return;
  if (len > sizeof(*out)) len = sizeof(*out);
  std::memcpy(out, bytes, len);
}

}  // namespace engine
}  // namespace toviad

extern "C" {

// Frees filePath as well, so a replacement put there must be memory that ad_free can release.
void AD_xml_free_data(AdXmlData* record) {
  if (record == nullptr) return;
  for (const AdField& f : kAdFields) {
    if (f.kind == FieldKind::Text) ad_free(toviad::engine::text_field(record, f));
  }
  ad_free(record);
}

void AD_xml_copy_file_data(const AdXmlData* record, AdCacheData* cache) {
  if (record == nullptr || cache == nullptr) return;
  for (int i = 0; i < toviad::engine::kAdFieldCount; ++i) {
    // The cache record's filePath keeps whatever it held before the call.
    if (i == kFilePathField) continue;
    const AdField& f = kAdFields[i];
    if (f.kind == FieldKind::Text) {
      toviad::engine::store_text(cache, i, toviad::engine::text_field(record, f));
    } else {
      ad_make_dword_le_buf(static_cast<uint32_t>(toviad::engine::int_field(record, f)),
                           toviad::engine::cache_bytes(cache, f));
    }
  }
}

// Text pointers are overwritten without being freed, so the record should arrive with null texts,
// as from new_record. An empty stored text leaves its pointer untouched, while integers are copied
// even when zero.
void AD_file_copy_xml_data(const AdCacheData* cache, AdXmlData* record) {
  if (record == nullptr || cache == nullptr) return;
  for (int i = 0; i < toviad::engine::kAdFieldCount; ++i) {
    if (i == kFilePathField) continue;
    const AdField& f = kAdFields[i];
    if (f.kind == FieldKind::Text) {
      size_t len = toviad::engine::stored_text_len(cache, i);
      if (len == 0) continue;
      // Exhausted memory leaves the field null; the copy goes on.
      toviad::engine::text_field(record, f) =
          toviad::engine::copy_text(toviad::engine::stored_text(cache, i), len);
    } else {
      toviad::engine::int_field(record, f) = toviad::engine::stored_int(cache, i);
    }
  }
}

}  // extern "C"
