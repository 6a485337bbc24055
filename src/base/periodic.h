#ifndef TARNPLC_BASE_PERIODIC_H_
#define TARNPLC_BASE_PERIODIC_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A thread of its own that runs a step at once and then every period until
// stopped; a stop waits only for a step under way, never for the period.
class Periodic {
 public:
  Periodic() = default;
  ~Periodic() { Stop(); }
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

  void Start(std::chrono::milliseconds period, std::function<void()> step);
  // Returns once the thread has ended; nothing runs the step after.
  void Stop();
  // Whether a stop is asked: a long step ends early by it.
  bool Stopping();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

#endif  // TARNPLC_BASE_PERIODIC_H_
