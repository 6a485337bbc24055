/*
 * Runs StationHealth through a table of short stories, on a clock the test sets by hand. Each case
 * gets a StationHealth of its own and gives all its steps to that one object, so what an earlier
 * step showed bears on the later verdicts. The steps of a case therefore have to stand in the
 * order of their times.
 */
#include "host/station_health.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kWindow = StationHealth::kAnswerWindowMs;
const LinkNow kClosed{false, LinkHealth::kClosed, std::nullopt};

LinkNow Up(std::optional<int64_t> answered_ms_ago, bool kept = true) {
  return {kept, LinkHealth::kUp, answered_ms_ago};
}

// Each case a short story on the test's clock: at each step the links as
// they stand and whether the station is healthy then.
TEST(StationHealth, Table) {
  // at_ms counts from the start of the case; the answer ages inside the links count back from
  // at_ms.
  struct Step {
    int64_t at_ms;
    LinkNow serial;
    LinkNow tcp;
    bool healthy;
  };
  // The steps at a limit are exact to the millisecond. Where the scan forgets, an age of 100 at
  // 30000 puts the last answer at 29900, so 44900 would still pass and 44901 fails. Where the link
  // was away, it is up again at 30000 with an answer from 0, so the window lasts through 45000 and
  // 45001 fails.
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"no link open and none kept", {{0, kClosed, kClosed, true}, {60000, kClosed, kClosed, true}}},
      {"a link kept open that is closed", {{0, kClosed, {true, LinkHealth::kClosed, std::nullopt}, false}}},
      {"a link kept open that is away", {{0, kClosed, {true, LinkHealth::kAway, 500}, false}}},
      {"open and away though no longer kept", {{0, kClosed, {false, LinkHealth::kAway, std::nullopt}, false}}},
      {"up, answering every second",
       {{0, kClosed, Up(std::nullopt), true}, {1000, kClosed, Up(200), true}, {60000, kClosed, Up(900), true}}},
      {"up, no answer yet: given the window from coming up",
       {{0, kClosed, Up(std::nullopt), true}, {kWindow, kClosed, Up(std::nullopt), true},
        {kWindow + 1, kClosed, Up(std::nullopt), false}}},
      {"the answers stop: unhealthy once the last is older than the window",
       {{0, kClosed, Up(0), true}, {kWindow, kClosed, Up(kWindow), true},
        {kWindow + 100, kClosed, Up(kWindow + 100), false}, {kWindow + 200, kClosed, Up(50), true}}},
      {"an answer once seen stays known when the scan forgets it",
       {{0, kClosed, Up(0), true}, {30000, kClosed, Up(100), true}, {30500, kClosed, Up(std::nullopt), true},
        {29900 + kWindow + 1, kClosed, Up(std::nullopt), false}}},
      {"away and back: the window counts from coming up again, not from an old answer",
       {{0, kClosed, Up(0), true}, {1000, kClosed, {true, LinkHealth::kAway, 1000}, false},
        {30000, kClosed, Up(30000), true}, {30000 + kWindow + 1, kClosed, Up(30000 + kWindow + 1), false}}},
      {"both links: one away is enough",
       {{0, Up(100), Up(100), true}, {1000, Up(100), {true, LinkHealth::kAway, std::nullopt}, false}}},
      {"both links: one silent is enough",
       {{0, Up(0), Up(0), true}, {kWindow + 1, Up(100), Up(kWindow + 1), false}}},
      {"open though not kept (the file not written): its line must answer too",
       {{0, kClosed, Up(std::nullopt, false), true}, {kWindow + 1, kClosed, Up(std::nullopt, false), false}}},
  };
  for (const Case& c : cases) {
    int64_t now = 1000000;
    const int64_t start = now;
    // The lambda holds `now` by reference, so setting it in the loop moves the clock.
    StationHealth health([&now] { return now; });
    for (const Step& step : c.steps) {
      now = start + step.at_ms;
      EXPECT_EQ(health.Healthy(step.serial, step.tcp), step.healthy) << c.what << " at " << step.at_ms << " ms";
    }
  }
}

}  // namespace
