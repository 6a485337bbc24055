/*
 * Pings the service manager from a thread of its own while the given check says the program gets
 * on; when the check fails, the ping is left out.
 */
#include "host/service_notify.h"

#include <chrono>

// With a period of 0 no thread is started, and the destructor has nothing to join.
ServiceWatchdog::ServiceWatchdog(std::function<bool(int64_t)> getting_on) : getting_on_(std::move(getting_on)) {
  const int64_t period_ms = WatchdogPeriodMs();
  if (period_ms > 0) thread_ = std::thread([this, period_ms] { Run(period_ms); });
}

ServiceWatchdog::~ServiceWatchdog() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ServiceWatchdog::Run(int64_t period_ms) {
  // Twice a period, so that a ping a little late still comes in time.
  const std::chrono::milliseconds every(period_ms / 2);
  std::unique_lock<std::mutex> lock(mutex_);
  // False after a full wait, true once stop_ is set, which ends the loop without waiting out the
  // half period.
  while (!stopped_.wait_for(lock, every, [this] { return stop_; })) {
    if (getting_on_(period_ms)) NotifyService("WATCHDOG=1");
  }
}
