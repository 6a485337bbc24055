// The clock on Windows: the performance counter for the tick, and waitable
// timers of high resolution for the pauses, since Sleep rounds up to the
// system timer's 15.6 ms and the serial polling pauses 5 ms at a time.
#include "base/clock.h"

#include <windows.h>

namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10, 1803), which MinGW's
// headers do not name yet.
constexpr DWORD kHighResolutionTimer = 0x00000002;

int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  return frequency;
}

// One timer per thread that sleeps, made on its first pause and kept for the
// thread's life; null where the system offers no high-resolution timer.
class PauseTimer {
 public:
  PauseTimer()
      : handle_(CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)) {}
  ~PauseTimer() {
    if (handle_) CloseHandle(handle_);
  }
  PauseTimer(const PauseTimer&) = delete;
  PauseTimer& operator=(const PauseTimer&) = delete;

  // False when the pause could not be made with the timer.
  bool Wait(int ms) {
    if (!handle_) return false;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;  // relative, in 100 ns
    if (!SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_;
};

}  // namespace

int64_t SystemClock::TickMs() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  int64_t frequency = CounterFrequency();
  // Seconds and the rest apart, so the product cannot overflow.
  int64_t ms = now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency;
  return ms;
}

void SystemClock::SleepMs(int ms) {
  if (ms <= 0) return;
  static thread_local PauseTimer timer;
  if (!timer.Wait(ms)) Sleep(static_cast<DWORD>(ms));
}

SystemClock& SystemClock::Instance() {
  static SystemClock clock;
  return clock;
}
