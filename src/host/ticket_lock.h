#ifndef TARNPLC_HOST_TICKET_LOCK_H_
#define TARNPLC_HOST_TICKET_LOCK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A mutex that lets its waiters in strictly in the order they arrived, so the
// calls of several pages run one at a time and first come, first served
// (a plain mutex may let a late caller overtake).
class TicketLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

#endif  // TARNPLC_HOST_TICKET_LOCK_H_
