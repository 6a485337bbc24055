/*
 * Checks the state name that WatchJson gives a cabinet for combinations of seen, stale, answered
 * and the two flags, by parsing the printed JSON again as a page would.
 */
#include "host/scan_service.h"

#include <string>

#include <gtest/gtest.h>

#include "command/call.h"

namespace {

// What the strip shows of each cabinet the watch saw.
TEST(WatchJsonTest, StatesOfTheCabinets) {
  // The stale row has both flags known and false, so it would read "normal" if staleness were not
  // tested first. The row that answered without flags must not read "normal" either.
  struct Case {
    bool seen, stale, answered;
    std::optional<bool> smoke, hightemp;
    const char* state;
  } cases[] = {
      {false, false, false, std::nullopt, std::nullopt, "unknown"},
      {true, true, true, false, false, "unknown"},  // an old state may be wrong now
      {true, false, false, std::nullopt, std::nullopt, "silent"},
      {true, false, true, std::nullopt, std::nullopt, "unknown"},
      {true, false, true, false, false, "normal"},
      {true, false, true, true, false, "smoke"},
      {true, false, true, false, true, "hightemp"},
      {true, false, true, true, true, "both"},
  };
  for (const Case& c : cases) {
    WatchView view;
    CabinetView cabinet;
    cabinet.id = 1;
    cabinet.seen = c.seen;
    cabinet.stale = c.stale;
    cabinet.answered = c.answered;
    cabinet.smoke = c.smoke;
    cabinet.hightemp = c.hightemp;
    view.cabinets.push_back(cabinet);
    JsonPtr root(cJSON_Parse(WatchJson(view, PollStats()).c_str()));
    // Points into the tree that root owns, so root has to live until the comparison is done.
    const cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItem(root.get(), "cabinets"), 0);
    EXPECT_STREQ(cJSON_GetObjectItem(first, "state")->valuestring, c.state) << c.seen << c.stale << c.answered;
  }
}

}  // namespace
