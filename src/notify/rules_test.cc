#include "notify/rules.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const int64_t kMin = 60 * 1000;
const int64_t kT0 = 1'800'000'000'000;  // the alarm is raised

std::string Whats(const std::vector<MessageWhat>& whats) {
  std::string text;
  for (MessageWhat w : whats) text += std::string(text.empty() ? "" : ",") + MessageWhatKey(w);
  return text;
}

TEST(DueFor, FollowsTheRule) {
  struct Case {
    const char* name;
    NotifyRule rule;
    std::optional<int> cleared_min, acked_min;  // after raising
    AlarmNotices queued;                        // last_ms in minutes after raising
    int now_min;
    const char* due;
  };
  const NotifyRule r{true, 5, 10, 30, true};  // N 5, M 10, K 30
  const NotifyRule at_once{true, 0, 10, 30, true};
  const NotifyRule never_more{true, 0, 0, 0, true};
  const NotifyRule quiet_clear{true, 5, 10, 30, false};
  const NotifyRule off{false, 0, 10, 30, true};
  const Case cases[] = {
      {"before N", r, {}, {}, {}, 4, ""},
      {"at N", r, {}, {}, {}, 5, "first"},
      {"at once (N 0)", at_once, {}, {}, {}, 0, "first"},
      {"first sent, not M yet", r, {}, {}, {true, false, false, 0, 5}, 14, ""},
      {"M after the first", r, {}, {}, {true, false, false, 0, 5}, 15, "reminder"},
      {"M after the last reminder", r, {}, {}, {true, false, false, 1, 15}, 25, "reminder"},
      {"K: the second list", r, {}, {}, {true, false, false, 2, 25}, 30, "escalation"},
      {"K and M at once", r, {}, {}, {true, false, false, 2, 20}, 30, "reminder,escalation"},
      {"escalated once only", r, {}, {}, {true, true, false, 3, 30}, 39, ""},
      {"first late: escalation with it", r, {}, {}, {}, 31, "first,escalation"},
      {"acknowledged: nothing more", r, {}, 12, {true, false, false, 0, 5}, 40, ""},
      {"acknowledged before N: nothing", r, {}, 2, {}, 60, ""},
      {"cleared, told of it", r, 20, {}, {true, false, false, 1, 15}, 20, "cleared"},
      {"cleared, no reminders after", r, 20, {}, {true, false, true, 1, 15}, 60, ""},
      {"cleared and acknowledged", r, 20, 21, {true, false, false, 1, 15}, 21, "cleared"},
      {"cleared before anyone was told", r, 3, {}, {}, 10, ""},
      {"no clearing message", quiet_clear, 20, {}, {true, false, false, 1, 15}, 20, ""},
      {"M 0, K 0: the first only", never_more, {}, {}, {true, false, false, 0, 0}, 600, ""},
      {"rule off", off, {}, {}, {}, 60, ""},
  };
  for (const Case& c : cases) {
    AlarmRecord alarm;
    alarm.id = 7;
    alarm.raised_ms = kT0;
    if (c.cleared_min) alarm.cleared_ms = kT0 + *c.cleared_min * kMin;
    if (c.acked_min) alarm.acked_ms = kT0 + *c.acked_min * kMin;
    AlarmNotices queued = c.queued;
    queued.last_ms = kT0 + queued.last_ms * kMin;
    EXPECT_EQ(Whats(DueFor(c.rule, alarm, queued, kT0 + c.now_min * kMin, kMin)), c.due) << c.name;
  }
}

NotifySettings BothChannels() {
  NotifySettings s;
  s.site_name = "一号站";
  s.address = "http://127.0.0.1:8080/";
  s.mail.enabled = true;
  s.mail.to = {"duty@example.org"};
  s.mail.escalate_to = {"chief@example.org", "boss@example.org"};
  s.webhook.enabled = true;
  s.webhook.url = "http://127.0.0.1:9/first";
  s.webhook.escalate_url = "http://127.0.0.1:9/second";
  for (NotifyRule& rule : s.rules) rule = NotifyRule{true, 0, 10, 30, true};
  return s;
}

std::string Cabinet(int protocol, int slave) { return "柜" + std::to_string(protocol) + "-" + std::to_string(slave); }

// One line per message: what, channel, recipients.
std::vector<std::string> Lines(const std::vector<OutboxMessage>& messages) {
  std::vector<std::string> lines;
  for (const OutboxMessage& m : messages) {
    std::string line = std::string(MessageWhatKey(m.what)) + " " + (m.channel == ChannelKind::kMail ? "mail" : "hook");
    for (const std::string& to : m.message.to) line += " " + to;
    lines.push_back(line);
  }
  return lines;
}

using Lines_ = std::vector<std::string>;

// A smoke alarm's life under N 0, M 10, K 30: the planner as the alarm
// service drives it, with the change hook and the tick.
TEST(NotifyPlanner, RemindsUntilAcknowledgedAndTellsTheClearing) {
  NotifyPlanner planner(Cabinet, {}, "run", kMin);
  planner.SetSettings(BothChannels());
  AlarmRecord smoke;
  smoke.id = 3;
  smoke.protocol = 2;
  smoke.slave = 1;
  smoke.raised_ms = kT0;
  EXPECT_EQ(Lines(planner.OnChange(smoke, kT0)),
            (Lines_{"first mail duty@example.org", "first hook http://127.0.0.1:9/first"}));
  EXPECT_TRUE(planner.OnTick({smoke}, kT0 + 9 * kMin).empty());
  EXPECT_EQ(Lines(planner.OnTick({smoke}, kT0 + 10 * kMin)),
            (Lines_{"reminder mail duty@example.org", "reminder hook http://127.0.0.1:9/first"}));
  EXPECT_EQ(Lines(planner.OnTick({smoke}, kT0 + 30 * kMin)),
            (Lines_{"reminder mail duty@example.org", "reminder hook http://127.0.0.1:9/first",
                    "escalation mail chief@example.org boss@example.org",
                    "escalation hook http://127.0.0.1:9/second"}));
  smoke.acked_ms = kT0 + 31 * kMin;
  EXPECT_TRUE(planner.OnChange(smoke, kT0 + 31 * kMin).empty());
  EXPECT_TRUE(planner.OnTick({smoke}, kT0 + 90 * kMin).empty());
  smoke.cleared_ms = kT0 + 95 * kMin;  // acknowledged and cleared: over, off the board
  EXPECT_EQ(Lines(planner.OnChange(smoke, kT0 + 95 * kMin)),
            (Lines_{"cleared mail duty@example.org", "cleared hook http://127.0.0.1:9/first"}));
  EXPECT_TRUE(planner.OnTick({}, kT0 + 96 * kMin).empty());
}

// Messages the outbox never took fall due again: a lost first message is
// planned anew, and a lost clearing message comes back as it was, although
// its alarm, acknowledged and cleared, is over and off the board.
TEST(NotifyPlanner, MessagesTheOutboxLostComeAgain) {
  NotifyPlanner planner(Cabinet, {}, "run", kMin);
  planner.SetSettings(BothChannels());
  AlarmRecord smoke;
  smoke.id = 3;
  smoke.protocol = 2;
  smoke.slave = 1;
  smoke.raised_ms = kT0;
  const std::vector<OutboxMessage> first = planner.OnChange(smoke, kT0);
  ASSERT_EQ(first.size(), 2u);
  planner.Forget(first);
  EXPECT_EQ(Lines(planner.OnTick({smoke}, kT0 + 1000)),
            (Lines_{"first mail duty@example.org", "first hook http://127.0.0.1:9/first"}));
  smoke.acked_ms = kT0 + 2 * kMin;
  smoke.cleared_ms = kT0 + 3 * kMin;
  const std::vector<OutboxMessage> cleared = planner.OnChange(smoke, kT0 + 3 * kMin);
  ASSERT_EQ(cleared.size(), 2u);
  planner.Forget(cleared);
  const std::vector<OutboxMessage> again = planner.OnTick({}, kT0 + 3 * kMin + 200);
  EXPECT_EQ(Lines(again), (Lines_{"cleared mail duty@example.org", "cleared hook http://127.0.0.1:9/first"}));
  for (size_t i = 0; i < again.size() && i < cleared.size(); ++i) {
    EXPECT_EQ(again[i].message.id, cleared[i].message.id) << "the same message, not another";
  }
  EXPECT_TRUE(planner.OnTick({}, kT0 + 3 * kMin + 400).empty());
}

// After a restart the planner knows from the outbox what was queued: the
// first message is not queued again, the reminder keeps its time.
TEST(NotifyPlanner, RestartQueuesNothingTwice) {
  AlarmRecord smoke;
  smoke.id = 3;
  smoke.raised_ms = kT0;
  AlarmNotices kept;
  NoteQueued(&kept, MessageWhat::kFirst, kT0);
  NoteQueued(&kept, MessageWhat::kReminder, kT0 + 10 * kMin);
  NotifyPlanner planner(Cabinet, {{3, kept}}, "run2", kMin);
  planner.SetSettings(BothChannels());
  EXPECT_TRUE(planner.OnTick({smoke}, kT0 + 12 * kMin).empty());
  EXPECT_EQ(Lines(planner.OnTick({smoke}, kT0 + 20 * kMin)),
            (Lines_{"reminder mail duty@example.org", "reminder hook http://127.0.0.1:9/first"}));
}

// An alarm back after its clearing was told, before anyone acknowledged it
// (the board keeps its record): told again as a new raising, then its second
// clearing. Live, and with the notices read back from the outbox at a restart
// before the return or after its first message.
TEST(NotifyPlanner, TellsAReturnAfterItsClearingAsANewRaising) {
  NotifySettings settings = BothChannels();
  settings.webhook.enabled = false;
  for (NotifyRule& rule : settings.rules) rule = NotifyRule{true, 5, 0, 30, true};  // N 5, no reminders, K 30
  struct Case {
    const char* name;
    std::vector<MessageWhat> kept;  // queued before the restart, a minute apart from raising
    bool returned;                  // the return came before the restart
  };
  const Case cases[] = {
      {"no restart", {}, false},
      {"restart after the clearing", {MessageWhat::kFirst, MessageWhat::kCleared}, false},
      {"restart after the return's first", {MessageWhat::kFirst, MessageWhat::kCleared, MessageWhat::kFirst}, true},
  };
  for (const Case& c : cases) {
    AlarmRecord smoke;
    smoke.id = 4;
    smoke.raised_ms = kT0;
    std::vector<std::string> told;
    auto tell = [&told](const std::vector<OutboxMessage>& messages) {
      for (const std::string& line : Lines(messages)) told.push_back(line);
    };
    std::map<int64_t, AlarmNotices> kept;
    int64_t at = kT0;
    for (MessageWhat what : c.kept) NoteQueued(&kept[smoke.id], what, at += kMin);
    NotifyPlanner planner(Cabinet, kept, "run", kMin);
    planner.SetSettings(settings);
    if (c.kept.empty()) {
      tell(planner.OnTick({smoke}, kT0 + 5 * kMin));
      smoke.cleared_ms = kT0 + 10 * kMin;
      tell(planner.OnChange(smoke, kT0 + 10 * kMin));
    } else {
      told = {"first mail duty@example.org", "cleared mail duty@example.org"};
      smoke.cleared_ms = kT0 + 10 * kMin;
    }
    // Back at 20 minutes: the first message 5 minutes later, as the rule says.
    smoke.cleared_ms.reset();
    if (c.returned) {
      told.push_back("first mail duty@example.org");
    } else {
      tell(planner.OnChange(smoke, kT0 + 20 * kMin));
      tell(planner.OnTick({smoke}, kT0 + 24 * kMin));
      EXPECT_EQ(told.size(), 2u) << c.name << ": told before N had passed since the return";
      tell(planner.OnTick({smoke}, kT0 + 25 * kMin));
    }
    tell(planner.OnTick({smoke}, kT0 + 30 * kMin));
    smoke.cleared_ms = kT0 + 31 * kMin;
    tell(planner.OnChange(smoke, kT0 + 31 * kMin));
    tell(planner.OnTick({smoke}, kT0 + 40 * kMin));
    EXPECT_EQ(told, (Lines_{"first mail duty@example.org", "cleared mail duty@example.org",
                            "first mail duty@example.org", "cleared mail duty@example.org"}))
        << c.name;
  }
}

// Without a channel nothing is noted, so the message goes once one is set up;
// a channel with no one to tell is left out.
TEST(NotifyPlanner, WaitsForAChannel) {
  NotifyPlanner planner(Cabinet, {}, "run", kMin);
  AlarmRecord smoke;
  smoke.id = 1;
  smoke.raised_ms = kT0;
  EXPECT_TRUE(planner.OnChange(smoke, kT0).empty());
  NotifySettings settings = BothChannels();
  settings.mail.enabled = false;
  settings.webhook.escalate_url = "";
  planner.SetSettings(settings);
  EXPECT_EQ(Lines(planner.OnTick({smoke}, kT0 + kMin)), (Lines_{"first hook http://127.0.0.1:9/first"}));
  EXPECT_TRUE(planner.OnTick({smoke}, kT0 + 31 * kMin).size() == 1);  // a reminder; no escalation to anyone
}

// The webhook's body is its template filled in, each field a JSON string's
// contents; braces that name no field stay.
TEST(ComposeMessages, FillsTheWebhooksTemplate) {
  NotifySettings settings = BothChannels();
  settings.site_name = "站\"1\"";
  settings.webhook.body_template = R"({"a":"{cabinet}","b":"{state}","t":"{text}","s":"{site}","x":"{nope}"})";
  AlarmRecord alarm;
  alarm.id = 2;
  alarm.raised_ms = kT0;
  alarm.cleared_ms = kT0 + kMin;
  std::vector<OutboxMessage> made =
      ComposeMessages(settings, alarm, "柜1", MessageWhat::kCleared, AlarmNotices(), kT0 + kMin, "k");
  ASSERT_EQ(made.size(), 2u);
  const std::string& body = made[1].message.body;
  EXPECT_EQ(body.substr(0, body.find(",\"t\"")), R"({"a":"柜1","b":"已解除，未确认")");
  EXPECT_NE(body.find(R"("t":"【站\"1\"】解除通知：柜1 烟雾报警\n报警已解除。\n)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("s":"站\"1\"","x":"{nope}"})"), std::string::npos) << body;
  settings.webhook.body_template = "";
  made = ComposeMessages(settings, alarm, "柜1", MessageWhat::kCleared, AlarmNotices(), kT0 + kMin, "k");
  EXPECT_EQ(made[1].message.body.rfind(R"({"msgtype": "text", "text": {"content": "【站\"1\"】)", 0), 0u);
}

TEST(ComposeMessages, TellsWhatWhereWhenAndGivesEachItsOwnId) {
  NotifySettings settings = BothChannels();
  AlarmRecord alarm;
  alarm.id = 12;
  alarm.kind = AlarmKind::kHighTemp;
  alarm.raised_ms = kT0;
  AlarmNotices queued;
  queued.first = true;
  queued.reminders = 1;
  std::vector<OutboxMessage> made =
      ComposeMessages(settings, alarm, "RK-PLC-网口 设备1", MessageWhat::kReminder, queued, kT0 + kMin, "12.reminder.k.5");
  ASSERT_EQ(made.size(), 2u);
  const Message& m = made[0].message;
  EXPECT_EQ(m.subject, "【一号站】提醒：RK-PLC-网口 设备1 超温报警");
  for (const char* part : {"第2次提醒", "站点：一号站", "设备：RK-PLC-网口 设备1", "报警：超温报警", "发生时间：20",
                           "状态：报警中，未确认", "控制程序：http://127.0.0.1:8080/"}) {
    EXPECT_NE(m.body.find(part), std::string::npos) << part << " in " << m.body;
  }
  EXPECT_EQ(made[0].cabinet, "RK-PLC-网口 设备1");
  EXPECT_EQ(m.id, "12.reminder.k.5.m@tarnplc");
  EXPECT_EQ(made[1].message.id, "12.reminder.k.5.w@tarnplc");
  EXPECT_EQ(made[0].created_ms, kT0 + kMin);
  EXPECT_EQ(made[0].next_ms, kT0 + kMin);
}

// Every message about an alarm ends with the link to the phone's alarm view
// when the station knows where other machines reach it, and has none else;
// the webhook carries it in its text.
TEST(ComposeMessages, EndsWithTheAlarmViewWhereThereIsOne) {
  struct Case {
    MessageWhat what;
    const char* view;
    const char* last_line;
  };
  const Case cases[] = {
      {MessageWhat::kFirst, "https://station.example:8443/alarms/view", "查看报警：https://station.example:8443/alarms/view"},
      {MessageWhat::kReminder, "https://10.0.0.5:8443/alarms/view", "查看报警：https://10.0.0.5:8443/alarms/view"},
      {MessageWhat::kEscalation, "https://10.0.0.5:8443/alarms/view", "查看报警：https://10.0.0.5:8443/alarms/view"},
      {MessageWhat::kCleared, "https://10.0.0.5:8443/alarms/view", "查看报警：https://10.0.0.5:8443/alarms/view"},
      {MessageWhat::kFirst, "", "控制程序：http://127.0.0.1:8080/"},
  };
  for (const Case& c : cases) {
    NotifySettings settings = BothChannels();
    settings.alarm_view = c.view;
    AlarmRecord alarm;
    alarm.id = 5;
    alarm.raised_ms = kT0;
    if (c.what == MessageWhat::kCleared) alarm.cleared_ms = kT0 + kMin;
    std::vector<OutboxMessage> made =
        ComposeMessages(settings, alarm, "柜1", c.what, AlarmNotices(), kT0 + kMin, "k");
    ASSERT_EQ(made.size(), 2u) << MessageWhatKey(c.what);
    const std::string& mail = made[0].message.body;
    const std::string last = std::string(c.last_line) + "\n";
    EXPECT_EQ(mail.substr(mail.size() - std::min(mail.size(), last.size())), last) << mail;
    EXPECT_EQ(mail.find("查看报警") == std::string::npos, *c.view == 0) << mail;
    // The webhook's default template: the text as a JSON string.
    EXPECT_NE(made[1].message.body.find(std::string(c.last_line) + "\\n\"}}"), std::string::npos)
        << made[1].message.body;
  }
}

}  // namespace
