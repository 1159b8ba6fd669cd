// The 27 fields of an ad, in one table: the answer's tag and occurrence,
// the place in the ad record, the place and size in the cache record, and
// the argument position in the view's setResponseData call. Parsing, the
// cache record and the UI notification all walk this table.
#ifndef TOVIAD_ENGINE_AD_FIELDS_H
#define TOVIAD_ENGINE_AD_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include "ad_record.h"

namespace toviad {
namespace engine {

enum class FieldKind : uint8_t { Text, Int };

struct AdField {
  const char* tag;          // element name in the answer
  uint8_t occurrence;       // 1st, 2nd or 3rd element of that name
  FieldKind kind;
  uint16_t record_offset;   // of the char* or int32_t in AdXmlData
  uint16_t cache_offset;    // in the 10168-byte cache record
  uint16_t cache_size;      // text: bytes of the field (text at most size-1)
  uint8_t ui_position;      // 1-based argument of setResponseData
};

constexpr int kAdFieldCount = 27;

#define TOVIAD_GROUP_OFF(i, member) \
  (offsetof(AdXmlData, group) + (i) * sizeof(AdTagGroup) + offsetof(AdTagGroup, member))

constexpr AdField kAdFields[kAdFieldCount] = {
    {"result", 1, FieldKind::Text, offsetof(AdXmlData, result), 0, 16, 1},
    {"name", 1, FieldKind::Text, offsetof(AdXmlData, name), 16, 128, 2},
    {"category", 1, FieldKind::Int, offsetof(AdXmlData, category), 144, 4, 3},
    {"type", 1, FieldKind::Int, TOVIAD_GROUP_OFF(0, type), 148, 4, 4},
    {"target", 1, FieldKind::Text, TOVIAD_GROUP_OFF(0, target), 152, 256, 5},
    {"content", 1, FieldKind::Text, TOVIAD_GROUP_OFF(0, content), 408, 512, 6},
    {"reportUrl", 1, FieldKind::Text, TOVIAD_GROUP_OFF(0, reportUrl), 920, 512, 7},
    {"type", 2, FieldKind::Int, TOVIAD_GROUP_OFF(1, type), 1432, 4, 8},
    {"target", 2, FieldKind::Text, TOVIAD_GROUP_OFF(1, target), 1436, 256, 9},
    {"content", 2, FieldKind::Text, TOVIAD_GROUP_OFF(1, content), 1692, 512, 10},
    {"reportUrl", 2, FieldKind::Text, TOVIAD_GROUP_OFF(1, reportUrl), 2204, 512, 11},
    {"type", 3, FieldKind::Int, TOVIAD_GROUP_OFF(2, type), 2716, 4, 12},
    {"target", 3, FieldKind::Text, TOVIAD_GROUP_OFF(2, target), 2720, 256, 13},
    {"content", 3, FieldKind::Text, TOVIAD_GROUP_OFF(2, content), 2976, 512, 14},
    {"reportUrl", 3, FieldKind::Text, TOVIAD_GROUP_OFF(2, reportUrl), 3488, 512, 15},
    {"text", 1, FieldKind::Text, offsetof(AdXmlData, text), 4000, 1024, 16},
    {"murl", 1, FieldKind::Text, offsetof(AdXmlData, murl), 5024, 1024, 17},
    {"height", 1, FieldKind::Int, offsetof(AdXmlData, height), 6048, 4, 19},
    {"width", 1, FieldKind::Int, offsetof(AdXmlData, width), 6052, 4, 18},
    {"loop", 1, FieldKind::Int, offsetof(AdXmlData, loop), 6056, 4, 21},
    {"duration", 1, FieldKind::Int, offsetof(AdXmlData, duration), 6060, 4, 22},
    {"interval", 1, FieldKind::Int, offsetof(AdXmlData, interval), 6064, 4, 23},
    {"req_amount", 1, FieldKind::Int, offsetof(AdXmlData, req_amount), 6068, 4, 24},
    {"filePath", 1, FieldKind::Text, offsetof(AdXmlData, filePath), 6072, 1024, 20},
    {"clickUrl", 1, FieldKind::Text, offsetof(AdXmlData, clickUrl), 7096, 1024, 25},
    {"exposureUrlS", 1, FieldKind::Text, offsetof(AdXmlData, exposureUrlS), 8120, 1024, 26},
    {"exposureUrlE", 1, FieldKind::Text, offsetof(AdXmlData, exposureUrlE), 9144, 1024, 27},
};

#undef TOVIAD_GROUP_OFF

// Rows with a role of their own: the category decides the kind of ad, and
// filePath is left alone by the two copies.
constexpr int kCategoryField = 2;
constexpr int kFilePathField = 23;

// The text pointer or the integer of a field in an ad record.
inline char*& text_field(AdXmlData* record, const AdField& f) {
  return *reinterpret_cast<char**>(reinterpret_cast<unsigned char*>(record) + f.record_offset);
}
inline char* text_field(const AdXmlData* record, const AdField& f) {
  return *reinterpret_cast<char* const*>(reinterpret_cast<const unsigned char*>(record) +
                                         f.record_offset);
}
inline int32_t& int_field(AdXmlData* record, const AdField& f) {
  return *reinterpret_cast<int32_t*>(reinterpret_cast<unsigned char*>(record) + f.record_offset);
}
inline int32_t int_field(const AdXmlData* record, const AdField& f) {
  return *reinterpret_cast<const int32_t*>(reinterpret_cast<const unsigned char*>(record) +
                                           f.record_offset);
}

}  // namespace engine
}  // namespace toviad

#endif
