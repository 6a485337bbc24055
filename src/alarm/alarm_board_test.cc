#include "alarm/alarm_board.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Journaled {
  int64_t id;
  AlarmChange change;
  AlarmState state;
};

// A board on a clock the test moves, recording what it journals.
struct Fixture {
  int64_t now = 1000000;
  std::vector<Journaled> journal;
  AlarmBoard board;

  explicit Fixture(std::vector<AlarmRecord> kept = {}, int64_t last_id = 0)
      : board([this] { return now; },
              [this](const AlarmRecord& r, AlarmChange c) { journal.push_back({r.id, c, r.state()}); },
              std::move(kept), last_id) {}

  std::vector<std::string> States() const {
    std::vector<std::string> states;
    for (const AlarmRecord& r : board.List()) {
      states.push_back(std::string(AlarmKindName(r.kind)) + ":" + AlarmStateName(r.state()) +
                       (r.sounding() ? "+sound" : ""));
    }
    return states;
  }
};

// The life of one alarm, step by step: what the operator and the cabinet do,
// and the list after each step.
TEST(AlarmBoard, StatesFollowTheConditionAndTheOperator) {
  struct Step {
    const char* what;
    std::vector<std::string> after;
  };
  const std::vector<std::vector<Step>> lives = {
      {{"smoke on", {"烟雾报警:active_unacked+sound"}},
       {"silence", {"烟雾报警:active_unacked"}},
       {"ack", {"烟雾报警:active_acked"}},
       {"smoke off", {}}},
      {{"smoke on", {"烟雾报警:active_unacked+sound"}},
       {"smoke off", {"烟雾报警:cleared_unacked"}},
       {"ack", {}}},
      // Back before it was acknowledged: the same alarm sounds again.
      {{"smoke on", {"烟雾报警:active_unacked+sound"}},
       {"silence", {"烟雾报警:active_unacked"}},
       {"smoke off", {"烟雾报警:cleared_unacked"}},
       {"smoke on", {"烟雾报警:active_unacked+sound"}}},
      // A silence holds until another alarm is raised, which sounds alone.
      {{"smoke on", {"烟雾报警:active_unacked+sound"}},
       {"silence", {"烟雾报警:active_unacked"}},
       {"hot on", {"超温报警:active_unacked+sound", "烟雾报警:active_unacked"}},
       {"ack all", {"超温报警:active_acked", "烟雾报警:active_acked"}}},
  };
  for (size_t n = 0; n < lives.size(); ++n) {
    Fixture f;
    for (const Step& step : lives[n]) {
      f.now += 1000;
      const std::string what = step.what;
      const int64_t first = f.board.List().empty() ? 0 : f.board.List().back().id;
      if (what == "smoke on") f.board.Reading(1, 2, true, true, std::nullopt);
      if (what == "smoke off") f.board.Reading(1, 2, true, false, std::nullopt);
      if (what == "hot on") f.board.Reading(1, 2, true, std::nullopt, true);
      if (what == "silence") f.board.Silence();
      if (what == "ack") {
        EXPECT_TRUE(f.board.Acknowledge(first, "本机"));
      }
      if (what == "ack all") {
        EXPECT_EQ(f.board.AcknowledgeAll("本机"), 2);
      }
      EXPECT_EQ(f.States(), step.after) << "life " << n << ", after " << what;
    }
  }
}

TEST(AlarmBoard, JournalsEachChangeOnceAndAcknowledgesOnce) {
  Fixture f;
  f.board.Reading(1, 1, true, true, false);
  f.board.Reading(1, 1, true, true, false);  // no change
  const int64_t id = f.board.List().at(0).id;
  EXPECT_TRUE(f.board.Acknowledge(id, "本机"));
  EXPECT_FALSE(f.board.Acknowledge(id, "本机"));
  EXPECT_FALSE(f.board.Acknowledge(id + 100, "本机"));
  f.board.Reading(1, 1, true, false, false);
  ASSERT_EQ(f.journal.size(), 3u);
  EXPECT_EQ(f.journal[0].change, AlarmChange::kRaised);
  EXPECT_EQ(f.journal[1].change, AlarmChange::kAcked);
  EXPECT_EQ(f.journal[1].state, AlarmState::kActiveAcked);
  EXPECT_EQ(f.journal[2].change, AlarmChange::kCleared);
  EXPECT_EQ(f.journal[2].state, AlarmState::kOver);
  EXPECT_TRUE(f.board.List().empty());
}

TEST(AlarmBoard, ListPutsWhatNeedsTheOperatorFirst) {
  Fixture f;
  f.board.Reading(1, 1, true, true, std::nullopt);  // will be acknowledged
  f.now += 10;
  f.board.Reading(1, 2, true, true, std::nullopt);  // will clear
  f.now += 10;
  f.board.Reading(1, 3, true, true, std::nullopt);  // stays
  f.board.Acknowledge(f.board.List().back().id, "本机");
  f.board.Reading(1, 2, true, false, std::nullopt);
  std::vector<int> slaves;
  for (const AlarmRecord& r : f.board.List()) slaves.push_back(r.slave);
  EXPECT_EQ(slaves, (std::vector<int>{3, 1, 2}));
}

TEST(AlarmBoard, NotAnsweringAfterFiveQuietSecondsWhileTheLinkIsOpen) {
  Fixture f;
  AlarmBoard::Links serial;
  serial.serial_open = true;
  f.board.Reading(1, 4, true, false, false);
  for (int s = 1; s <= 5; ++s) {
    f.now += 1000;
    f.board.Reading(1, 4, false, std::nullopt, std::nullopt);
    f.board.Tick(serial);
    EXPECT_EQ(f.board.List().empty(), s < 5) << s << " s";
  }
  EXPECT_EQ(f.States(), std::vector<std::string>{"PLC无应答:active_unacked+sound"});
  f.now += 1000;
  f.board.Reading(1, 4, true, false, false);
  EXPECT_EQ(f.States(), std::vector<std::string>{"PLC无应答:cleared_unacked"});

  // Never answered since it was first asked: counted from then. A closed
  // link, or a cabinet no longer asked, is not watched.
  f.now += 1000;
  f.board.Reading(2, 9, false, std::nullopt, std::nullopt);
  AlarmBoard::Links tcp;
  tcp.tcp_open = true;
  f.now += kNotAnsweringMs;
  f.board.Tick(tcp);
  EXPECT_EQ(f.board.List().at(0).kind, AlarmKind::kNotAnswering);
  EXPECT_EQ(f.board.List().at(0).slave, 9);
  f.board.Tick(AlarmBoard::Links());
  EXPECT_EQ(f.board.List().at(0).state(), AlarmState::kClearedUnacked);
  f.board.Reading(2, 9, false, std::nullopt, std::nullopt);
  f.now += AlarmBoard::kForgetMs;
  f.board.Tick(tcp);
  EXPECT_EQ(f.board.List().at(0).state(), AlarmState::kClearedUnacked);
}

TEST(AlarmBoard, LinkLostNamesTheLinkWhileItIsAway) {
  Fixture f;
  AlarmBoard::Links links;
  links.tcp_open = links.tcp_away = true;
  f.board.Tick(links);
  EXPECT_TRUE(f.board.List().empty()) << "no protocol read on the link yet";
  f.board.Reading(4, 1, false, std::nullopt, std::nullopt);
  f.board.Tick(links);
  ASSERT_EQ(f.board.List().size(), 1u);
  EXPECT_EQ(f.board.List()[0].kind, AlarmKind::kLinkLost);
  EXPECT_EQ(f.board.List()[0].protocol, 4);
  EXPECT_EQ(f.board.List()[0].slave, 0);
  links.tcp_away = false;
  f.board.Tick(links);
  EXPECT_EQ(f.board.List()[0].state(), AlarmState::kClearedUnacked);
}

TEST(AlarmBoard, KeptAlarmsComeBackUnsilencedAndIdsGoOn) {
  AlarmRecord acked;
  acked.id = 7;
  acked.protocol = 1;
  acked.slave = 1;
  acked.kind = AlarmKind::kSmoke;
  acked.raised_ms = 5;
  acked.acked_ms = 6;
  AlarmRecord over = acked;
  over.id = 9;
  over.kind = AlarmKind::kHighTemp;
  over.cleared_ms = 7;
  Fixture f({acked, over});
  ASSERT_EQ(f.States(), std::vector<std::string>{"烟雾报警:active_acked"});
  // Still standing at the first poll: acknowledged, no sound; a new alarm
  // gets the next id.
  f.board.Reading(1, 1, true, true, true);
  EXPECT_EQ(f.States(), (std::vector<std::string>{"超温报警:active_unacked+sound", "烟雾报警:active_acked"}));
  EXPECT_EQ(f.board.List()[0].id, 10);
}

// "PLC无应答" and "连接中断" kept from a previous run clear by the rules of
// live ones: a closed link, a cabinet not asked for kForgetMs, a link back
// or read with another protocol. One kept cleared is not raised again, and
// a condition that still holds keeps its alarm.
TEST(AlarmBoard, KeptLinkAndPlcAlarmsClearByTheLiveRules) {
  auto kept_alarm = [](int64_t id, int protocol, int slave, AlarmKind kind, bool cleared) {
    AlarmRecord r;
    r.id = id;
    r.protocol = protocol;
    r.slave = slave;
    r.kind = kind;
    r.raised_ms = 5;
    if (cleared) r.cleared_ms = 6;
    return r;
  };
  const std::vector<AlarmRecord> kept = {kept_alarm(1, 1, 3, AlarmKind::kNotAnswering, false),
                                         kept_alarm(2, 2, 0, AlarmKind::kLinkLost, false),
                                         kept_alarm(3, 1, 5, AlarmKind::kNotAnswering, true)};
  struct Case {
    const char* name;
    AlarmBoard::Links links;
    int64_t after_ms;  // since start
    int read_protocol;  // read on the TCP link meanwhile (0: none)
    std::vector<std::string> states;  // of ids 1 and 2
  };
  const std::string quiet = "cleared_unacked", loud = "active_unacked";
  AlarmBoard::Links closed, open, tcp_away;
  open.serial_open = open.tcp_open = true;
  tcp_away = open;
  tcp_away.tcp_away = true;
  const Case cases[] = {
      {"links closed", closed, 0, 0, {quiet, quiet}},
      {"open, not asked yet", open, AlarmBoard::kForgetMs - 1, 0, {loud, quiet}},
      {"open, not asked for kForgetMs", open, AlarmBoard::kForgetMs, 0, {quiet, quiet}},
      {"TCP still away", tcp_away, 0, 0, {loud, loud}},
      {"TCP away, read with another protocol", tcp_away, 0, 4, {loud, quiet}},
  };
  for (const Case& c : cases) {
    Fixture f(kept);
    f.now += c.after_ms;
    if (c.read_protocol) f.board.Reading(c.read_protocol, 1, true, false, false);
    f.board.Tick(c.links);
    std::vector<std::string> states;
    for (int64_t id : {1, 2}) {
      std::string state = "gone";
      for (const AlarmRecord& r : f.board.List()) {
        if (r.id == id) state = AlarmStateName(r.state());
      }
      states.push_back(state);
    }
    EXPECT_EQ(states, c.states) << c.name;
    for (const AlarmRecord& r : f.board.List()) {
      if (r.id == 3) {
        EXPECT_EQ(r.state(), AlarmState::kClearedUnacked) << c.name << ": the cleared one raised again";
      }
    }
  }
}

}  // namespace

namespace {

// An acknowledgement the history could not keep is taken back, whatever
// became of the alarm while the write was awaited.
TEST(AlarmBoard, AnAcknowledgementTakenBackLeavesTheAlarmUnacknowledged) {
  struct Case {
    const char* what;
    bool cleared_before;  // cleared before the acknowledgement
    bool cleared_during;  // cleared while its write was awaited
    bool raised_again;    // and raised anew since
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"active", false, false, false, {"烟雾报警:active_unacked"}},
      {"cleared, so over once acknowledged", true, false, false, {"烟雾报警:cleared_unacked"}},
      {"cleared meanwhile", false, true, false, {"烟雾报警:cleared_unacked"}},
      {"a newer raising stands", false, true, true, {"烟雾报警:active_unacked+sound"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.board.Set(1, 1, AlarmKind::kSmoke, true);
    f.board.Silence();
    if (c.cleared_before) f.board.Set(1, 1, AlarmKind::kSmoke, false);
    const AlarmRecord before = f.board.List().at(0);
    ASSERT_TRUE(f.board.Acknowledge(before.id, "ops")) << c.what;
    if (c.cleared_during) f.board.Set(1, 1, AlarmKind::kSmoke, false);
    if (c.raised_again) f.board.Set(1, 1, AlarmKind::kSmoke, true);
    const uint64_t version = f.board.version();
    f.board.Unacknowledge(before);
    EXPECT_EQ(f.States(), c.after) << c.what;
    EXPECT_EQ(f.board.version() > version, !c.raised_again) << c.what;
    for (const AlarmRecord& r : f.board.List()) {
      if (r.id == before.id) {
        EXPECT_TRUE(r.acked_by.empty()) << c.what;
      }
    }
  }
}

}  // namespace
