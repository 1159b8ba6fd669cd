// Tag search over ad answers: each case is searched in a buffer of exactly
// its length (so an over-read shows under the sanitizers), through the
// bounded search and through the exported NUL-terminated functions.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ad_engine.h"
#include "ad_util.h"
#include "engine/tag_search.h"

namespace {

struct TagCase {
  const char* name;
  const char* doc;
  const char* tag;
  int n;
  const char* text;  // expected text value, nullptr when there is none
  int value;         // expected integer reading
};

const TagCase kCases[] = {
    {"FirstOccurrence", "<a>1</a><a>2</a>", "a", 1, "1", 1},
    {"SecondOccurrence", "<a>1</a><a>2</a>", "a", 2, "2", 2},
    {"NoThirdOccurrence", "<a>1</a><a>2</a>", "a", 3, nullptr, -1},
    {"NestingIsIrrelevant", "<g><x><type>7</type></x></g>", "type", 1, "7", 7},
    {"BlankBeforeDigitReadsZero", "<category> 1</category>", "category", 1, " 1", 0},
    {"MinusReadsZero", "<width>-5</width>", "width", 1, "-5", 0},
    {"DigitPrefix", "<width>12px</width>", "width", 1, "12px", 12},
    {"MissingElement", "<height>1</height>", "width", 1, nullptr, -1},
    {"CapitalsKept", "<result>TRUE</result>", "result", 1, "TRUE", 0},
    {"UnclosedElement", "<name>abc", "name", 1, nullptr, -1},
    {"RunsOnToLaterClose", "<t>a<t>b</t>", "t", 1, "a<t>b", 0},
    {"EmptyElement", "<text></text>", "text", 1, "", 0},
    {"ZeroOccurrence", "<a>1</a>", "a", 0, nullptr, -1},
    {"NegativeOccurrence", "<a>1</a>", "a", -2, nullptr, -1},
    {"AttributesNotRecognised", "<a x='1'>2</a>", "a", 1, nullptr, -1},
    {"CaseSensitiveName", "<Name>x</Name>", "name", 1, nullptr, -1},
    {"EntitiesVerbatim", "<u>a&amp;b</u>", "u", 1, "a&amp;b", 0},
    {"ClosingTagOfOtherName", "<a>1</ab></a>", "a", 1, "1</ab>", 1},
    {"PrefixNameNotMatched", "<ab>1</ab><a>2</a>", "a", 1, "2", 2},
    {"TagAtVeryEnd", "<a>", "a", 1, nullptr, -1},
    {"WrapsAt32Bits", "<n>4294967297</n>", "n", 1, "4294967297", 1},
    {"EmptyDocument", "", "a", 1, nullptr, -1},
};

class TagSearch : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagSearch, BoundedAndExportedAgree) {
  const TagCase& c = GetParam();
  const size_t len = std::strlen(c.doc);
  // An exact-size copy without terminator: the bounded search must stay inside.
  std::unique_ptr<char[]> exact(new char[len == 0 ? 1 : len]);
  std::memcpy(exact.get(), c.doc, len);
  const char* value = nullptr;
  size_t value_len = 0;
  const bool found =
      toviad::engine::find_tag_value(exact.get(), len, c.tag, c.n, &value, &value_len);
  ASSERT_EQ(found, c.text != nullptr);
  if (found) {
    EXPECT_EQ(std::string(value, value_len), c.text);
  }

  char* node = Ad_get_xml_Node(c.doc, 0, c.tag, c.n);
  if (c.text == nullptr) {
    EXPECT_EQ(node, nullptr);
  } else {
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node, c.text);
  }
  ad_free(node);
  EXPECT_EQ(Ad_get_xml_Value(c.doc, 0, c.tag, c.n), c.text == nullptr ? -1 : c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, TagSearch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TagCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TagSearch, NullArgumentsGiveNothing) {
  EXPECT_EQ(Ad_get_xml_Node(nullptr, 0, "a", 1), nullptr);
  EXPECT_EQ(Ad_get_xml_Node("<a>1</a>", 0, nullptr, 1), nullptr);
  EXPECT_EQ(Ad_get_xml_Value(nullptr, 0, "a", 1), -1);
  EXPECT_EQ(Ad_get_xml_Node("<>1</>", 0, "", 1), nullptr);
}

TEST(TagSearch, TagTexts) {
  char* open = ad_xml_open_tag("result");
  char* close = ad_xml_close_tag("result");
  ASSERT_NE(open, nullptr);
  ASSERT_NE(close, nullptr);
  EXPECT_STREQ(open, "<result>");
  EXPECT_STREQ(close, "</result>");
  ad_free(open);
  ad_free(close);
  EXPECT_EQ(ad_xml_open_tag(nullptr), nullptr);
}

// The answer's fields by occurrence, not by nesting: a group that leaves
// out an element shifts that element's later occurrences forward.
TEST(ParseAnswer, GroupsFormByOccurrence) {
  const char doc[] =
      "<result>true</result><name>n</name><category>2</category>"
      "<group><type>1</type></group>"
      "<group><type>2</type><target>second</target></group>"
      "<width>320</width><height>50</height><filePath>http://m/x.png</filePath>";
  AdXmlData* rec = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  ASSERT_TRUE(toviad::engine::parse_answer(doc, sizeof(doc) - 1, rec));
  EXPECT_STREQ(rec->result, "true");
  EXPECT_EQ(rec->category, 2);
  EXPECT_EQ(rec->group[0].type, 1);
  EXPECT_EQ(rec->group[1].type, 2);
  EXPECT_EQ(rec->group[2].type, -1);
  EXPECT_STREQ(rec->group[0].target, "second");
  EXPECT_EQ(rec->group[1].target, nullptr);
  EXPECT_EQ(rec->width, 320);
  EXPECT_EQ(rec->height, 50);
  EXPECT_EQ(rec->loop, -1);
  EXPECT_EQ(rec->text, nullptr);
  EXPECT_STREQ(rec->filePath, "http://m/x.png");
  AD_xml_free_data(rec);
}

// An answer the server cut off inside a tag is told from a whole one: a
// trailing "<" without its ">", or a field's opening tag without its
// closing tag after it. Tags that are no fields of the record, text
// outside tags and a trailing ">" say nothing.
TEST(ParseAnswer, AnAnswerCutInsideATagIsTold) {
  struct Row {
    const char* name;
    const char* text;
    bool cut;
  };
  const Row rows[] = {
      {"whole", "<result>true</result><name>n</name><category>1</category>", false},
      {"whole_with_root", "<ad><result>true</result><text>t</text></ad>", false},
      {"empty", "", false},
      {"plain_text", "no tags at all", false},
      {"cut_in_closing_tag", "<result>true</result><name>n</na", true},
      {"cut_in_opening_tag", "<result>true</result><na", true},
      {"cut_after_a_lone_lt", "<result>true</result><", true},
      {"opening_without_closing", "<result>true</result><text>half a te", true},
      {"second_occurrence_unclosed",
       "<group><type>1</type></group><group><type>2</type></group><group><type>3", true},
      {"unknown_tag_unclosed", "<result>true</result><extra>x", false},
      {"closing_before_opening", "</name><name>x", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(toviad::engine::answer_is_cut(r.text, std::strlen(r.text)), r.cut);
    // Never a byte past the length: a whole prefix of a longer text.
    const std::string longer = std::string(r.text) + "</text></name>";
    EXPECT_EQ(toviad::engine::answer_is_cut(longer.data(), std::strlen(r.text)), r.cut);
  }
  EXPECT_FALSE(toviad::engine::answer_is_cut(nullptr, 0));
}

}  // namespace
