// Pieces of a request: the ad-server URL, the header block, the media
// file's extension, codes usable as directory names, and the last-byte
// search.
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ad_engine.h"
#include "ad_settings.h"
#include "ad_storage.h"
#include "engine/cache_store.h"
#include "engine/url_compose.h"

namespace {

using toviad::engine::AdQuery;
using toviad::engine::compose_ad_url;

// The base already holds a query, so every key is joined with "&"; the numbers go out in decimal
// with their sign, so a height of -50 becomes "h=-50".
TEST(AdUrl, EveryKeyInItsOrder) {
  AdQuery q;
  q.base = "http://127.0.0.1:8080/ad?x=1";
  q.tovicode = "PUB";
  q.adlcode = "LOC";
  q.version = "1.0";
  q.format = "xml";
  q.width = 320;
  q.height = -50;
  q.user_id = "u";
  q.phone_number = "p";
  q.imei = "i";
  q.imsi = "s";
  q.longitude = "12.5";
  q.latitude = "-3.25";
  q.content_provider = "cp";
  q.play_point = "pp";
  q.is_cache = 1;
  q.on_wifi = 1;
  EXPECT_EQ(compose_ad_url(q),
            "http://127.0.0.1:8080/ad?x=1&tovicode=PUB&adlcode=LOC&v=1.0&fmt=xml&w=320&h=-50"
            "&uid=u&pn=p&imei=i&imsi=s&long=12.5&lat=-3.25&cp=cp&pp=pp&ic=1&nt=1");
}

// With no base set, the address comes from the built-in host and its "?" is followed directly by
// the first key. Texts and sizes left unset drop out with their keys, while ic and nt are written
// even at 0. The cache flag is passed on as it is, here 7.
TEST(AdUrl, DefaultServerAndOnlyTheFixedKeys) {
  AdQuery q;
  q.tovicode = "PUB";
  q.adlcode = "LOC";
  q.is_cache = 7;
  EXPECT_EQ(compose_ad_url(q),
            "http://" AD_SETTING_AD_SERVER_HOST "/ad?tovicode=PUB&adlcode=LOC&ic=7&nt=0");
}

struct EncodeCase {
  const char* name;
  const char* value;
  const char* encoded;
};

// The same value goes into a required key and an optional one, so both paths must encode alike. A
// space, "&", "#", control bytes, 0x7f and bytes above it become %XX, so "a&ic=1" arrives as
// "a%26ic=1" and cannot add a key. "%" stays as it is, so a value that is already encoded is not
// encoded twice.
TEST(AdUrl, InsertedValuesCannotRewriteTheQuery) {
  const EncodeCase cases[] = {
      {"space", "a b", "a%20b"},
      {"ampersand", "a&ic=1", "a%26ic=1"},
      {"hash", "a#frag", "a%23frag"},
      {"control", "a\r\nHost: x", "a%0D%0AHost:%20x"},
      {"delete", "a\x7f", "a%7F"},
      {"utf8", "caf\xc3\xa9", "caf%C3%A9"},
      {"percentAndPlusKept", "50%+1", "50%+1"},
      {"slashAndEqualsKept", "a/b=c?d", "a/b=c?d"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    AdQuery q;
    q.base = "http://h/ad?";
    q.tovicode = c.value;
    q.adlcode = "L";
    q.user_id = c.value;
    // A base ending in "?" still gets "&" before the first key, hence "?&tovicode=".
    const std::string want = std::string("http://h/ad?&tovicode=") + c.encoded + "&adlcode=L&uid=" +
                             c.encoded + "&ic=0&nt=0";
    EXPECT_EQ(compose_ad_url(q), want);
  }
}

TEST(AdUrl, LongValuesAreNeverCut) {
  const std::string big(5000, 'v');
  AdQuery q;
  q.base = "http://h/ad?";
  q.tovicode = "P";
  q.adlcode = "L";
  q.version = big.c_str();
  const std::string url = compose_ad_url(q);
  // The search text includes the keys after the long value, so a cut anywhere in the 5000 bytes or
  // after them fails.
  EXPECT_NE(url.find("&v=" + big + "&ic=0&nt=0"), std::string::npos);
}

TEST(AdUrl, ExtremeNumbers) {
  AdQuery q;
  q.base = "http://h/ad?";
  q.tovicode = "P";
  q.adlcode = "L";
  q.width = INT_MIN;
  q.height = INT_MAX;
  EXPECT_EQ(compose_ad_url(q),
            "http://h/ad?&tovicode=P&adlcode=L&w=-2147483648&h=2147483647&ic=0&nt=0");
}

TEST(HeaderBlock, ExactlyTheFourLines) {
  char a[1024];
  char b[1024];
  // The buffers start with different bytes, so any of the first 210 (209 characters and the
  // terminator) left unwritten would make the comparison below differ.
  std::memset(a, 'z', sizeof(a));
  std::memset(b, 0, sizeof(b));
  ad_http_fill_header(a);
  ad_http_fill_header(b);
  EXPECT_EQ(std::strlen(a), 209u);
  EXPECT_EQ(std::memcmp(a, b, 210), 0);
  EXPECT_STREQ(a,
               "User-Agent: NokiaN73-1/4.0736.3.2.1 Series60/3.0 Profile/MIDP-2.0 "
               "Configuration/CLDC-1.1\r\n"
               "Accept: */*\r\n"
               "Accept-Encoding: deflate,identity, *;q=0\r\n"
               "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n");
  // The block ends with a single line break; the empty line that closes an HTTP header is not part
  // of it.
  EXPECT_EQ(std::strstr(a, "\r\n\r\n"), nullptr);
}

struct ExtCase {
  const char* url;
  int category;
  const char* ext;
};

// The extension starts at the last dot of the whole URL, query included ("a?x=1.5" gives ".5"),
// stops at "?", and keeps at most eight characters after the dot. A lower-case ".flv" prefix turns
// into ".vvv" before the category counts; after that, category 0 gives ".ppp" whatever the URL
// says.
TEST(MediaExtension, ByUrlAndCategory) {
  const ExtCase cases[] = {
      {"http://m/a.flv", 2, ".vvv"},
      {"http://m/a.flv", 0, ".vvv"},
      {"http://m/a.flvx", 3, ".vvv"},
      {"http://m/a.FLV", 2, ".FLV"},
      {"http://m/a.mp3", 3, ".mp3"},
      {"http://m/a.png", 0, ".ppp"},
      {"http://m/a.png", 2, ".png"},
      {"http://m/clip.mp4?x=1", 2, ".mp4"},
      {"http://m/a?x=1.5", 2, ".5"},
      {"http://m/noext", 0, ".ppp"},
      {"http://m/noext", 2, ""},
      {"nodot", 2, ""},
      {"nodot", 0, ".ppp"},
      {"http://m/a.abcdefghijk", 2, ".abcdefgh"},
      {"http://m/a.", 2, "."},
      {"", 2, ""},
  };
  for (const ExtCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(toviad::engine::media_extension(c.url, c.category), c.ext);
  }
}

// Only the exact names "." and ".." are refused, so "..." passes. The UTF-8 case guards against
// comparing bytes as signed char, where those above 0x7f are negative and would look like control
// bytes.
TEST(Codes, OnlyPlainNamesAreUsable) {
  const char* bad[] = {nullptr, "", ".", "..", "a/b", "/abs", "a\\b", "a\nb", "a\x01", "a\x7f"};
  for (const char* code : bad) {
    SCOPED_TRACE(code == nullptr ? "(null)" : code);
    EXPECT_FALSE(toviad::engine::code_is_safe(code));
  }
  const char* good[] = {"123456789", "a.b", "...", "caf\xc3\xa9", "A-B_c"};
  for (const char* code : good) EXPECT_TRUE(toviad::engine::code_is_safe(code)) << code;
}

TEST(Codes, LocationsStayUnderTheRootAndFitTheRecord) {
  toviad::engine::Location loc;
  ASSERT_TRUE(toviad::engine::location_of("PUB", "LOC", &loc));
  EXPECT_EQ(loc.dir, std::string(ad_get_sys_drive()) + "/PUB/LOC");
  EXPECT_EQ(loc.record_path(), loc.dir + "/data.txt");
  EXPECT_EQ(loc.media_path(".ppp"), loc.dir + "/LOC.ppp");
  EXPECT_FALSE(toviad::engine::location_of("..", "LOC", &loc));
  EXPECT_FALSE(toviad::engine::location_of("PUB", "a/../../x", &loc));
  const std::string long_code(240, 'c');
  EXPECT_FALSE(toviad::engine::location_of("PUB", long_code.c_str(), &loc))
      << "a media file name must fit a directory entry";
  // Two long codes that fit a directory entry each may still make a path
  // longer than the record's filePath field holds.
  const std::string publisher(250, 'p');
  // Either answer is accepted here, because the length of the root is not fixed; only an accepted
  // pair must keep its longest path within 1023.
  const std::string location(220, 'l');
  if (toviad::engine::location_of(publisher.c_str(), location.c_str(), &loc)) {
    // The longest media name: "-", 20 digits and a 9-byte extension.
    EXPECT_LE((loc.dir + "/" + location + "-" + std::string(20, '9') + ".abcdefgh").size(),
              1023u);
  }
  const std::string huge_publisher(255, 'p');
  const std::string huge_location(225, 'l');
  const std::string root = ad_get_sys_drive();
  // The sum is root, "/", publisher, "/", location, "/", then the file name of 225 + 30 bytes: 738
  // besides the root, so the pair fits while the root has at most 285.
  const bool fits = root.size() + 1 + 255 + 1 + 225 + 1 + 225 + 30 <= 1023;
  EXPECT_EQ(toviad::engine::location_of(huge_publisher.c_str(), huge_location.c_str(), &loc), fits);
  // 225 is the limit because the longest suffix takes 30 bytes (1 + 20 + 9), and 225 + 30 makes
  // 255, the longest directory entry; 226 is one too many.
  const std::string longest(225, 'c');
  EXPECT_TRUE(toviad::engine::location_of("PUB", longest.c_str(), &loc));
  const std::string too_long(226, 'c');
  EXPECT_FALSE(toviad::engine::location_of("PUB", too_long.c_str(), &loc));
}

// The result points into the caller's own text, at the last match: the dots of "a.b.c" are at 1
// and 3, so 3 is returned.
TEST(LastByte, Search) {
  const char text[] = "a.b.c";
  EXPECT_EQ(ad_fromend_strstr(text, '.'), text + 3);
  EXPECT_EQ(ad_fromend_strstr(text, 'x'), nullptr);
  EXPECT_EQ(ad_fromend_strstr("", '.'), nullptr);
  EXPECT_EQ(ad_fromend_strstr(nullptr, '.'), nullptr);
}

}  // namespace
