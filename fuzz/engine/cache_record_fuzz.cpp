// The cache record read from any file content: every text read back stays
// within its field (no NUL needed in the file), and writing the read record
// again gives the same bytes as the input with each text cut at its first
// NUL (the stored form is canonical).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ad_record.h"
#include "ad_util.h"
#include "engine/ad_fields.h"
#include "engine/ad_record_codec.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

using toviad::engine::AdField;
using toviad::engine::FieldKind;
using toviad::engine::kAdFields;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char* file = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(file, data, size);
  AdCacheData stored;
  toviad::engine::record_from_bytes(file, size, &stored);
  AdXmlData* ad = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  AD_file_copy_xml_data(&stored, ad);
  // The copy for the view leaves filePath out: it comes from the stored field.
  const size_t path_len = toviad::engine::stored_text_len(&stored, toviad::engine::kFilePathField);
  ad->filePath = path_len == 0 ? nullptr
                               : toviad::engine::copy_text(
                                     toviad::engine::stored_text(&stored, toviad::engine::kFilePathField),
                                     path_len);

  AdCacheData again;
  std::memset(&again, 0, sizeof(again));
  AD_xml_copy_file_data(ad, &again);
  const auto* in = reinterpret_cast<const unsigned char*>(&stored);
  const auto* out = reinterpret_cast<const unsigned char*>(&again);
  for (int i = 0; i < toviad::engine::kAdFieldCount; ++i) {
    const AdField& f = kAdFields[i];
    if (i == toviad::engine::kFilePathField) {
      const size_t n = toviad::engine::stored_text_len(&stored, i);
      CHECK(ad->filePath == nullptr ? n == 0 : std::strlen(ad->filePath) == n);
      continue;
    }
    if (f.kind == FieldKind::Int) {
      CHECK(std::memcmp(in + f.cache_offset, out + f.cache_offset, 4) == 0);
      continue;
    }
    const char* text = toviad::engine::text_field(ad, f);
    const size_t n = toviad::engine::stored_text_len(&stored, i);
    CHECK(text == nullptr ? n == 0 : std::strlen(text) == n);
    // A full field without NUL is cut by one byte when written again.
    const size_t kept = n < f.cache_size ? n : f.cache_size - 1u;
    CHECK(std::memcmp(in + f.cache_offset, out + f.cache_offset, kept) == 0);
    for (size_t k = kept; k < f.cache_size; ++k) CHECK(out[f.cache_offset + k] == 0);
  }
  AD_xml_free_data(ad);
  std::free(file);
  return 0;
}
