#ifndef TARNPLC_HOST_SERVICE_NOTIFY_H_
#define TARNPLC_HOST_SERVICE_NOTIFY_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Notices to the service manager that started the program, when it asks for
// them in $NOTIFY_SOCKET (a datagram socket's path, or an abstract socket's
// name written with a leading "@"). Without that variable, and on Windows,
// nothing is sent.

// Sends one notice, such as "READY=1"; one that cannot be sent is lost.
void NotifyService(const char* state);

// The watchdog's period in milliseconds ($WATCHDOG_USEC): the manager ends
// the program when no "WATCHDOG=1" came for that long. 0 when there is no
// watchdog for this process (no socket, no period, or $WATCHDOG_PID names
// another process).
int64_t WatchdogPeriodMs();

// Sends "WATCHDOG=1" every half of the watchdog's period, on a thread of
// its own, while `getting_on(period_ms)` says the program got on within the
// whole period; nothing when there is no watchdog. Stops when destroyed.
class ServiceWatchdog {
 public:
  explicit ServiceWatchdog(std::function<bool(int64_t period_ms)> getting_on);
  ~ServiceWatchdog();
  ServiceWatchdog(const ServiceWatchdog&) = delete;
  ServiceWatchdog& operator=(const ServiceWatchdog&) = delete;

 private:
  void Run(int64_t period_ms);

  std::function<bool(int64_t)> getting_on_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

#endif  // TARNPLC_HOST_SERVICE_NOTIFY_H_
