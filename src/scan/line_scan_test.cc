#include "scan/line_scan.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "modbus/status.h"

namespace {

using std::chrono::milliseconds;

// The cabinets of one line: each read takes read_ms; 2 smoke, 3
// over-temperature, those in `silent` off the line. Counts every read by
// cabinet, and whether two ever ran at once.
struct Line {
  std::mutex mutex;
  std::map<int, int> reads;
  std::vector<int> silent;
  int read_ms = 2;
  std::atomic<bool> wedged{false};  // a read starting now never ends while set
  std::atomic<int> busy{0};
  std::atomic<bool> overlapped{false};

  int Reads(int slave) {
    std::lock_guard<std::mutex> hold(mutex);
    return reads[slave];
  }
  int AllReads() {
    std::lock_guard<std::mutex> hold(mutex);
    int n = 0;
    for (const auto& [slave, count] : reads) n += count;
    return n;
  }
};

class Engine : public ModbusMaster {
 public:
  explicit Engine(Line& line) : line_(line) {}
  ModbusStatus Read(uint8_t slave, uint8_t, uint16_t start, uint16_t, uint8_t* dest, uint16_t capacity) override {
    if (++line_.busy > 1) line_.overlapped = true;
    std::this_thread::sleep_for(milliseconds(line_.read_ms));
    while (line_.wedged) std::this_thread::sleep_for(milliseconds(5));
    bool silent;
    {
      std::lock_guard<std::mutex> hold(line_.mutex);
      ++line_.reads[slave];
      ++reads;
      silent = std::find(line_.silent.begin(), line_.silent.end(), slave) != line_.silent.end();
    }
    --line_.busy;
    if (silent) return modbus_status::kNoReply;
    for (uint16_t i = 0; i < capacity; ++i) dest[i] = 0;
    // The RK family's alarms as the poll and the watch read them.
    if (start == 1145) dest[0] = slave == 2;
    if (start == 1136) dest[0] = slave == 3;
    if (start == 1136 && capacity >= 2) dest[1] = slave == 2 ? 2 : 0;
    return modbus_status::kOk;
  }
  ModbusStatus WriteSingle(uint8_t, uint8_t, uint16_t, uint16_t) override { return 0; }
  ModbusStatus WriteMultiple(uint8_t, uint16_t, uint16_t, const uint8_t*) override { return 0; }
  std::atomic<int> reads{0};

 private:
  Line& line_;
};

struct Findings : public ScanListener {
  void Heard(int, uint8_t, bool) override { ++transactions; }
  void Polled(int, const LivePoll& poll) override {
    std::lock_guard<std::mutex> hold(mutex);
    polls.push_back(poll.slave);
  }
  void Checked(int, const CabinetCheck& check) override {
    std::lock_guard<std::mutex> hold(mutex);
    checks.push_back(check.slave);
  }
  std::atomic<int> transactions{0};
  std::mutex mutex;
  std::vector<int> polls;
  std::vector<int> checks;
};

class LineScanTest : public testing::Test {
 protected:
  void TearDown() override { scan.Stop(); }

  Line line;
  Engine poll{line};
  Engine watch{line};
  Findings heard;
  std::atomic<bool> call_waiting{false};
  std::atomic<bool> link_open{true};
  LineScan scan{LinkKind::kSerial, poll, watch, kRtuWatchLine, SystemClock::Instance(), heard,
                [this] { return link_open.load(); }};
};

// No page at all: the kept cabinet is polled once a second and the others
// of the count are checked, their alarms seen.
TEST_F(LineScanTest, ScansByItself) {
  scan.SetCount(3);
  scan.Show(1, 1);
  scan.Start([this] { return call_waiting.load(); });
  std::this_thread::sleep_for(milliseconds(2600));
  EXPECT_GE(line.Reads(1), 2 * 17);
  EXPECT_LE(line.Reads(1), 3 * 17);
  EXPECT_GT(line.Reads(2), 0);
  EXPECT_GT(line.Reads(3), 0);
  WatchView view = scan.View();
  ASSERT_EQ(view.cabinets.size(), 3u);
  EXPECT_EQ(view.cabinets[1].smoke, true);
  EXPECT_EQ(view.cabinets[2].hightemp, true);
  EXPECT_FALSE(line.overlapped);
}

// Ten pages showing cabinet 1 put one poll a period on the line, and each is
// answered with a result no older than it.
TEST_F(LineScanTest, EveryPageReadsTheOnePoll) {
  scan.Start([this] { return call_waiting.load(); });
  std::atomic<int> answered{0};
  std::vector<std::thread> pages;
  for (int p = 0; p < 10; ++p) {
    pages.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        std::optional<LivePoll> result = scan.Latest(1, 1);
        if (result && result->answered() && result->slave == 1) ++answered;
        std::this_thread::sleep_for(milliseconds(1000));
      }
    });
  }
  for (std::thread& page : pages) page.join();
  EXPECT_EQ(answered, 30);
  EXPECT_LE(line.Reads(1), 4 * 17) << "one poll a second, whatever the pages";
}

// Two cabinets shown whose polls do not both fit a period take turns: each
// is polled at least every other period, and never two transactions at once.
TEST_F(LineScanTest, SeveralShownCabinetsTakeTurns) {
  line.read_ms = 35;  // 17 reads: 0.6 s a poll
  scan.SetCount(4);
  scan.Start([this] { return call_waiting.load(); });
  std::atomic<bool> stop{false};
  auto page = [&](uint8_t slave) {
    while (!stop) {
      scan.Latest(1, slave);
      std::this_thread::sleep_for(milliseconds(200));
    }
  };
  std::thread one(page, 1), four(page, 4);
  std::this_thread::sleep_for(milliseconds(6500));
  stop = true;
  one.join();
  four.join();
  EXPECT_GE(line.Reads(1), 3 * 17);
  EXPECT_GE(line.Reads(4), 3 * 17);
  EXPECT_FALSE(line.overlapped);
}

// While an operator's call waits, the scan starts no transaction.
TEST_F(LineScanTest, ACallWaitingGoesFirst) {
  scan.Show(1, 1);
  line.read_ms = 20;
  scan.Start([this] { return call_waiting.load(); });
  std::this_thread::sleep_for(milliseconds(300));
  call_waiting = true;
  std::this_thread::sleep_for(milliseconds(30));  // the transaction on the line ends
  const int before = line.AllReads();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(line.AllReads(), before);
  call_waiting = false;
  std::this_thread::sleep_for(milliseconds(1200));
  EXPECT_GT(line.AllReads(), before);
}

// A read with no reply ends the poll; the next poll of the silent cabinet
// gives up as soon as a check would.
TEST_F(LineScanTest, ASilentCabinetEndsItsPoll) {
  line.silent = {1};
  scan.Show(1, 1);
  scan.Start([this] { return call_waiting.load(); });
  std::optional<LivePoll> first = scan.Latest(1, 1);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->answered());
  EXPECT_EQ(first->status[0], modbus_status::kNoReply);
  EXPECT_EQ(first->status[1], kNothingSent);
  std::this_thread::sleep_for(milliseconds(1100));
  EXPECT_EQ(poll.reads, 1);
  EXPECT_GE(watch.reads, 1);
}

// The scan gets on while its transactions end, even each with no reply,
// while the operators' calls it gives way to end, and while it sleeps with
// its link closed; not while a transaction or a call never ends.
TEST_F(LineScanTest, ProgressIsEndedTransactionsOrAClosedLink) {
  constexpr int64_t kWithinMs = 400;
  auto within = [](int ms, const std::function<bool()>& done) {
    for (int waited = 0; waited < ms; waited += 10) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return done();
  };
  line.silent = {1, 2};
  line.read_ms = 250;  // each read waits out its time-out
  scan.SetCount(2);
  scan.Show(1, 1);
  scan.Start([this] { return call_waiting.load(); });
  EXPECT_FALSE(within(2000, [&] { return !scan.Progressing(kWithinMs); })) << "a PLC that does not answer";
  EXPECT_GT(heard.transactions, 0);

  line.wedged = true;
  EXPECT_TRUE(within(2500, [&] { return !scan.Progressing(kWithinMs); })) << "a read that never ends";
  line.wedged = false;
  EXPECT_TRUE(within(500, [&] { return scan.Progressing(kWithinMs); }));

  call_waiting = true;  // operators' calls, one after another
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    scan.Wake();  // one ended
    EXPECT_TRUE(scan.Progressing(kWithinMs)) << "giving way to calls that end, at " << i;
  }
  EXPECT_TRUE(within(2500, [&] { return !scan.Progressing(kWithinMs); })) << "a call that never ends";
  call_waiting = false;
  EXPECT_TRUE(within(1500, [&] { return scan.Progressing(kWithinMs); }));

  link_open = false;
  std::this_thread::sleep_for(milliseconds(2000));  // the period ends, then the scan sleeps
  EXPECT_FALSE(within(1000, [&] { return !scan.Progressing(kWithinMs); })) << "asleep with the link closed";
}

}  // namespace
