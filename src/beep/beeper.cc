/*
 * Links the "beep" command to the speaker through one shared flag. Beep stores the value and wakes
 * the waiter; the detached thread repeats Step, which blocks in AwaitBeeping until the flag is 1.
 */
#include "beep/beeper.h"

#include <system_error>
#include <thread>

#include "base/clock.h"
#include "command/members.h"

void BeepFlag::Set(int16_t value) {
  {
    // Stored under the lock, so that a waiter between its check and its
    // sleep cannot miss the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    value_.store(value, std::memory_order_relaxed);
  }
  set_.notify_all();
}

void BeepFlag::AwaitBeeping() {
  if (Beeping()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked again at each wake-up, so a Set to another value sends the thread
  // back to sleep.
  set_.wait(lock, [this] { return Beeping(); });
}

BeeperThread::BeeperThread(BeepFlag& flag, std::unique_ptr<Speaker> speaker, Clock& clock)
    : flag_(flag), speaker_(std::move(speaker)), clock_(clock) {}

void BeeperThread::Step() {
  clock_.SleepMs(kPollMs);
  flag_.AwaitBeeping();
  speaker_->Tone(kToneHz, kToneMs);
  clock_.SleepMs(kPauseMs);
}

bool BeeperThread::Start(std::unique_ptr<BeeperThread> beeper) {
  try {
    // The thread owns the beeper, but the flag and clock are references and must outlive it.
    std::thread([owned = std::move(beeper)] {
      for (;;) owned->Step();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

Reply Beep(const cJSON* request, Call&, BeepFlag& flag) {
  if (auto val = NumberMember(request, "val")) {
    // 65537 is 0x10001, so its low 16 bits give 1.
    flag.Set(static_cast<int16_t>(static_cast<uint16_t>(*val)));
  }
  return ResultAndOp(cJSON_CreateObject(), "success", "beep");
}
