#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The tick counts milliseconds (not the counter's own units) and a pause
// lasts at least what was asked.
TEST(SystemClockWin32, TickFollowsThePauses) {
  SystemClock& clock = SystemClock::Instance();
  for (int ms : {5, 40}) {
    int64_t before = clock.TickMs();
    auto start = steady_clock::now();
    clock.SleepMs(ms);
    int64_t ticked = clock.TickMs() - before;
    auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(ms)) << ms;
    EXPECT_GE(ticked + 1, ms) << ms;
    EXPECT_LE(ticked, std::chrono::duration_cast<milliseconds>(took).count() + 1) << ms;
  }
}

}  // namespace
