#ifndef TARNPLC_BEEP_BEEPER_H_
#define TARNPLC_BEEP_BEEPER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <cjson/cJSON.h>

#include "beep/speaker.h"
#include "command/call.h"

class Clock;

// The beep flag: 1 means "beep", every other value "quiet". "beep" sets it;
// the beeper thread sleeps on it while it is not 1, so a quiet program has a
// thread that never wakes.
class BeepFlag {
 public:
  void Set(int16_t value);
  int16_t Get() const { return value_.load(std::memory_order_relaxed); }
  bool Beeping() const { return Get() == 1; }
  // Returns once the flag is 1, at once if it already is.
  void AwaitBeeping();

 private:
  std::atomic<int16_t> value_{0};
  std::mutex mutex_;
  std::condition_variable set_;
};

// Sounds the speaker while the beep flag is 1: one 455 ms tone at 800 Hz
// about every 1011 ms. The flag is the only thing it shares with the rest of
// the program; "beep" writes it and nothing else does.
class BeeperThread {
 public:
  static constexpr int kPollMs = 10;
  static constexpr int kToneHz = 800;
  static constexpr int kToneMs = 455;
  static constexpr int kPauseMs = 546;

  BeeperThread(BeepFlag& flag, std::unique_ptr<Speaker> speaker, Clock& clock);

  // One turn of the loop: pause 10 ms, wait for the flag to be 1, then the
  // tone and the pause after it.
  void Step();

  // Runs Step forever on a detached thread that owns `beeper`; the thread
  // ends with the process. False when no thread could be started, in which
  // case the program simply runs without beeping.
  static bool Start(std::unique_ptr<BeeperThread> beeper);

 private:
  BeepFlag& flag_;
  std::unique_ptr<Speaker> speaker_;
  Clock& clock_;
};

// The "beep" command: the low 16 bits of the number member "val" become the
// beep flag; without such a member the flag keeps its value.
Reply Beep(const cJSON* request, Call& call, BeepFlag& flag);

#endif  // TARNPLC_BEEP_BEEPER_H_
