// The PC beeper on Windows: Beep sounds the tone (through the sound device
// where the machine has no beeper) and returns when it has ended.
#include "beep/speaker.h"

#include <windows.h>

#include "base/clock.h"

namespace {

class BeepSpeaker : public Speaker {
 public:
  explicit BeepSpeaker(Clock& clock) : clock_(clock) {}

  // A machine without a beeper or sound device fails the call at once, and a
  // frequency out of its range is refused: the tone's time is taken all the
  // same, so the beeper keeps its rhythm.
  void Tone(int hz, int ms) override {
    const int64_t start = clock_.TickMs();
    if (ms > 0) Beep(static_cast<DWORD>(hz), static_cast<DWORD>(ms));
    const int64_t elapsed = clock_.TickMs() - start;
    if (elapsed < ms) clock_.SleepMs(ms - static_cast<int>(elapsed));
  }

 private:
  Clock& clock_;
};

}  // namespace

std::unique_ptr<Speaker> Speaker::Create(Clock& clock) {
  return std::make_unique<BeepSpeaker>(clock);
}
