#ifndef TARNPLC_BEEP_SPEAKER_H_
#define TARNPLC_BEEP_SPEAKER_H_

#include <memory>

class Clock;

// The PC beeper, behind an interface so that tests record tones without sound.
class Speaker {
 public:
  virtual ~Speaker() = default;
  // Sounds `hz` for `ms` milliseconds; returns when the tone has ended.
  virtual void Tone(int hz, int ms) = 0;

  // The machine's PC speaker. Where the machine offers none the speaker is
  // silent but still takes the tone's time, and nothing is reported.
  static std::unique_ptr<Speaker> Create(Clock& clock);
};

#endif  // TARNPLC_BEEP_SPEAKER_H_
