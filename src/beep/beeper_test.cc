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
  int64_t TickMs() override { return 0; }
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

// Counts the events in `log` equal to `event`; the caller holds its mutex.
size_t Count(const std::vector<std::string>& events, const std::string& event) {
  size_t n = 0;
  for (const std::string& e : events) n += e == event;
  return n;
}

TEST(BeepFlag, OnlyOneMeansBeeping) {
  BeepFlag flag;
  EXPECT_FALSE(flag.Beeping());
  for (int16_t value : {1, 0, 2, -1, 256, 1}) {
    flag.Set(value);
    EXPECT_EQ(flag.Beeping(), value == 1) << value;
    EXPECT_EQ(flag.Get(), value);
  }
}

TEST(BeeperThread, OneTurnIsAPauseThenToneAndPauseWhileBeeping) {
  Log log;
  FakeClock clock(log);
  BeepFlag flag;
  flag.Set(1);
  BeeperThread beeper(flag, std::make_unique<FakeSpeaker>(log), clock);
  beeper.Step();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"sleep 10", "tone 800 455", "sleep 546"}));
}

// The thread sleeps on a quiet flag instead of looking at it every 10 ms,
// starts the tone once the flag is set to 1 and stops after the turn under
// way once it is set to anything else.
TEST(BeeperThread, WaitsOnTheFlagWithoutWakingUp) {
  // Never freed: the detached thread outlives the test and uses these until
  // the process is gone, after static destructors would have run.
  static Log& log = *new Log;
  static FakeClock& clock = *new FakeClock(log, true);
  static BeepFlag& flag = *new BeepFlag;
  ASSERT_TRUE(BeeperThread::Start(
      std::make_unique<BeeperThread>(flag, std::make_unique<FakeSpeaker>(log), clock)));

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  flag.Set(2);  // quiet too
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(Count(log.events, "tone 800 455"), 0u);
    // A loop that polled every 10 ms would have slept about 35 times by now.
    EXPECT_LE(Count(log.events, "sleep 10"), 2u);
  }

  flag.Set(1);
  std::unique_lock<std::mutex> lock(log.mutex);
  EXPECT_TRUE(log.changed.wait_for(lock, std::chrono::seconds(10),
                                   [] { return Count(log.events, "tone 800 455") >= 3; }));
  lock.unlock();
  flag.Set(0);
  // At most the turn under way ends after the flag went quiet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lock.lock();
  const size_t tones = Count(log.events, "tone 800 455");
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  lock.lock();
  EXPECT_EQ(Count(log.events, "tone 800 455"), tones);
}

struct BeepCase {
  const char* command;
  int16_t flag;
};

TEST(Beep, SetsTheFlagToTheLow16BitsOfVal) {
  BeepFlag flag;
  const HandlerRow<BeepFlag> rows[] = {{"beep", Beep}};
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
    EXPECT_EQ(flag.Get(), c.flag);
  }
}

}  // namespace
