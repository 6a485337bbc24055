#include "beep/beeper.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "command/run_handler.h"

namespace {

// Clock and speaker write into one log, so the order of pauses and tones shows.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;

  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(events);
  }
};

class FakeClock : public Clock {
 public:
  explicit FakeClock(Log& log, bool really_sleep = false) : log_(log), really_sleep_(really_sleep) {}
  uint32_t TickMs() override { return 0; }
  void SleepMs(int ms) override {
    log_.Add("sleep " + std::to_string(ms));
    // The threaded test sleeps a little so the loop does not spin.
    if (really_sleep_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  Log& log_;
  bool really_sleep_;
};

class FakeSpeaker : public Speaker {
 public:
  explicit FakeSpeaker(Log& log) : log_(log) {}
  void Tone(int hz, int ms) override {
    log_.Add("tone " + std::to_string(hz) + " " + std::to_string(ms));
  }

 private:
  Log& log_;
};

TEST(BeeperThread, SoundsOnlyWhileTheFlagIsOne) {
  Log log;
  FakeClock clock(log);
  std::atomic<int16_t> flag{0};
  BeeperThread beeper(flag, std::make_unique<FakeSpeaker>(log), clock);

  const std::vector<std::string> quiet = {"sleep 10"};
  const std::vector<std::string> beeping = {"sleep 10", "tone 800 455", "sleep 546"};
  struct {
    int16_t flag;
    std::vector<std::string> events;
  } cases[] = {{0, quiet}, {1, beeping}, {2, quiet}, {-1, quiet}, {1, beeping}, {256, quiet}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    flag = c.flag;
    beeper.Step();
    EXPECT_EQ(log.Take(), c.events);
  }
}

TEST(BeeperThread, RunsOnItsOwnThread) {
  // Never freed: the detached thread outlives the test and uses these until
  // the process is gone, after static destructors would have run.
  static Log& log = *new Log;
  static FakeClock& clock = *new FakeClock(log, true);
  static std::atomic<int16_t>& flag = *new std::atomic<int16_t>(1);
  ASSERT_TRUE(BeeperThread::Start(
      std::make_unique<BeeperThread>(flag, std::make_unique<FakeSpeaker>(log), clock)));
  std::unique_lock<std::mutex> lock(log.mutex);
  bool toned = log.changed.wait_for(lock, std::chrono::seconds(10), [] {
    for (const std::string& e : log.events) {
      if (e == "tone 800 455") return true;
    }
    return false;
  });
  EXPECT_TRUE(toned);
  flag = 0;
}

struct BeepCase {
  const char* command;
  int16_t flag;
};

TEST(Beep, SetsTheFlagToTheLow16BitsOfVal) {
  std::atomic<int16_t> flag{0};
  const HandlerRow<std::atomic<int16_t>> rows[] = {{"beep", Beep}};
  const BeepCase cases[] = {
      {R"({"cmd":"beep","val":1})", 1},
      {R"({"cmd":"beep","val":"0"})", 1},  // not a number: unchanged
      {R"({"cmd":"beep"})", 1},
      {R"({"cmd":"beep","val":0})", 0},
      {R"({"cmd":"beep","val":65537})", 1},
      {R"({"cmd":"beep","val":-1})", -1},
      {R"({"cmd":"beep","VAL":2.7})", 2},
      {R"({"cmd":"beep","val":true})", 2},
      {R"({"cmd":"beep","val":1e999})", -1},  // held to 2147483647, low bits 0xFFFF
  };
  for (const BeepCase& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(RunHandler(rows, flag, c.command).reply, R"({"res":"success","op":"beep"})");
    EXPECT_EQ(flag.load(), c.flag);
  }
}

}  // namespace
