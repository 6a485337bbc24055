#include "device/bus_watch.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "modbus/status.h"

namespace {

// A simulated RS-485 line: each read takes its time on a shared clock, a
// cabinet off the line costs the watch's no-reply time, and the read after a
// silence first waits out the rest of the quiet line as the RTU engine does.
struct FakeCabinet {
  bool silent = false;
  bool refuses_range = false;  // exception to any read of more than one point
  bool smoke = false;
  bool hightemp = false;
};

class FakeLine : public ModbusMaster, public Clock {
 public:
  int64_t TickMs() override { return now; }
  void SleepMs(int ms) override { now += ms; }

  ModbusStatus Read(uint8_t slave, uint8_t function, uint16_t start, uint16_t count, uint8_t* dest,
                    uint16_t capacity) override {
    if (owes_quiet) now = std::max(now, silence_ms + kRtuTiming.no_reply_ms);
    char line[64];
    std::snprintf(line, sizeof line, "t%lld s%u f%u @%u n%u", static_cast<long long>(now), slave, function, start,
                  count);
    log.push_back(line);
    reads.push_back({now, slave});
    FakeCabinet& c = cabinets[slave];
    if (c.silent) {
      now += kWatchRtuTiming.no_reply_ms;
      owes_quiet = true;
      silence_ms = now;
      return modbus_status::kNoReply;
    }
    owes_quiet = false;
    now += read_ms;
    if (c.refuses_range && count > 1) return 0x80 | function;
    uint8_t data[4] = {};
    // RK coils 1136..1145 or SIEMES input 2 / register 18, as the families lay them out.
    if (function == 1 && start == 1136) data[0] = c.hightemp, data[1] = c.smoke << 1;
    if (function == 1 && start == 1145) data[0] = c.smoke;
    if (function == 1 && start == 1136 && count == 1) data[0] = c.hightemp;
    if (function == 2 && start == 2) data[0] = c.smoke;
    if (function == 3 && start == 18) data[1] = c.hightemp;
    std::copy_n(data, std::min<size_t>(capacity, sizeof data), dest);
    return modbus_status::kOk;
  }
  ModbusStatus WriteSingle(uint8_t, uint8_t, uint16_t, uint16_t) override { return 0; }
  ModbusStatus WriteMultiple(uint8_t, uint16_t, uint16_t, const uint8_t*) override { return 0; }

  // Whether a transaction starting now would first wait for a quiet line.
  bool Owes() const { return owes_quiet && now < silence_ms + kRtuTiming.no_reply_ms; }

  struct ReadAt {
    int64_t t;
    int slave;
  };
  int64_t now = 0;
  int64_t read_ms = 30;
  std::map<int, FakeCabinet> cabinets;
  std::vector<std::string> log;
  std::vector<ReadAt> reads;
  bool owes_quiet = false;
  int64_t silence_ms = 0;
};

class BusWatchTest : public ::testing::Test {
 protected:
  // One second of the page's rhythm: its poll of the shown cabinet (taking
  // poll_ms) at the start of the second, then the watch.
  void Second(const FamilyMap& family = kRkFamily, int64_t poll_ms = 430, int64_t poll_may_wait_ms = 0) {
    line.now = second * kPollPeriodMs;
    const int64_t wait = line.Owes() ? line.silence_ms + kRtuTiming.no_reply_ms - line.now : 0;
    EXPECT_LE(wait, poll_may_wait_ms) << "the poll at " << line.now << " waits for a quiet line";
    watch.PollBegan(family, {1});
    line.now += poll_ms;
    CabinetCheck shown;
    shown.slave = 1;
    shown.answered = true;
    watch.Polled(shown);
    watch.PollEnded();
    const size_t before = line.reads.size();
    watch.RunChecks(nullptr, [this](const CabinetCheck& c) { results.push_back(c); });
    // Nothing the watch sent runs into the next poll.
    EXPECT_LE(line.now, (second + 1) * kPollPeriodMs) << "second " << second;
    for (size_t i = before; i < line.reads.size(); ++i) {
      EXPECT_GE(line.reads[i].t, second * kPollPeriodMs + poll_ms);
    }
    ++second;
  }

  // The seconds (from 0) in which each slave was checked.
  std::map<int, std::vector<int64_t>> ChecksBySlave() const {
    std::map<int, std::vector<int64_t>> by;
    for (const FakeLine::ReadAt& r : line.reads) {
      std::vector<int64_t>& seconds = by[r.slave];
      if (seconds.empty() || seconds.back() != r.t / kPollPeriodMs) seconds.push_back(r.t / kPollPeriodMs);
    }
    return by;
  }

  FakeLine line;
  BusWatch watch{line, line};
  std::vector<CabinetCheck> results;
  int64_t second = 0;
};

TEST_F(BusWatchTest, ChecksOnlyAfterAPollEndedAndOnlyTheOtherCabinets) {
  watch.SetCount(3);
  EXPECT_EQ(watch.RunChecks(nullptr, nullptr), 0) << "no poll yet";
  watch.PollBegan(kRkFamily, {2});
  EXPECT_EQ(watch.RunChecks(nullptr, nullptr), 0) << "the poll runs";
  line.now = 400;
  watch.Polled(CabinetCheck{2, true, false, false});
  watch.PollEnded();
  EXPECT_EQ(watch.RunChecks(nullptr, nullptr), 2);
  EXPECT_EQ(line.log, (std::vector<std::string>{"t400 s1 f1 @1136 n10", "t430 s3 f1 @1136 n10"}));
  EXPECT_EQ(watch.RunChecks(nullptr, nullptr), 0) << "each once per poll";

  // Link closed: nothing until the page polls again.
  watch.Stop();
  line.now = 1000;
  EXPECT_EQ(watch.RunChecks(nullptr, nullptr), 0);
}

TEST_F(BusWatchTest, EveryCabinetEverySecondOnAHealthyLine) {
  watch.SetCount(8);
  for (int i = 0; i < 6; ++i) Second();
  std::map<int, std::vector<int64_t>> by = ChecksBySlave();
  EXPECT_EQ(by.count(1), 0u) << "the shown cabinet is the poll's";
  for (int slave = 2; slave <= 8; ++slave) {
    // The first second learns the cabinets with room for a silence each; then all, every second.
    EXPECT_EQ(by[slave].back(), 5u) << slave;
    EXPECT_GE(by[slave].size(), 5u) << slave;
  }
}

TEST_F(BusWatchTest, ACheckStartsOnlyWhenItFitsBeforeTheNextPoll) {
  // Slow replies and a long poll leave room for some cabinets each second;
  // the others wait their turn, the longest waiting first.
  watch.SetCount(8);
  line.read_ms = 90;
  for (int i = 0; i < 10; ++i) Second(kRkFamily, 500);
  std::map<int, std::vector<int64_t>> by = ChecksBySlave();
  for (int slave = 2; slave <= 8; ++slave) {
    ASSERT_GE(by[slave].size(), 4u) << slave;
    for (size_t i = 1; i < by[slave].size(); ++i) EXPECT_LE(by[slave][i] - by[slave][i - 1], 3u) << slave;
  }
  // No room at all: nothing is sent.
  const size_t before = line.reads.size();
  Second(kRkFamily, 940);
  EXPECT_EQ(line.reads.size(), before);
}

TEST_F(BusWatchTest, SilentCabinetIsAskedAgainEveryTenSecondsAndNeverDelaysThePoll) {
  watch.SetCount(8);
  for (int slave = 2; slave <= 8; ++slave) line.cabinets[slave].silent = true;
  line.cabinets[4].silent = false;
  for (int i = 0; i < 32; ++i) Second();  // Second() asserts the poll never waits
  std::map<int, std::vector<int64_t>> by = ChecksBySlave();
  EXPECT_EQ(by[4].size(), 32u - by[4].front()) << "every second once known";
  for (int slave : {2, 3, 5, 6, 7, 8}) {
    ASSERT_GE(by[slave].size(), 3u) << slave;
    // Not sooner, and not a poll later (a cabinet back is seen within the 10 s).
    for (size_t i = 1; i < by[slave].size(); ++i) EXPECT_EQ(by[slave][i] - by[slave][i - 1], 10u) << slave;
  }

  // One comes back: seen at its next try, then asked every second.
  line.cabinets[6].silent = false;
  for (int i = 0; i < 12; ++i) Second();
  by = ChecksBySlave();
  EXPECT_EQ(by[6].back(), second - 1);
  EXPECT_EQ(by[6][by[6].size() - 2], second - 2);
}

TEST_F(BusWatchTest, ASilentCabinetIsAskedAtItsTurnWhateverThePollTakes) {
  // The poll's length wanders from second to second (the page's timer, a busy
  // PC): the silent cabinet is asked every 10 s all the same, never a poll
  // later, so one back on the line is seen within them.
  watch.SetCount(3);
  line.cabinets[3].silent = true;
  for (int i = 0; i < 45; ++i) Second(kRkFamily, 430 + 20 * (i % 3), i == 0 ? kStarvedSlackMs : 0);
  std::map<int, std::vector<int64_t>> by = ChecksBySlave();
  ASSERT_GE(by[3].size(), 4u);
  for (size_t i = 1; i < by[3].size(); ++i) EXPECT_EQ(by[3][i] - by[3][i - 1], 10u) << i;
}

TEST_F(BusWatchTest, ALongPollStillLeavesEveryCabinetAskedAndASilentOneRetried) {
  // A poll of 700 ms leaves less than a silence and its quiet line (350 ms):
  // cabinets not yet asked, and silent ones past their turn, are asked all
  // the same, pushing the next poll back by at most kStarvedSlackMs.
  watch.SetCount(8);
  line.cabinets[5].silent = true;
  for (int i = 0; i < 8; ++i) Second(kRkFamily, 700, kStarvedSlackMs);
  std::map<int, std::vector<int64_t>> by = ChecksBySlave();
  for (int slave = 2; slave <= 8; ++slave) EXPECT_FALSE(by[slave].empty()) << slave;

  line.cabinets[5].silent = false;
  const int64_t back = second;
  for (int i = 0; i < 14; ++i) Second(kRkFamily, 700, kStarvedSlackMs);
  by = ChecksBySlave();
  ASSERT_GE(by[5].back(), back);
  size_t seen = 0;
  while (by[5][seen] < back) ++seen;
  EXPECT_LE(by[5][seen] - back, 12u) << "the cabinet back on the line is asked within its retry";
}

TEST_F(BusWatchTest, ASilentCabinetsTurnComesBeforeTheOthersChecks) {
  // A poll of 630 ms leaves room for a silence and its quiet line only before
  // the others' checks: the silent cabinet is asked at its turn all the same.
  watch.SetCount(8);
  line.cabinets[5].silent = true;
  // The first second asks every cabinet, this one too, not yet known silent.
  for (int i = 0; i < 35; ++i) Second(kRkFamily, 630, i == 1 ? kStarvedSlackMs : 0);
  std::map<int, std::vector<int64_t>> by = ChecksBySlave();
  ASSERT_GE(by[5].size(), 4u);
  // Its first check came after others in that second; from then on, at its turn.
  for (size_t i = 2; i < by[5].size(); ++i) EXPECT_EQ(by[5][i] - by[5][i - 1], 10u);
  for (int slave : {2, 3, 4, 6, 7, 8}) EXPECT_GE(by[slave].size(), 30u) << slave;
}

TEST_F(BusWatchTest, RangeRefusedFallsBackToThePollsSingleReadsForThatCabinet) {
  watch.SetCount(3);
  line.cabinets[2].refuses_range = true;
  line.cabinets[2].smoke = true;
  line.cabinets[3].hightemp = true;
  Second();
  Second();
  EXPECT_EQ(line.log, (std::vector<std::string>{
                          "t430 s2 f1 @1136 n10", "t460 s2 f1 @1145 n1", "t490 s2 f1 @1136 n1",
                          "t520 s3 f1 @1136 n10",
                          // remembered: the next second asks slave 2 as the poll does at once
                          "t1430 s2 f1 @1145 n1", "t1460 s2 f1 @1136 n1", "t1490 s3 f1 @1136 n10"}));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].smoke, true);
  EXPECT_EQ(results[0].hightemp, false);
  EXPECT_EQ(results[1].smoke, false);
  EXPECT_EQ(results[1].hightemp, true);
}

TEST_F(BusWatchTest, SiemesAsksInputTwoAndRegisterEighteen) {
  watch.SetCount(2);
  line.cabinets[2].smoke = true;
  line.cabinets[2].hightemp = true;
  Second(kSiemesFamily);
  EXPECT_EQ(line.log, (std::vector<std::string>{"t430 s2 f2 @2 n1", "t460 s2 f3 @18 n1"}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].answered);
  EXPECT_EQ(results[0].smoke, true);
  EXPECT_EQ(results[0].hightemp, true);

  // A silent SIEMES cabinet costs one read, not two.
  line.cabinets[2].silent = true;
  line.log.clear();
  Second(kSiemesFamily);
  EXPECT_EQ(line.log, (std::vector<std::string>{"t1430 s2 f2 @2 n1"}));
  EXPECT_FALSE(results.back().answered);

  // What it cost: two answered reads (8-byte requests, replies of 6 and 7
  // bytes) and one unanswered request.
  WatchStats stats = watch.View().stats;
  EXPECT_EQ(stats.checks, 2u);
  EXPECT_EQ(stats.requests, 3u);
  EXPECT_EQ(stats.wire_bytes, 8u + 6 + 8 + 7 + 8);
  EXPECT_EQ(stats.line_ms, 2 * line.read_ms + kWatchRtuTiming.no_reply_ms);
}

TEST_F(BusWatchTest, AnOperatorCallGoesFirst) {
  watch.SetCount(8);
  watch.PollBegan(kRkFamily, {1});
  line.now = 430;
  watch.Polled(CabinetCheck{1, true, false, false});
  watch.PollEnded();
  bool waiting = true;
  EXPECT_EQ(watch.RunChecks([&] { return waiting; }, nullptr), 0);
  EXPECT_TRUE(line.reads.empty());
  // A call arrives after the first check: the watch stops at once and
  // goes on once it is done.
  int asked = 0;
  EXPECT_EQ(watch.RunChecks([&] { return ++asked > 1; }, nullptr), 1);
  EXPECT_EQ(watch.RunChecks(nullptr, nullptr), 6);
}

TEST_F(BusWatchTest, ViewShowsEachCabinetOfTheCount) {
  watch.SetCount(4);
  line.cabinets[2].smoke = true;
  line.cabinets[3].silent = true;
  watch.PollBegan(kRkFamily, {1});
  line.now = 430;
  watch.Polled(CabinetCheck{1, true, false, true});
  watch.PollEnded();
  watch.RunChecks(nullptr, nullptr);
  WatchView view = watch.View();
  EXPECT_EQ(view.selected, 1);
  EXPECT_EQ(view.count, 4);
  EXPECT_TRUE(view.active);
  ASSERT_EQ(view.cabinets.size(), 4u);
  EXPECT_EQ(view.cabinets[0].hightemp, true);
  EXPECT_EQ(view.cabinets[1].smoke, true);
  EXPECT_TRUE(view.cabinets[1].answered_ms_ago.has_value());
  EXPECT_TRUE(view.cabinets[2].seen);
  EXPECT_FALSE(view.cabinets[2].answered);
  EXPECT_FALSE(view.cabinets[2].answered_ms_ago.has_value());
  EXPECT_FALSE(view.cabinets[3].seen) << "no room left for it after a silence";
  line.now += BusWatch::kIdleMs;
  EXPECT_FALSE(watch.View().active);
}

// The program runs for weeks: after 25 days (past 2^31 ms) the cabinets are
// checked on as before. What was seen before a pause longer than kStaleMs
// (a link closed for 25 days, then opened again) is old: stale until checked.
TEST_F(BusWatchTest, GoesOnAfterTwentyFiveDaysAndCallsAnOldStateStale) {
  watch.SetCount(3);
  for (int i = 0; i < 3; ++i) Second();
  auto stale = [this] {
    std::vector<bool> states;
    for (const CabinetView& c : watch.View().cabinets) states.push_back(c.stale);
    return states;
  };
  EXPECT_EQ(stale(), (std::vector<bool>{false, false, false}));
  line.now += kStaleMs + 1;
  EXPECT_EQ(stale(), (std::vector<bool>{true, true, true})) << "nothing asked for kStaleMs";

  const int64_t days25 = 25LL * 24 * 3600 * 1000;
  second += days25 / kPollPeriodMs;
  line.now = second * kPollPeriodMs;
  EXPECT_EQ(stale(), (std::vector<bool>{true, true, true}));
  const size_t before = line.reads.size();
  for (int i = 0; i < 3; ++i) Second();
  std::map<int, std::vector<int64_t>> by = ChecksBySlave();
  for (int slave : {2, 3}) {
    EXPECT_EQ(by[slave].back(), second - 1) << slave << " not checked after 25 days";
  }
  EXPECT_GE(line.reads.size() - before, 6u);
  EXPECT_EQ(stale(), (std::vector<bool>{false, false, false}));
}

}  // namespace
