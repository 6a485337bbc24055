#ifndef TARNPLC_BASE_CLOCK_H_
#define TARNPLC_BASE_CLOCK_H_

#include <cstdint>

// Time as the link and device code see it: a millisecond tick and a way to
// pause. Behind an interface so that tests can script the polling loops and
// record the pauses without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start (monotonic). 64 bits, so that a
  // duration taken from it holds however long the program runs.
  virtual int64_t TickMs() = 0;
  virtual void SleepMs(int ms) = 0;
};

// The real clock: a monotonic tick and nanosleep-precise pauses.
class SystemClock : public Clock {
 public:
  int64_t TickMs() override;
  void SleepMs(int ms) override;
  // One process-wide instance for the program's links and commands.
  static SystemClock& Instance();
};

#endif  // TARNPLC_BASE_CLOCK_H_
