// Pure parts of the tracking reports and the test mode: the report-URL
// list, the choice of the rotating test ads by the clock, the test ads'
// fields, the test server's URLs and address, and the queue of reports
// that wait for a slot (with a scripted placement in place of the client).
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ad_engine.h"
#include "ad_settings.h"
#include "ad_util.h"
#include "engine/test_mode.h"
#include "engine/tracking.h"

namespace {

using toviad::engine::TestAd;

// ---------------------------------------------------------------- list

struct ListCase {
  const char* list;
  const char* field[3];  // null: the field does not exist
};

TEST(UrlList, FieldsOfTheList) {
  const ListCase cases[] = {
      {"x|y|z", {"x", "y", "z"}},
      {"w|x|y|z", {"w", "x", "y|z"}},
      {"x|y", {"x", nullptr, nullptr}},
      {"xyz", {nullptr, nullptr, nullptr}},
      {"|y|", {"", "y", ""}},
      {"||", {"", "", ""}},
      {"|", {"", nullptr, nullptr}},
      {"", {nullptr, nullptr, nullptr}},
      {"a||b|", {"a", "", "b|"}},
  };
  for (const ListCase& c : cases) {
    for (int index = 0; index < 3; ++index) {
      char* got = ad_get_url_from_list(c.list, index);
      if (c.field[index] == nullptr) {
        EXPECT_EQ(got, nullptr) << "'" << c.list << "' field " << index;
      } else {
        ASSERT_NE(got, nullptr) << "'" << c.list << "' field " << index;
        EXPECT_STREQ(got, c.field[index]) << "'" << c.list << "' field " << index;
        EXPECT_EQ(std::strchr(got, '|') == nullptr, std::strchr(c.field[index], '|') == nullptr);
      }
      ad_free(got);
    }
  }
}

TEST(UrlList, OtherIndicesAndNullListGiveNull) {
  for (int index : {-1, 3, 4, 1000}) {
    EXPECT_EQ(ad_get_url_from_list("a|b|c|d|e", index), nullptr) << index;
  }
  for (int index = 0; index < 3; ++index) EXPECT_EQ(ad_get_url_from_list(nullptr, index), nullptr);
}

// ----------------------------------------------------------- test mode

TEST(TestModeClock, KIsTheLowThirtyTwoBitsUnsignedModuloTheSetSize) {
  struct Case {
    int64_t now;
    uint32_t mod3;
    uint32_t mod6;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 1, 1},
      {5, 2, 5},
      {1700000000123LL, static_cast<uint32_t>(1700000000123ULL & 0xffffffffu) % 3,
       static_cast<uint32_t>(1700000000123ULL & 0xffffffffu) % 6},
      // Only the low 32 bits count: 2^32 + 4 reads as 4.
      {(1LL << 32) + 4, 1, 4},
      // 0xffffffff as unsigned is 4294967295 (mod 3 = 0, mod 6 = 3), not -1.
      {0xffffffffLL, 0, 3},
      // A negative reading: its low 32 bits as unsigned (-1 -> 0xffffffff).
      {-1, 0, 3},
      {-2, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toviad::engine::rotation_index(c.now, 3), c.mod3) << c.now;
    EXPECT_EQ(toviad::engine::rotation_index(c.now, 6), c.mod6) << c.now;
  }
}

struct AdExpect {
  int32_t category;
  int32_t type;
  const char* target;
  const char* text;
  int32_t width;
  int32_t height;
  const char* file;
};

void expect_ad(const TestAd& got, const AdExpect& want, const std::string& where) {
  EXPECT_EQ(got.category, want.category) << where;
  EXPECT_EQ(got.type, want.type) << where;
  EXPECT_STREQ(got.target, want.target) << where;
  EXPECT_STREQ(got.text, want.text) << where;
  EXPECT_EQ(got.width, want.width) << where;
  EXPECT_EQ(got.height, want.height) << where;
  EXPECT_STREQ(got.file, want.file) << where;
}

const char* const kWeb = AD_SETTING_TEST_LINK_WEB;
const char* const kApp = AD_SETTING_TEST_LINK_APP;

const AdExpect kBanner[] = {
    {0, 1, kWeb, nullptr, 480, 72, "testad8.gif"},
    {0, 5, "10086", nullptr, 480, 72, "testad9.gif"},
    {0, 5, "10086", nullptr, 480, 72, "testad10.jpg"},
};
const AdExpect kFull[] = {
    {0, 1, kWeb, nullptr, 430, 520, "testad11.png"},
    {0, 5, "10086", nullptr, 430, 520, "testad12.png"},
    {0, 5, "10086", nullptr, 430, 520, "testad13.png"},
    {2, 5, "10086", nullptr, 0, 0, "testad3.flv"},
    {1, 5, "10086", "welcome tovi ad!", 0, 0, nullptr},
    {3, 5, "10086", nullptr, 0, 0, "testad14.mp3"},
};

TEST(TestModeAds, FixedAdsWhateverTheWidthAndTheClock) {
  const AdExpect fixed[] = {
      {1, 5, "10086", "welcome tovi ad!", 0, 0, nullptr},
      {2, 2, kApp, nullptr, 0, 0, "testad3.flv"},
      {3, 5, "10086", nullptr, 0, 0, "testad14.mp3"},
  };
  const AdExpect empty = {0, 0, nullptr, nullptr, 0, 0, nullptr};
  for (int64_t now : {0LL, 1LL, 2LL, 5LL, 1700000000001LL}) {
    for (int32_t width : {480, 320, 0}) {
      const std::string at = " now " + std::to_string(now) + " width " + std::to_string(width);
      for (int32_t type = 1; type <= 3; ++type) {
        expect_ad(toviad::engine::test_ad_for(type, width, now), fixed[type - 1],
                  "type " + std::to_string(type) + at);
      }
      for (int32_t type : {5, 7, -1, 100}) {
        expect_ad(toviad::engine::test_ad_for(type, width, now), empty,
                  "type " + std::to_string(type) + at);
      }
    }
  }
}

TEST(TestModeAds, RotatingAdsFollowKExactly) {
  // Clock readings whose k modulo 6 runs through 0..5 (and modulo 3
  // through 0..2 twice), also across the 32-bit wrap.
  const int64_t base[] = {6000, (1LL << 32) * 3, 1700000000000LL - (1700000000000LL % 6)};
  for (int64_t b : base) {
    for (int64_t step = 0; step < 6; ++step) {
      const int64_t now = b + step;
      const uint32_t k3 = toviad::engine::rotation_index(now, 3);
      const uint32_t k6 = toviad::engine::rotation_index(now, 6);
      const std::string at = " now " + std::to_string(now);
      expect_ad(toviad::engine::test_ad_for(0, 480, now), kBanner[k3], "type 0, 480" + at);
      // Type 4 with width 480 still draws from the three banner ads.
      expect_ad(toviad::engine::test_ad_for(4, 480, now), kBanner[k3], "type 4, 480" + at);
      expect_ad(toviad::engine::test_ad_for(0, 320, now), kFull[k3], "type 0, 320" + at);
      expect_ad(toviad::engine::test_ad_for(4, 320, now), kFull[k6], "type 4, 320" + at);
      expect_ad(toviad::engine::test_ad_for(4, 481, now), kFull[k6], "type 4, 481" + at);
    }
  }
}

TEST(TestModeAds, RecordHoldsTheAdAndNothingElse) {
  const TestAd& ad = toviad::engine::test_ad_for(2, 320, 0);
  AdXmlData* r = toviad::engine::make_test_record(ad);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->result, "true");
  EXPECT_STREQ(r->name, toviad::engine::kTestAdName);
  EXPECT_EQ(std::strlen(r->name), 9u);
  EXPECT_EQ(r->category, 2);
  EXPECT_EQ(r->group[0].type, 2);
  EXPECT_STREQ(r->group[0].target, kApp);
  EXPECT_NE(r->group[0].target, ad.target) << "texts are heap copies";
  EXPECT_STREQ(r->filePath, "testad3.flv");
  for (char* t : {r->group[0].content, r->group[0].reportUrl, r->group[1].target,
                  r->group[1].content, r->group[1].reportUrl, r->group[2].target,
                  r->group[2].content, r->group[2].reportUrl, r->text, r->murl, r->clickUrl,
                  r->exposureUrlS, r->exposureUrlE}) {
    EXPECT_EQ(t, nullptr);
  }
  for (int32_t v : {r->group[1].type, r->group[2].type, r->height, r->width, r->loop, r->duration,
                    r->interval, r->req_amount}) {
    EXPECT_EQ(v, 0);
  }
  AD_xml_free_data(r);

  // A type outside 0..4: only result and name.
  r = toviad::engine::make_test_record(toviad::engine::test_ad_for(9, 480, 0));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->result, "true");
  EXPECT_STREQ(r->name, toviad::engine::kTestAdName);
  EXPECT_EQ(r->category, 0);
  EXPECT_EQ(r->group[0].type, 0);
  EXPECT_EQ(r->group[0].target, nullptr);
  EXPECT_EQ(r->text, nullptr);
  EXPECT_EQ(r->filePath, nullptr);
  EXPECT_EQ(r->width, 0);
  AD_xml_free_data(r);
}

TEST(TestServer, LocationsAndTheirUrls) {
  // 4 takes the clock's two lowest bits; other values stay.
  const struct {
    int32_t location;
    int64_t now;
    int32_t want;
  } picks[] = {{4, 0, 0}, {4, 1, 1}, {4, 6, 2}, {4, 7, 3}, {4, (1LL << 40) + 5, 1},
               {4, -1, 3}, {0, 7, 0}, {3, 0, 3}, {7, 3, 7}, {-2, 3, -2}};
  for (const auto& p : picks) {
    EXPECT_EQ(toviad::engine::test_location_for(p.location, p.now), p.want)
        << p.location << " at " << p.now;
  }
  const char* codes[] = {"123456789", "1234567890", "12345678901", "123456789012"};
  for (int32_t location = 0; location < 4; ++location) {
    EXPECT_EQ(toviad::engine::test_server_url("http://127.0.0.1:4711", location),
              std::string("http://127.0.0.1:4711/ad?tovicode=") + AD_SETTING_TEST_TOVICODE +
                  "&adlcode=" + codes[location] + "&fmt=xml");
  }
  for (int32_t location : {-1, 4, 7}) {
    EXPECT_EQ(toviad::engine::test_server_url("http://127.0.0.1:4711", location), "") << location;
  }
}

TEST(TestServer, TheEnvironmentsAddressOnlyWhenItIsAnHttpOrHttpsUrl) {
  const std::string fallback = "http://fallback.test";
  const std::string too_long = "http://" + std::string(AD_SETTING_TEST_SERVER_MAX - 6, 'a');
  const std::string longest = "http://" + std::string(AD_SETTING_TEST_SERVER_MAX - 7, 'a');
  const struct {
    const char* value;
    std::string want;
  } cases[] = {
      {nullptr, fallback},
      {"", fallback},
      {"http://", fallback},
      {"http:///", fallback},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://", fallback},
      {"https:///", fallback},
      {"ftp://127.0.0.1", fallback},
      {"httpx://127.0.0.1", fallback},
      {"127.0.0.1:8080", fallback},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://127.0.0.1 :80", fallback},
      {"http://127.0.0.1:80\r\n", fallback},
      {too_long.c_str(), fallback},
      {longest.c_str(), longest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toviad::engine::choose_test_server(c.value, fallback.c_str()), c.want)
        << (c.value == nullptr ? "(null)" : c.value);
  }
}

// A host of a setting: reserved for examples, never an address.
void expect_reserved_name(const std::string& url) {
  ASSERT_EQ(url.rfind("http://", 0), 0u) << url;
  std::string host = url.substr(7);
  host = host.substr(0, host.find_first_of(":/"));
  bool reserved = false;
  for (const char* tld : {".test", ".example", ".invalid"}) {
    const std::string t = tld;
    reserved = reserved || (host.size() > t.size() &&
                            host.compare(host.size() - t.size(), t.size(), t) == 0);
  }
  EXPECT_TRUE(reserved) << url;
}

TEST(TestModeSettings, ReservedNamesAndAWellFormedPublisherCode) {
  expect_reserved_name(AD_SETTING_TEST_SERVER_URL);
  expect_reserved_name(AD_SETTING_TEST_LINK_WEB);
  expect_reserved_name(AD_SETTING_TEST_LINK_APP);
  const std::string code = AD_SETTING_TEST_TOVICODE;
  EXPECT_EQ(code.size(), 32u);
  for (char c : code) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << code;
}

// --------------------------------------------------------- report queue

using toviad::engine::HoldRef;
using toviad::engine::Report;
using toviad::engine::ReportQueue;
using toviad::engine::SendOutcome;

// The placement script: answers in turn (the last one repeats); every
// placement is recorded with the answer it got.
struct Script {
  std::vector<int32_t> answers;
  size_t next = 0;
  std::vector<std::string> placed;     // urls the client took
  std::vector<std::string> attempted;  // every url tried
  std::vector<std::string> not_sent;
  ReportQueue* queue = nullptr;
  // Drains again from inside a placement (as a completion on another
  // thread would while this one places).
  bool drain_inside = false;
};
Script* g_script = nullptr;

int32_t scripted_place(Report& r) {
  Script& s = *g_script;
  s.attempted.push_back(r.url);
  const int32_t rc = s.answers.empty() ? 0 : s.answers[std::min(s.next, s.answers.size() - 1)];
  ++s.next;
  if (rc >= 0) s.placed.push_back(r.url);
  if (s.drain_inside) {
    s.drain_inside = false;
    s.queue->drain();
  }
  return rc;
}

void scripted_not_sent(Report& r) { g_script->not_sent.push_back(r.url); }

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script;
    script.queue = &queue;
  }
  void TearDown() override { g_script = nullptr; }
  // The reports that wait, oldest first: a drain with every slot free
  // places them all (and leaves the queue empty).
  std::vector<std::string> drain_everything() {
    script.answers = {0};
    script.next = 0;
    script.placed.clear();
    queue.drain();
    return script.placed;
  }
  Report report(const std::string& url) {
    Report r;
    r.url = url;
    return r;
  }
  Script script;
  ReportQueue queue{3, &scripted_place, &scripted_not_sent};
};

TEST_F(QueueTest, BusyReportsWaitAndGoOutOldestFirstAsSlotsFree) {
  script.answers = {AD_HTTP_SLOT_ERR};
  EXPECT_EQ(queue.submit(report("a")), SendOutcome::Queued);
  EXPECT_EQ(queue.submit(report("b")), SendOutcome::Queued);
  // While a report waits, a new one goes behind it even if a slot is free
  // now: the waiting one takes the slot first.
  script.answers = {0, AD_HTTP_SLOT_ERR};
  script.next = 0;
  script.attempted.clear();
  EXPECT_EQ(queue.submit(report("c")), SendOutcome::Queued);
  EXPECT_EQ(script.placed, std::vector<std::string>({"a"}));
  // The drain stopped at the first busy answer and kept the order.
  EXPECT_EQ(drain_everything(), std::vector<std::string>({"b", "c"}));
  EXPECT_TRUE(drain_everything().empty());
  EXPECT_TRUE(script.not_sent.empty());
}

TEST_F(QueueTest, OutcomesOfASubmit) {
  const struct {
    int32_t answer;
    SendOutcome want;
  } cases[] = {
      {7, SendOutcome::Placed},
      {AD_HTTP_CONNECT_ERR, SendOutcome::Refused},
      {AD_HTTP_DNS_ERR, SendOutcome::Refused},
      {AD_HTTP_MEM_ERR, SendOutcome::Refused},
      {AD_HTTP_UNINIT_ERR, SendOutcome::Refused},
      {AD_HTTP_SLOT_ERR, SendOutcome::Queued},
  };
  for (const auto& c : cases) {
    script.answers = {c.answer};
    script.next = 0;
    EXPECT_EQ(queue.submit(report("u")), c.want) << c.answer;
  }
  EXPECT_TRUE(script.not_sent.empty()) << "an at-once refusal is the submitter's to handle";
}

TEST_F(QueueTest, AFullQueueRefusesAndAWaitingReportRefusedLaterIsNotSent) {
  script.answers = {AD_HTTP_SLOT_ERR};
  for (const char* u : {"a", "b", "c"}) EXPECT_EQ(queue.submit(report(u)), SendOutcome::Queued);
  EXPECT_EQ(queue.submit(report("d")), SendOutcome::Refused) << "capacity 3";
  // Placed later: "a" is refused outright (not retried), "b" is taken, "c"
  // finds every slot busy again and stays.
  script.answers = {AD_HTTP_DNS_ERR, 1, AD_HTTP_SLOT_ERR};
  script.next = 0;
  script.attempted.clear();
  queue.drain();
  EXPECT_EQ(script.attempted, std::vector<std::string>({"a", "b", "c"}));
  EXPECT_EQ(script.not_sent, std::vector<std::string>({"a"}));
  EXPECT_EQ(script.placed, std::vector<std::string>({"b"}));
  queue.drop_all();
  EXPECT_EQ(script.not_sent, std::vector<std::string>({"a", "c"}));
  EXPECT_TRUE(drain_everything().empty()) << "nothing waits after the drop";
}

TEST_F(QueueTest, ADrainAskedForWhileOneRunsIsNotLost) {
  script.answers = {AD_HTTP_SLOT_ERR};
  queue.submit(report("a"));
  queue.submit(report("b"));
  // The running drain gets "busy" for "a", but a slot freed meanwhile (its
  // completion asked for a drain): the running one tries again at once.
  script.answers = {AD_HTTP_SLOT_ERR, 0, 0};
  script.next = 0;
  script.attempted.clear();
  script.drain_inside = true;
  queue.drain();
  EXPECT_EQ(script.attempted, std::vector<std::string>({"a", "a", "b"}));
  EXPECT_EQ(script.placed, std::vector<std::string>({"a", "b"}));
  EXPECT_TRUE(drain_everything().empty());
}

}  // namespace
