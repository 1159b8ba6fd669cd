// What placement accepts, how URLs split, and the request text sent.
#include <gtest/gtest.h>

#include <string>

#include "ad_util.h"
#include "http/http_request.h"

using namespace toviad::http;

namespace {

// One URL with what split_url must make of it. In rows that are refused, only the result is
// compared, so their host, port and path are fillers.
struct SplitCase {
  const char* name;
  const char* url;
  int result;
  const char* host;
  int port;
  const char* path;  // null: none
  bool ipv6;
  bool https = false;
};

// Runs each URL through split_url and url_is_sendable, which must agree: whatever cannot be split
// must not be accepted for sending either.
TEST(SplitUrl, Table) {
  const SplitCase cases[] = {
      {"host_slash_query", "http://ads.tovi.test/ad?tovicode=a&adlcode=b", 0, "ads.tovi.test", 80,
       "/ad?tovicode=a&adlcode=b", false},
      {"port_and_path", "http://host:8080/x/y.gif", 0, "host", 8080, "/x/y.gif", false},
      {"port_alone", "http://host:8080", 0, "host", 8080, nullptr, false},
      {"host_alone", "http://host", 0, "host", 80, nullptr, false},
      {"colon_in_query_is_path", "http://host/a?t=12:30", 0, "host", 80, "/a?t=12:30", false},
      {"scheme_any_case", "HTTP://Host.Example/", 0, "Host.Example", 80, "/", false},
      {"ipv6_literal_port_path", "http://[::1]:8080/x", 0, "::1", 8080, "/x", true},
      {"ipv6_literal_alone", "http://[2001:db8::7]", 0, "2001:db8::7", 80, nullptr, true},
      {"highest_port", "http://h:65535/", 0, "h", 65535, "/", false},
      {"no_scheme", "ads.tovi.test/ad", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"scheme_not_at_start", "xhttp://host/", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"https_default_port", "https://host/", 0, "host", 443, "/", false, true},
      {"https_any_case_with_port", "HTTPS://h.test:8443/x", 0, "h.test", 8443, "/x", false, true},
      {"https_ipv6_literal", "https://[::1]", 0, "::1", 443, nullptr, true, true},
      {"https_port_80_stays_https", "https://h:80/", 0, "h", 80, "/", false, true},
      {"scheme_with_extra_s", "httpss://host/", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"https_one_slash", "https:/host/", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"ftp", "ftp://host/", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"no_host", "http:///path", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"empty_port", "http://host:/x", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"port_zero", "http://host:0/x", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"port_too_large", "http://host:65536/x", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"port_with_letters", "http://host:80x/", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"user_info", "http://user@host/", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"query_without_slash", "http://host?x=1", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"space_in_path", "http://host/a b", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"crlf_in_path", "http://host/a\r\nX-Evil: 1", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr,
       false},
      {"tab_in_host", "http://ho\tst/", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"del_in_path", "http://host/\x7f", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"ipv6_unclosed", "http://[::1/x", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"ipv6_not_hex", "http://[::g]/", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr, false},
      {"brackets_without_colon", "http://[1234]/", AD_HTTP_CONNECT_ERR, nullptr, 0, nullptr,
       false},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts zeroed, so that the null host expected after a refusal shows that split_url left
    // nothing behind.
    AdHttpUrl url = {};
    ASSERT_EQ(split_url(c.url, &url), c.result);
    EXPECT_EQ(url_is_sendable(c.url), c.result == 0);
    if (c.result != 0) {
      // A refused URL holds no host, which is why this branch goes on without clear_url.
      EXPECT_EQ(url.host, nullptr);
      continue;
    }
    EXPECT_STREQ(url.host, c.host);
    EXPECT_EQ(url.host_len, static_cast<int32_t>(strlen(c.host)));
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.host_is_ipv6 != 0, c.ipv6);
    EXPECT_EQ(url.https != 0, c.https);
    // A missing path is reported as null with length 0, not as "/"; the slash is put in later,
    // when the request text is composed.
    if (c.path == nullptr) {
      EXPECT_EQ(url.path, nullptr);
      EXPECT_EQ(url.path_len, 0);
    } else {
      EXPECT_STREQ(url.path, c.path);
      EXPECT_EQ(url.path_len, static_cast<int32_t>(strlen(c.path)));
    }
    clear_url(&url);
  }
}

// Caller headers go into the request as they stand, so the block must be whole "Name: value"
// lines, each ended by CRLF. A blank line would end the head early and let the rest pass for a
// second request; a lone CR or LF is refused too. A tab within a value is allowed, but a line that
// begins with a space is not.
TEST(HeaderLines, Table) {
  struct Case {
    const char* name;
    std::string header;
    bool ok;
  };
  const Case cases[] = {
      {"two_lines", "Accept: */*\r\nX-Tovi: 1\r\n", true},
      {"tab_in_value", "X-A: a\tb\r\n", true},
      {"empty_value", "X-A:\r\n", true},
      {"last_line_without_crlf", "X-A: 1\r\nX-B: 2", false},
      {"blank_line_inside", "X-A: 1\r\n\r\nGET /evil HTTP/1.1\r\n", false},
      {"lone_lf", "X-A: 1\nX-B: 2\r\n", false},
      {"lone_cr", "X-A: 1\rX-B: 2\r\n", false},
      {"no_colon", "NoColonHere\r\n", false},
      {"empty_name", ": value\r\n", false},
      {"space_in_name", "X A: 1\r\n", false},
      {"continuation_line", "X-A: 1\r\n folded\r\n", false},
      {"nul_inside", std::string("X-A: 1\0\r\n", 9), false},
      {"escape_byte", "X-A: \x1b[0m\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The length is passed apart from the pointer, so the nul_inside row is seen in full: its 9
    // bytes are "X-A: 1", the zero, CR and LF. Taken as a C string it would end after 6.
    EXPECT_EQ(header_is_sendable(c.header.data(), static_cast<int32_t>(c.header.size())), c.ok);
  }
}

// Starts from a record that is accepted and spoils one field at a time, so that a refusal can come
// only from that field.
TEST(RequestRecord, RefusedBeforeAnySlot) {
  const char* body = "k=v";
  AdHttpReq good = {};
  good.url = "http://h/x";
  good.header = "X-A: 1\r\n";
  // Must equal the length of the line above: 6 characters and CRLF make 8.
  good.header_len = 8;
  EXPECT_TRUE(request_is_sendable(&good));
  // A header pointer with length 0 sends no caller lines and is not looked at.
  AdHttpReq unused_header = good;
  unused_header.header = "garbage\r\n\r\n";
  unused_header.header_len = 0;
  EXPECT_TRUE(request_is_sendable(&unused_header));

  struct Case {
    const char* name;
    AdHttpReq req;
  };
  // Every row starts as a copy of good; the assignments below go by index, so a new row belongs at
  // the end or the indexes must move with it.
  Case cases[] = {{"null_url", good},        {"method_3", good},
                  {"negative_header", good}, {"header_len_without_header", good},
                  {"negative_body", good},   {"body_len_without_body", good}};
  cases[0].req.url = nullptr;
  cases[1].req.method = 3;
  cases[2].req.header_len = -1;
  cases[3].req.header = nullptr;
  // The body pointer is valid here, so the negative length alone must cause the refusal. The next
  // row is the reverse, a length of 3 without a body.
  cases[4].req.body = body;
  cases[4].req.body_len = -3;
  cases[5].req.body = nullptr;
  cases[5].req.body_len = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(request_is_sendable(&c.req));
  }
  EXPECT_FALSE(request_is_sendable(nullptr));
}

// Splits the URL and composes the request as one string. The gateway address is passed for every
// request, but shows up in the text only when use_proxy is set. The checks are EXPECT and not
// ASSERT, because an ASSERT cannot be used in a function that returns a value.
std::string compose(const AdHttpReq& req, const char* url_text) {
  AdHttpUrl url = {};
  EXPECT_EQ(split_url(url_text, &url), 0);
  int32_t len = -1;
  char* text = compose_request(req, url, "10.0.0.172", &len);
  EXPECT_NE(text, nullptr);
  // Built from the returned length, not from a terminating zero, since a POST body may hold zero
  // bytes.
  std::string out(text, static_cast<size_t>(len));
  // The caller owns both the text and the split URL, and each has its own release function.
  ad_free(text);
  clear_url(&url);
  return out;
}

// Compares whole requests byte for byte, so the order of the lines counts: Host, the caller's
// lines, Content-Length for a POST, then Connection. The Connection line belongs to requests whose
// connection is not kept; with a keep-alive time set, the pool tests expect none.
TEST(RequestText, Forms) {
  const std::string block = "Accept: */*\r\nX-Tovi: 1\r\n";
  // The zero in the middle shows that the body is copied by length: all 3 bytes must follow the
  // head.
  const char body[] = {'a', '\0', 'b'};
  struct Case {
    const char* name;
    const char* url;
    uint16_t method;
    uint16_t use_proxy;
    bool with_header;
    bool with_body;
    std::string expected;
    bool header_pointer_only = false;  // header set, header_len 0
  };
  // The Host line names a port only when it differs from the scheme's default: 80 is left out for
  // http but written for https. The gateway form instead puts the real host in X-Online-Host,
  // there with the port even when it is 80, and the gateway's address in Host.
  const Case cases[] = {
      {"get_with_header_block", "http://ads.tovi.test/ad?x=1", 0, 0, true, false,
       "GET /ad?x=1 HTTP/1.1\r\nHost: ads.tovi.test\r\n" + block +
           "Connection: Close\r\n\r\n"},
      {"method_2_is_get_and_no_path_is_slash", "http://h", 2, 0, false, false,
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n"},
      {"host_line_names_a_port_other_than_80", "http://h:8080/p", 0, 0, false, false,
       "GET /p HTTP/1.1\r\nHost: h:8080\r\nConnection: Close\r\n\r\n"},
      {"host_line_of_port_80_written_out_stays_bare", "http://h:80/p", 0, 0, false, false,
       "GET /p HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n"},
      {"get_carries_no_body", "http://h/p", 0, 0, false, true,
       "GET /p HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n"},
      {"post_with_binary_body", "http://h/p", 1, 0, true, true,
       "POST /p HTTP/1.1\r\nHost: h\r\n" + block + "Content-Length: 3\r\n" +
           "Connection: Close\r\n\r\n" + std::string(body, 3)},
      {"gateway_form", "http://media.tovi.test:8081/a.gif", 0, 1, true, false,
       "GET /a.gif HTTP/1.1\r\nX-Online-Host: media.tovi.test:8081\r\nHost: 10.0.0.172\r\n" +
           block + "Connection: Close\r\n\r\n"},
      {"gateway_form_default_port", "http://m/a", 0, 1, false, false,
       "GET /a HTTP/1.1\r\nX-Online-Host: m:80\r\nHost: 10.0.0.172\r\nConnection: Close\r\n\r\n"},
      {"ipv6_host_line_in_brackets_then_the_port", "http://[::1]:9/x", 0, 0, false, false,
       "GET /x HTTP/1.1\r\nHost: [::1]:9\r\nConnection: Close\r\n\r\n"},
      {"ipv6_host_line_default_port", "http://[::1]/x", 0, 0, false, false,
       "GET /x HTTP/1.1\r\nHost: [::1]\r\nConnection: Close\r\n\r\n"},
      {"https_port_443_stays_bare", "https://h/p", 0, 0, false, false,
       "GET /p HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n"},
      {"https_on_port_80_names_it", "https://h:80/p", 0, 0, false, false,
       "GET /p HTTP/1.1\r\nHost: h:80\r\nConnection: Close\r\n\r\n"},
      {"header_pointer_with_length_0", "http://h/p", 0, 0, false, false,
       "GET /p HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdHttpReq req = {};
    req.url = c.url;
    req.method = c.method;
    req.use_proxy = c.use_proxy;
    if (c.with_header) {
      req.header = block.c_str();
      req.header_len = static_cast<int32_t>(block.size());
    }
    // Leaves header_len at 0, so the expected text must hold none of the block's lines.
    if (c.header_pointer_only) req.header = block.c_str();
    if (c.with_body) {
      req.body = body;
      req.body_len = 3;
    }
    EXPECT_EQ(compose(req, c.url), c.expected);
  }
}

TEST(RequestText, LongPathAndHeaderFitExactly) {
  std::string path = "/" + std::string(5000, 'p');
  std::string url = "http://h" + path;
  std::string header = "X-Big: " + std::string(3000, 'v') + "\r\n";
  AdHttpReq req = {};
  req.url = url.c_str();
  req.header = header.c_str();
  req.header_len = static_cast<int32_t>(header.size());
  EXPECT_EQ(compose(req, url.c_str()),
            "GET " + path + " HTTP/1.1\r\nHost: h\r\n" + header + "Connection: Close\r\n\r\n");
}

}  // namespace
