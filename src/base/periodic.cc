/*
 * Runs a step repeatedly on its own thread; stop_, guarded by mutex_, carries the request to end.
 */
#include "base/periodic.h"

void Periodic::Start(std::chrono::milliseconds period, std::function<void()> step) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this, period, step = std::move(step)] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      // Unlocked during the step, which may itself call Stopping().
      lock.unlock();
      step();
      lock.lock();
      // The predicate is tested before sleeping, so a stop asked during the step is not missed.
      wake_.wait_for(lock, period, [this] { return stop_; });
    }
  });
}

bool Periodic::Stopping() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stop_;
}

void Periodic::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}
