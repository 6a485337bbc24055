#include "beep/beeper.h"

#include <system_error>
#include <thread>

#include "base/clock.h"
#include "command/members.h"

BeeperThread::BeeperThread(const std::atomic<int16_t>& flag, std::unique_ptr<Speaker> speaker,
                           Clock& clock)
    : flag_(flag), speaker_(std::move(speaker)), clock_(clock) {}

void BeeperThread::Step() {
  clock_.SleepMs(kPollMs);
  if (flag_.load(std::memory_order_relaxed) != 1) return;
  speaker_->Tone(kToneHz, kToneMs);
  clock_.SleepMs(kPauseMs);
}

bool BeeperThread::Start(std::unique_ptr<BeeperThread> beeper) {
  try {
    std::thread([owned = std::move(beeper)] {
      for (;;) owned->Step();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

Reply Beep(const cJSON* request, Call&, std::atomic<int16_t>& flag) {
  if (auto val = NumberMember(request, "val")) {
    flag.store(static_cast<int16_t>(static_cast<uint16_t>(*val)), std::memory_order_relaxed);
  }
  return ResultAndOp(cJSON_CreateObject(), "success", "beep");
}
