// The cache record: byte layout against a fixture written from the stored
// format's offset table (independent of the library's field table), the
// two copies, and records read from arbitrary bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ad_record.h"
#include "ad_util.h"
#include "engine/ad_record_codec.h"
#include "engine_test_support.h"

namespace {

using engine_test::heap;

// The last field starts at byte 9144 and is 1024 long, so a record ends at 9144 + 1024 = 10168.
constexpr size_t kSize = 10168;

// Writes no terminating NUL: the text ends properly only because the buffer starts out as zeros.
// The caller must keep off plus the length inside the buffer, as nothing checks it here.
void put_text(std::vector<unsigned char>& rec, size_t off, const std::string& text) {
  std::memcpy(rec.data() + off, text.data(), text.size());
}

// Stores the lowest byte first whatever the host's byte order, so 320 (0x140) becomes 40 01 00 00.
// Going through uint32_t keeps the shifts free of sign questions, and -1 becomes four FF bytes.
void put_int(std::vector<unsigned char>& rec, size_t off, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) rec[off + i] = static_cast<unsigned char>(u >> (8 * i));
}

// The values here and in sample_fixture must change together. The caller owns the record and frees
// it with AD_xml_free_data, which is why its texts are heap copies and not literals.
AdXmlData* sample_record() {
  auto* r = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  r->result = heap("true");
  r->name = heap("sample ad");
  r->category = 3;
  for (int g = 0; g < 3; ++g) {
    r->group[g].type = g + 1;
    r->group[g].target = heap(("target" + std::to_string(g)).c_str());
    r->group[g].content = heap(("content" + std::to_string(g)).c_str());
    r->group[g].reportUrl = heap(("http://r/" + std::to_string(g)).c_str());
  }
  r->text = heap("text");
  r->murl = heap("http://murl");
  r->height = 50;
  r->width = 320;
  r->loop = -1;
  r->duration = 15;
  r->interval = 0;
  r->req_amount = 7;
  // Set on purpose although the fixture has no such text: the stored copy must leave this field
  // out.
  r->filePath = heap("http://media/clip.mp3");
  r->clickUrl = heap("http://click");
  r->exposureUrlS = heap("http://start");
  r->exposureUrlE = heap("http://end");
  return r;
}

// The stored form of sample_record, byte by byte, filePath left empty.
std::vector<unsigned char> sample_fixture() {
  std::vector<unsigned char> rec(kSize, 0);
  put_text(rec, 0, "true");
  put_text(rec, 16, "sample ad");
  put_int(rec, 144, 3);
  for (int g = 0; g < 3; ++g) {
    // A group takes 1284 bytes: type 4, target 256, content 512, reportUrl 512. Group 2 thus
    // starts at 148 + 2568 = 2716, and the third ends at 4000, where text begins.
    const size_t base = 148 + 1284 * g;
    put_int(rec, base, g + 1);
    put_text(rec, base + 4, "target" + std::to_string(g));
    put_text(rec, base + 260, "content" + std::to_string(g));
    put_text(rec, base + 772, "http://r/" + std::to_string(g));
  }
  put_text(rec, 4000, "text");
  put_text(rec, 5024, "http://murl");
  put_int(rec, 6048, 50);
  put_int(rec, 6052, 320);
  put_int(rec, 6056, -1);
  put_int(rec, 6060, 15);
  put_int(rec, 6064, 0);
  put_int(rec, 6068, 7);
  // The integers end at 6072, so the 1024 bytes up to here belong to filePath and stay zero.
  put_text(rec, 7096, "http://click");
  put_text(rec, 8120, "http://start");
  put_text(rec, 9144, "http://end");
  return rec;
}

TEST(CacheRecord, StoredBytesMatchTheFormat) {
  // Must come first and be fatal, because the loop below reads kSize bytes from the struct.
  ASSERT_EQ(sizeof(AdCacheData), kSize);
  AdXmlData* r = sample_record();
  AdCacheData stored;
  // Bytes the copy doesn't write, such as those of filePath, would otherwise hold stack garbage
  // and fail the comparison.
  std::memset(&stored, 0, sizeof(stored));
  AD_xml_copy_file_data(r, &stored);
  const std::vector<unsigned char> want = sample_fixture();
  const auto* got = reinterpret_cast<const unsigned char*>(&stored);
  for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
  // -1 is stored as FF FF FF FF.
  EXPECT_EQ(std::memcmp(got + 6056, "\xff\xff\xff\xff", 4), 0);
  AD_xml_free_data(r);
}

TEST(CacheRecord, RoundTripKeepsValuesAndLeavesFilePathAlone) {
  AdXmlData* r = sample_record();
  AdCacheData stored;
  std::memset(&stored, 0, sizeof(stored));
  AD_xml_copy_file_data(r, &stored);
  auto* back = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  // The stored filePath is empty, so a reader that copied this field too would lose the path set
  // here.
  back->filePath = heap("/kept/path");
  AD_file_copy_xml_data(&stored, back);
  EXPECT_STREQ(back->result, "true");
  EXPECT_STREQ(back->name, "sample ad");
  EXPECT_EQ(back->category, 3);
  EXPECT_STREQ(back->group[2].reportUrl, "http://r/2");
  EXPECT_EQ(back->group[1].type, 2);
  EXPECT_EQ(back->loop, -1);
  EXPECT_EQ(back->width, 320);
  EXPECT_EQ(back->height, 50);
  EXPECT_STREQ(back->exposureUrlE, "http://end");
  EXPECT_STREQ(back->filePath, "/kept/path");
  AD_xml_free_data(back);
  AD_xml_free_data(r);
}

TEST(CacheRecord, NullAndEmptyTextsReadBackAsNull) {
  // The zeroed record leaves result null while name is an empty string. Both are stored as a field
  // beginning with 0, so reading can't tell them apart and gives null for both.
  auto* r = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  r->name = heap("");
  r->category = 1;
  AdCacheData stored;
  std::memset(&stored, 0, sizeof(stored));
  AD_xml_copy_file_data(r, &stored);
  auto* back = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  AD_file_copy_xml_data(&stored, back);
  EXPECT_EQ(back->result, nullptr);
  EXPECT_EQ(back->name, nullptr);
  EXPECT_EQ(back->category, 1);
  AD_xml_free_data(back);
  AD_xml_free_data(r);
}

struct LongTextCase {
  const char* name;
  size_t field_offset;
  size_t field_size;
  // A pointer to member lets one loop set a different text field for each case.
  char* AdXmlData::*member;
};

TEST(CacheRecord, OverlongTextsAreCutToFieldSizeLessOne) {
  const LongTextCase cases[] = {
      {"result", 0, 16, &AdXmlData::result},
      {"name", 16, 128, &AdXmlData::name},
      {"text", 4000, 1024, &AdXmlData::text},
      {"exposureUrlE", 9144, 1024, &AdXmlData::exposureUrlE},
  };
  for (const LongTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto* r = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
    // Longer than the field by 50: result gets 66 characters for its 16 bytes, of which 15 are
    // kept and byte 15 is the NUL.
    const std::string big(c.field_size + 50, 'x');
    r->*c.member = heap(big.c_str());
    AdCacheData stored;
    std::memset(&stored, 0, sizeof(stored));
    AD_xml_copy_file_data(r, &stored);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&stored);
    for (size_t i = 0; i + 1 < c.field_size; ++i) ASSERT_EQ(bytes[c.field_offset + i], 'x');
    EXPECT_EQ(bytes[c.field_offset + c.field_size - 1], 0);
    // exposureUrlE ends exactly at kSize, so there is no following byte to look at.
    if (c.field_offset + c.field_size < kSize) {
      EXPECT_EQ(bytes[c.field_offset + c.field_size], 0) << "the next field is untouched";
    }
    AD_xml_free_data(r);
  }
}

// Records from files: short, long, and fields without any NUL.
TEST(CacheRecord, ReadFromArbitraryBytesStaysInBounds) {
  AdCacheData rec;
  const std::string all_a(kSize + 100, 'A');
  // The input is 100 bytes longer than a record; the surplus must be dropped and not written past
  // rec.
  toviad::engine::record_from_bytes(all_a.data(), all_a.size(), &rec);
  auto* ad = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  AD_file_copy_xml_data(&rec, ad);
  ASSERT_NE(ad->result, nullptr);
  // The writer keeps 15 characters here, but a foreign file may fill all 16. Reading it as a plain
  // C string would run on into name.
  EXPECT_EQ(std::strlen(ad->result), 16u) << "a field without NUL ends at its own end";
  EXPECT_EQ(std::strlen(ad->exposureUrlE), 1024u);
  EXPECT_EQ(ad->category, 0x41414141);
  AD_xml_free_data(ad);

  const char short_file[] = "true";
  // The length 4 leaves out the literal's NUL, so the end of the text must come from zero filling.
  // That also has to clear the 'A' bytes left in rec by the previous read, or name and category
  // would not come back empty.
  toviad::engine::record_from_bytes(short_file, 4, &rec);
  ad = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  AD_file_copy_xml_data(&rec, ad);
  EXPECT_STREQ(ad->result, "true");
  EXPECT_EQ(ad->name, nullptr);
  EXPECT_EQ(ad->category, 0);
  AD_xml_free_data(ad);

  // No file at all: the record read earlier is gone, every byte is 0.
  toviad::engine::record_from_bytes(nullptr, 0, &rec);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&rec);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(rec), [](unsigned char b) { return b == 0; }));
}

TEST(CacheRecord, NullArgumentsChangeNothing) {
  AdCacheData rec;
  std::memset(&rec, 0, sizeof(rec));
  AD_xml_copy_file_data(nullptr, &rec);
  AD_file_copy_xml_data(nullptr, nullptr);
  AD_xml_free_data(nullptr);
  // Shows that the copy from a null record left its destination alone; the other two calls only
  // have to return.
  for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(&rec)[i], 0);
}

}  // namespace
