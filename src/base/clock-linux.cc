#include "base/clock.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

int64_t SystemClock::TickMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + static_cast<int64_t>(now.tv_nsec) / 1000000;
}

void SystemClock::SleepMs(int ms) {
  if (ms <= 0) return;
  // The serial polling pauses 5 ms about 85 times per live status poll; the
  // kernel's default timer slack (50 us per wake-up) would add up. Slack is
  // kept per thread, hence once in each thread that sleeps.
  static thread_local bool tight = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)tight;
  // An absolute deadline keeps a pause from growing when a signal wakes us.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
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
