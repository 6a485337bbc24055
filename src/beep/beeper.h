#ifndef TARNPLC_BEEP_BEEPER_H_
#define TARNPLC_BEEP_BEEPER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include <cjson/cJSON.h>

#include "beep/speaker.h"
#include "command/call.h"

class Clock;

// Sounds the speaker while the beep flag is 1: one 455 ms tone at 800 Hz
// about every 1011 ms. The flag is the only thing it shares with the rest of
// the program; "beep" writes it and nothing else does.
class BeeperThread {
 public:
  static constexpr int kPollMs = 10;
  static constexpr int kToneHz = 800;
  static constexpr int kToneMs = 455;
  static constexpr int kPauseMs = 546;

  BeeperThread(const std::atomic<int16_t>& flag, std::unique_ptr<Speaker> speaker, Clock& clock);

  // One turn of the loop: pause 10 ms, then, if the flag is 1, the tone and
  // the pause after it.
  void Step();

  // Runs Step forever on a detached thread that owns `beeper`; the thread
  // ends with the process. False when no thread could be started, in which
  // case the program simply runs without beeping.
  static bool Start(std::unique_ptr<BeeperThread> beeper);

 private:
  const std::atomic<int16_t>& flag_;
  std::unique_ptr<Speaker> speaker_;
  Clock& clock_;
};

// The "beep" command: the low 16 bits of the number member "val" become the
// beep flag; without such a member the flag keeps its value.
Reply Beep(const cJSON* request, Call& call, std::atomic<int16_t>& flag);

#endif  // TARNPLC_BEEP_BEEPER_H_
