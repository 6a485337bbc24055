/*
 * Times pauses on the monotonic clock, so that setting the wall clock during one neither shortens
 * nor stretches it.
 */
#include "base/clock.h"

#include <cerrno>
#include <ctime>

uint32_t SystemClock::TickMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void SystemClock::SleepMs(int ms) {
  if (ms <= 0) return;
  // An absolute deadline keeps a pause from growing when a signal wakes us.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // clock_nanosleep rejects a tv_nsec of a full second: 5 ms after 0.997 s gives 1002000000,
  // carried as one second and 2000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

SystemClock& SystemClock::Instance() {
  static SystemClock clock;
  return clock;
}
