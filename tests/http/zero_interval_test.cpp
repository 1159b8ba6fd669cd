// The client with a Java half whose CreateTimer refuses an interval of 0
// (java.util.Timer throws for a period of 0): the poll timer is still made,
// with the shortest interval such a timer takes, and requests complete.
#include "client_fixture.h"
#include "embedded_jvm.h"
#include "scripted_server.h"

using namespace toviad_test;

namespace {

class ZeroRefusingHalf : public HttpClientTest {
 protected:
  static void SetUpTestSuite() {
    JvmOptions options;
    options.class_path = std::string(TOVIAD_ZERO_REFUSING_CLASSES) + ":" + TOVIAD_JAVA_CLASSES;
    start_jvm(options);
    HttpClientTest::SetUpTestSuite();  // the same VM
  }
};

TEST_F(ZeroRefusingHalf, RequestsStillGetAPollTimerAndComplete) {
  ScriptedServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok"));
  // Twice: the second placement comes after the first timer was deleted.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int id = place_get(server.url("/z"));
    ASSERT_EQ(id, 0);
    ASSERT_TRUE(recorder().wait(static_cast<size_t>(round + 1), 5000)) << "no completion";
    std::vector<Outcome> o = recorder().all();
    EXPECT_EQ(o.back().result, AD_HTTP_OK);
    EXPECT_EQ(o.back().body, "ok");
    EXPECT_TRUE(wait_no_poll_timer(5000));
  }
}

}  // namespace
