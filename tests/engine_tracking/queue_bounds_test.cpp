// What a report's length does to its way out: a report that finds a slot
// goes out whatever its length; one that finds every slot busy waits only
// up to kReportMaxUrl bytes of URL, so the waiting queue's memory stays
// bounded. The placement is scripted: every slot free or every slot busy.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ad_http.h"
#include "engine/tracking.h"

namespace {

using toviad::engine::kReportMaxUrl;
using toviad::engine::Report;
using toviad::engine::ReportQueue;
using toviad::engine::SendOutcome;

bool g_slots_busy = true;
std::vector<size_t> g_placed;  // URL lengths, as placed

int32_t place(Report& r) {
  if (g_slots_busy) return AD_HTTP_SLOT_ERR;
  g_placed.push_back(r.url.size());
  return 1;
}

void not_sent(Report&) {}

TEST(ReportLength, OnlyReportsUpToTheBoundWaitForASlot) {
  struct Case {
    const char* name;
    size_t url_len;
    bool busy;
    SendOutcome outcome;
  };
  const Case cases[] = {
      {"longest_that_waits", kReportMaxUrl, true, SendOutcome::Queued},
      {"one_byte_longer_is_dropped", kReportMaxUrl + 1, true, SendOutcome::Refused},
      {"much_longer_is_dropped", 4 * kReportMaxUrl, true, SendOutcome::Refused},
      {"longer_goes_out_when_a_slot_is_free", kReportMaxUrl + 1, false, SendOutcome::Placed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportQueue queue(8, &place, &not_sent);
    g_slots_busy = c.busy;
    g_placed.clear();
    Report r;
    r.url = std::string(c.url_len, 'u');
    EXPECT_EQ(queue.submit(std::move(r)), c.outcome);
    // What waits goes out at the next drain with free slots.
    g_slots_busy = false;
    const std::vector<size_t> placed_before = g_placed;
    queue.drain();
    const size_t waited = g_placed.size() - placed_before.size();
    EXPECT_EQ(waited, c.outcome == SendOutcome::Queued ? 1u : 0u);
  }
}

}  // namespace
