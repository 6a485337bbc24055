#include "beep/speaker.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The beeper's rhythm rests on Tone taking the tone's time, whether the
// machine sounds it or not (a frequency Beep refuses fails at once).
TEST(SpeakerWin32, ToneTakesItsTimeSoundedOrNot) {
  std::unique_ptr<Speaker> speaker = Speaker::Create(SystemClock::Instance());
  for (int hz : {800, 0}) {
    auto start = steady_clock::now();
    speaker->Tone(hz, 120);
    EXPECT_GE(steady_clock::now() - start, milliseconds(115)) << hz << " Hz";
  }
}

}  // namespace
