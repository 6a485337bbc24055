#include "history/recorder.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/testing.h"
#include "command/call.h"

namespace {

const char kTcpGbk[] = "RK-PLC-\xCD\xF8\xBF\xDA";  // RK-PLC-网口

// A poll of cabinet 1 on RK-PLC-网口 that read everything.
Poll PollOf(int y3, int smoke) {
  Poll poll;
  poll.protocol = 2;
  poll.slave = 1;
  for (int f = kY1; f <= kY8; ++f) poll.values[f] = f == kY3 ? y3 : 0;
  const int64_t clock[] = {2024, 5, 1, 8, 0, 0, 3};
  for (int k = 0; k < 7; ++k) poll.values[kYear + k] = clock[k];
  poll.values[kComm] = poll.values[kMode] = poll.values[kAutomanual] = 1;
  poll.values[kTmrEn] = poll.values[kHightemp] = 0;
  poll.values[kSmoke] = smoke;
  for (Field f : kMeasurements) poll.values[f] = 0;
  poll.values[kTemp] = 31;
  poll.values[kPower] = 1000;
  return poll;
}

class HistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.path() + "/history.db";
    std::string error;
    history_ = History::Open(path_, &error);
    ASSERT_TRUE(history_) << error;
  }
  void TearDown() override {
    history_.reset();
  }

  void Call(const std::string& request, const std::optional<std::string>& reply, const std::string& account = "",
            const std::string& address = "") {
    JsonPtr parsed(cJSON_Parse(request.c_str()));
    ASSERT_TRUE(parsed) << request;
    history_->Record(cJSON_GetObjectItem(parsed.get(), "cmd")->valuestring, parsed.get(), reply, account, address);
  }

  TempFolder folder_;  // declared first: removed after the store has closed
  std::string path_;
  std::unique_ptr<History> history_;
};

TEST_F(HistoryTest, PollsAndCommandsBecomeTrendsAndEvents) {
  history_->RecordPoll(PollOf(0, 0));
  Call(std::string("{\"cmd\":\"coil_write\",\"protocol\":\"") + kTcpGbk +
           "\",\"coil_num\":2,\"coil_val\":1,\"slave_id\":1}",
       std::string("{\"op\":\"coil_write\",\"res\":0}"), "otto", "192.0.2.8");
  history_->RecordPoll(PollOf(1, 1));
  // Polls of no cabinet, a poll's call (its values come as a poll) and a
  // call that only reads settings leave nothing.
  for (auto [protocol, slave] : {std::pair{0, 1}, {5, 1}, {2, 0}, {2, 65536}}) {
    Poll none = PollOf(0, 0);
    none.protocol = protocol;
    none.slave = slave;
    history_->RecordPoll(none);
  }
  Call(std::string("{\"cmd\":\"get_data\",\"protocol\":\"") + kTcpGbk + "\",\"slave_id\":1}",
       std::string("{\"ret\":\"data\",\"Y1\":0,\"Y3\":0,\"smoke\":0,\"temp\":40}"), "vera", "192.0.2.7");
  Call("{\"cmd\":\"read_menu\"}", std::string("{}"));
  history_->Flush();

  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  EventQuery events{now - kMinuteMs, now + kMinuteMs};
  JsonPtr list(cJSON_Parse(history_->EventsJson(events).c_str()));
  const cJSON* items = cJSON_GetObjectItem(list.get(), "events");
  std::vector<std::string> texts;
  for (int i = 0; i < cJSON_GetArraySize(items); ++i) {
    const cJSON* item = cJSON_GetArrayItem(items, i);
    texts.push_back(std::string(cJSON_GetObjectItem(item, "text")->valuestring) + " " +
                    cJSON_GetObjectItem(item, "account")->valuestring + "@" +
                    cJSON_GetObjectItem(item, "address")->valuestring);
  }
  // A command carries who sent it; what the polls show carries no one.
  EXPECT_EQ(texts, (std::vector<std::string>{"烟雾报警 @", "第三路启动 @", "第三路启动：成功 otto@192.0.2.8"}));

  TrendQuery trend;
  trend.from_ms = now - kMinuteMs;
  trend.to_ms = now + kMinuteMs;
  JsonPtr points(cJSON_Parse(history_->TrendJson(trend).c_str()));
  const cJSON* temps = cJSON_GetObjectItem(points.get(), "temp");
  // Two polls, or one point when both came in the same millisecond.
  ASSERT_GE(cJSON_GetArraySize(temps), 1);
  ASSERT_LE(cJSON_GetArraySize(temps), 2);
  EXPECT_EQ(cJSON_GetArrayItem(temps, 0)->valueint, 31);
  EXPECT_STREQ(cJSON_GetObjectItem(points.get(), "source")->valuestring, "raw");
}

TEST_F(HistoryTest, WhatWasRecordedIsCommittedWhenItCloses) {
  for (int i = 0; i < 5; ++i) history_->RecordPoll(PollOf(i % 2, 0));
  history_.reset();
  std::string error;
  std::unique_ptr<Store> store = Store::Open(path_, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->CountRows("samples"), 5);
  EXPECT_EQ(store->CountRows("events"), 4);
}

TEST_F(HistoryTest, WatchChecksGiveEventsButNoTrendRows) {
  history_->RecordCheck(AlarmCheck{0, 1, 3, true, false, false});
  history_->RecordCheck(AlarmCheck{0, 1, 3, true, true, false});
  history_->RecordCheck(AlarmCheck{0, 1, 3, false, std::nullopt, std::nullopt});
  history_.reset();
  std::string error;
  std::unique_ptr<Store> store = Store::Open(path_, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->CountRows("samples"), 0);
  EXPECT_EQ(store->CountRows("events"), 2);
}

// A poll is kept with the values it was given, at the time it is recorded:
// a value that could not be read stays empty, a large one whole.
TEST(HistoryPollTest, APollIsKeptAsGivenAtTheTimeItIsRecorded) {
  TempFolder folder;
  const std::string path = folder.path() + "/history.db";
  HistoryOptions options;
  options.now_ms = [] { return int64_t{1714521600000}; };
  std::string error;
  std::unique_ptr<History> history = History::Open(path, &error, options);
  ASSERT_TRUE(history) << error;
  Poll poll = PollOf(1, 0);
  poll.t_ms = 5;
  poll.protocol = 4;
  poll.slave = 65535;
  poll.values[kTemp] = std::nullopt;
  poll.values[kPower] = 4294967295;
  history->RecordPoll(poll);
  history.reset();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* row = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT t, protocol, slave, Y3, temp IS NULL, power, plc_year FROM samples", -1,
                               &row, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
  const int64_t expected[] = {1714521600000, 4, 65535, 1, 1, 4294967295, 2024};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(sqlite3_column_int64(row, c), expected[c]) << "column " << c;
  EXPECT_EQ(sqlite3_step(row), SQLITE_DONE) << "one poll";
  sqlite3_finalize(row);
  sqlite3_close(db);
}

// Each change of an alarm rewrites its row, so the next run gets back the
// ones not over as they were last left, and an acknowledgement is an event.
TEST_F(HistoryTest, AlarmsNotOverComeBackAfterAReopen) {
  AlarmRecord smoke;
  smoke.id = 4;
  smoke.protocol = 1;
  smoke.slave = 2;
  smoke.raised_ms = 1000;
  AlarmRecord lost = smoke;
  lost.id = 5;
  lost.kind = AlarmKind::kLinkLost;
  lost.slave = 0;
  history_->RecordAlarm(smoke, AlarmChange::kRaised);
  history_->RecordAlarm(lost, AlarmChange::kRaised);
  smoke.acked_ms = 2000;
  smoke.acked_by = "本机";
  history_->RecordAlarm(smoke, AlarmChange::kAcked);
  lost.cleared_ms = 3000;
  lost.acked_ms = 3000;
  history_->RecordAlarm(lost, AlarmChange::kCleared);
  history_->RecordSilence("本机");
  history_.reset();

  std::string error;
  history_ = History::Open(path_, &error);
  ASSERT_TRUE(history_) << error;
  int64_t last_id = 0;
  std::vector<AlarmRecord> kept = history_->KeptAlarms(&last_id, &error);
  EXPECT_EQ(last_id, 5);
  ASSERT_EQ(kept.size(), 1u) << error;
  EXPECT_EQ(kept[0].id, 4);
  EXPECT_EQ(kept[0].kind, AlarmKind::kSmoke);
  EXPECT_EQ(kept[0].acked_ms, 2000);
  EXPECT_EQ(kept[0].acked_by, "本机");
  EXPECT_FALSE(kept[0].cleared_ms);
  const std::string events = history_->EventsJson(EventQuery{0, INT64_MAX});
  for (const char* text : {"确认报警：烟雾报警（本机）", "连接中断", "连接恢复", "消音（本机）"}) {
    EXPECT_NE(events.find(text), std::string::npos) << text << " in " << events;
  }
}

OutboxMessage Queued(int64_t alarm_id, MessageWhat what, ChannelKind channel, int64_t t_ms) {
  OutboxMessage m;
  m.alarm_id = alarm_id;
  m.what = what;
  m.channel = channel;
  m.created_ms = m.next_ms = t_ms;
  m.message.id = std::to_string(alarm_id) + "." + MessageWhatKey(what) + "." + std::to_string(t_ms) +
                 (channel == ChannelKind::kMail ? ".m" : ".w") + "@tarnplc";
  m.message.to = channel == ChannelKind::kMail ? std::vector<std::string>{"a@example.org", "b@example.org"}
                                               : std::vector<std::string>{"http://127.0.0.1:9/hook"};
  m.message.subject = "烟雾报警";
  m.message.body = "第一行\n第二行";
  m.cabinet = "RK-PLC-485 设备2";
  return m;
}

// The outbox's life in history.db: queued with the alarm change, read back
// after a restart, taken by the notifier, marked sent, retried, given up, and
// told to the history and the page's banner once.
TEST_F(HistoryTest, TheOutboxKeepsWhatWasQueuedAcrossAReopenAndEachMessagesFate) {
  AlarmRecord smoke;
  smoke.id = 4;
  smoke.protocol = 1;
  smoke.slave = 2;
  smoke.raised_ms = 1000;
  history_->RecordAlarm(smoke, AlarmChange::kRaised,
                        {Queued(4, MessageWhat::kFirst, ChannelKind::kMail, 1000),
                         Queued(4, MessageWhat::kFirst, ChannelKind::kWebhook, 1000)});
  history_->QueueMessages({Queued(4, MessageWhat::kReminder, ChannelKind::kMail, 5000)});
  AlarmRecord over = smoke;  // over: nothing of it is read back
  over.id = 5;
  over.cleared_ms = over.acked_ms = 2000;
  history_->RecordAlarm(over, AlarmChange::kCleared, {Queued(5, MessageWhat::kCleared, ChannelKind::kMail, 2000)});
  history_.reset();

  // Reopened on a clock of this test's own: on the system's, the writer's
  // first thinning (it runs when the writer starts, at any moment of the
  // steps below) would take the messages of 1970 once they are sent or given up.
  std::string error;
  HistoryOptions options;
  options.now_ms = [] { return int64_t{10000}; };
  history_ = History::Open(path_, &error, options);
  ASSERT_TRUE(history_) << error;
  std::map<int64_t, AlarmNotices> notices = history_->KeptNotices(&error);
  ASSERT_EQ(notices.size(), 1u) << error;
  EXPECT_TRUE(notices[4].first);
  EXPECT_EQ(notices[4].reminders, 1);  // the first message went to two channels: noted once
  EXPECT_EQ(notices[4].last_ms, 5000);
  EXPECT_FALSE(notices[4].escalated);

  Outbox& outbox = *history_->outbox();
  std::vector<OutboxMessage> due = outbox.Due(4000, 10);
  ASSERT_EQ(due.size(), 3u);  // the reminder is not due before 5000
  EXPECT_EQ(due[0].message.id, "4.first.1000.m@tarnplc");
  EXPECT_EQ(due[0].message.to, (std::vector<std::string>{"a@example.org", "b@example.org"}));
  EXPECT_EQ(due[0].message.body, "第一行\n第二行");
  EXPECT_EQ(due[0].cabinet, "RK-PLC-485 设备2");
  EXPECT_EQ(due[1].channel, ChannelKind::kWebhook);
  EXPECT_EQ(due[2].alarm_id, 5);
  const int64_t mail = due[0].id, hook = due[1].id, cleared = due[2].id;

  ASSERT_TRUE(outbox.Began(mail));
  ASSERT_TRUE(outbox.Sent(mail, 4100, "250 2.0.0 Ok: queued"));
  ASSERT_TRUE(outbox.Began(hook));
  ASSERT_TRUE(outbox.Failed(hook, "HTTP 503", 9000, false));
  ASSERT_TRUE(outbox.Began(hook));
  ASSERT_TRUE(outbox.Failed(hook, "HTTP 503", 9000, true));
  ASSERT_TRUE(outbox.Failed(hook, "HTTP 503", 9000, true));  // reported already
  ASSERT_TRUE(outbox.Failed(cleared, "550 no such user", std::nullopt, true));
  due = outbox.Due(8999, 10);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].what, MessageWhat::kReminder);
  due = outbox.Due(9000, 10);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, hook);
  EXPECT_EQ(due[0].attempts, 2);
  EXPECT_EQ(history_->outbox()->StatusJson(), "{\"failing\":2,\"answer\":\"550 no such user\",\"pending\":2}");

  // A mail accepted later ends the given-up one's banner; the webhook's
  // keeps failing.
  const int64_t after_the_refusal = 20000;  // the outbox keeps failures at the history's clock (10000)
  ASSERT_TRUE(outbox.Sent(due[1].id, after_the_refusal, "250 Ok"));
  EXPECT_EQ(history_->outbox()->StatusJson(), "{\"failing\":1,\"answer\":\"HTTP 503\",\"pending\":1}");

  const std::string events = history_->EventsJson(EventQuery{0, INT64_MAX});
  for (const char* text : {"通知待发：报警通知（邮件、Webhook）", "通知待发：提醒（邮件）", "通知发送失败：HTTP 503",
                           "通知发送失败：550 no such user"}) {
    EXPECT_NE(events.find(text), std::string::npos) << text << " in " << events;
  }
  EXPECT_EQ(events.find("通知发送失败：HTTP 503"), events.rfind("通知发送失败：HTTP 503"));
}

TEST(HistoryFailureTest, AFailingWriteIsSaidOnceAndCountedForThePage) {
  TempFolder folder;
  const std::string path = folder.path() + "/history.db";
  std::vector<std::string> said;
  HistoryOptions options;
  options.say = [&said](const std::string& line) { said.push_back(line); };
  std::string error;
  std::unique_ptr<History> history = History::Open(path, &error, options);
  ASSERT_TRUE(history) << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The writer's clean-up at start may hold the file for a moment.
  sqlite3_busy_timeout(db, 5000);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE samples", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  for (int batch = 0; batch < 3; ++batch) {
    history->RecordPoll(PollOf(0, 0));
    history->Flush();
  }
  // The clean-up at start may have failed too.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("no such table: samples"), std::string::npos) << said[0];
  JsonPtr status(cJSON_Parse(history->StatusJson().c_str()));
  EXPECT_GE(cJSON_GetObjectItem(status.get(), "write_failures")->valueint, 3);
  EXPECT_STREQ(cJSON_GetObjectItem(status.get(), "last_failure")->valuestring, "insert: no such table: samples");
  EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(status.get(), "read_only")));
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(status.get(), "kinds")), kEventKindCount);
}

// Another connection's statement on the file, as another program would run
// it (busy_timeout: the writer's clean-up at start may hold it a moment).
void OtherProgram(const std::string& path, const char* sql, sqlite3** keep = nullptr) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  if (keep) *keep = db;
  else sqlite3_close(db);
}

// What must be known kept (an acknowledgement) is asked for by its ticket;
// a write that fails says so and hands its messages back to be planned
// again, and an older ticket keeps its own outcome.
TEST(HistoryFailureTest, AFailedRecordIsToldToItsWaiterAndItsMessagesComeBack) {
  TempFolder folder;
  const std::string path = folder.path() + "/history.db";
  std::string error;
  std::unique_ptr<History> history = History::Open(path, &error);
  ASSERT_TRUE(history) << error;
  std::vector<std::string> lost;
  history->SetLostMessages([&lost](const std::vector<OutboxMessage>& messages) {
    for (const OutboxMessage& m : messages) lost.push_back(m.message.id);
  });
  AlarmRecord smoke;
  smoke.id = 4;
  smoke.protocol = 1;
  smoke.slave = 2;
  smoke.raised_ms = 1000;
  const History::Ticket raised =
      history->RecordAlarm(smoke, AlarmChange::kRaised, {Queued(4, MessageWhat::kFirst, ChannelKind::kMail, 1000)});
  EXPECT_TRUE(history->Stored(raised, &error)) << error;

  // A disk that refuses the alarm rows for a while.
  OtherProgram(path, "CREATE TRIGGER full BEFORE INSERT ON alarms BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  smoke.acked_ms = 2000;
  smoke.acked_by = "本机";
  const History::Ticket acked = history->RecordAlarm(
      smoke, AlarmChange::kAcked,
      {Queued(4, MessageWhat::kReminder, ChannelKind::kMail, 2000),
       Queued(4, MessageWhat::kReminder, ChannelKind::kWebhook, 2000)});
  std::string why;
  EXPECT_FALSE(history->Stored(acked, &why));
  EXPECT_NE(why.find("disk full"), std::string::npos) << why;
  EXPECT_EQ(lost, (std::vector<std::string>{"4.reminder.2000.m@tarnplc", "4.reminder.2000.w@tarnplc"}));
  EXPECT_TRUE(history->Stored(raised));
  OtherProgram(path, "DROP TRIGGER full");
  EXPECT_TRUE(history->Stored(history->QueueMessages({Queued(4, MessageWhat::kReminder, ChannelKind::kMail, 3000)})));
  JsonPtr status(cJSON_Parse(history->StatusJson().c_str()));
  EXPECT_GE(cJSON_GetObjectItem(status.get(), "write_failures")->valueint, 1);
  history.reset();

  history = History::Open(path, &error);
  ASSERT_TRUE(history) << error;
  int64_t last_id = 0;
  std::vector<AlarmRecord> kept = history->KeptAlarms(&last_id, &error);
  ASSERT_EQ(kept.size(), 1u) << error;
  EXPECT_FALSE(kept[0].acked_ms) << "the acknowledgement was never stored";
  EXPECT_EQ(history->KeptNotices()[4].reminders, 1);
}

// A writer held up (the file locked by another program) drops what comes
// once it is kMaxQueued behind: each dropped record is a failed write for
// the page, its messages come back, and its ticket tells it was not kept.
TEST(HistoryFailureTest, RecordsDroppedBehindAStuckWriterAreCountedAndHandedBack) {
  TempFolder folder;
  const std::string path = folder.path() + "/history.db";
  std::string error;
  std::unique_ptr<History> history = History::Open(path, &error);
  ASSERT_TRUE(history) << error;
  std::vector<OutboxMessage> lost;
  history->SetLostMessages([&lost](const std::vector<OutboxMessage>& messages) {
    lost.insert(lost.end(), messages.begin(), messages.end());
  });
  sqlite3* holder = nullptr;
  OtherProgram(path, "BEGIN EXCLUSIVE", &holder);
  AlarmRecord smoke;
  smoke.id = 4;
  History::Ticket ticket = 0;
  // The writer takes at most one queue's worth into the batch it is stuck in.
  for (int made = 0; ticket != History::kLost && made < 250000; ++made) {
    ticket = history->RecordAlarm(smoke, AlarmChange::kRaised);
  }
  EXPECT_EQ(ticket, History::kLost);
  EXPECT_FALSE(history->Stored(ticket));
  EXPECT_EQ(history->QueueMessages({Queued(4, MessageWhat::kReminder, ChannelKind::kMail, 5000)}), History::kLost);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].created_ms, 5000);
  JsonPtr status(cJSON_Parse(history->StatusJson().c_str()));
  EXPECT_GE(cJSON_GetObjectItem(status.get(), "write_failures")->valueint, 1);
  EXPECT_EQ(std::string(cJSON_GetObjectItem(status.get(), "last_failure")->valuestring).rfind("queue: ", 0), 0u)
      << cJSON_GetObjectItem(status.get(), "last_failure")->valuestring;
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST(HistoryClockTest, PollsAfterTheClockIsSetBackKeepTheTimesItGives) {
  TempFolder folder;
  const std::string path = folder.path() + "/history.db";
  std::atomic<int64_t> now{1714521600000};  // 2024-05-01 00:00 UTC
  HistoryOptions options;
  options.now_ms = [&now] { return now.load(); };
  std::string error;
  std::unique_ptr<History> history = History::Open(path, &error, options);
  ASSERT_TRUE(history) << error;
  history->RecordPoll(PollOf(0, 0));
  now -= 3600 * 1000;
  history->RecordPoll(PollOf(0, 0));
  history->Flush();
  // Each hour has its own poll, trend and minute row.
  for (int64_t from : {now.load(), now.load() + 3600 * 1000}) {
    TrendQuery trend;
    trend.from_ms = from;
    trend.to_ms = from + 1;
    JsonPtr points(cJSON_Parse(history->TrendJson(trend).c_str()));
    ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(points.get(), "temp")), 1) << from;
    EXPECT_DOUBLE_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(points.get(), "t"), 0)->valuedouble, from / 1000.0);
  }
  history.reset();
  std::unique_ptr<Store> store = Store::Open(path, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->CountRows("minutes"), 2);
}

TEST(HistoryVersionTest, ANewerProgramsFileIsReadAndNeverWritten) {
  TempFolder folder;
  const std::string path = folder.path() + "/history.db";
  std::string error;
  ASSERT_TRUE(Store::Open(path, &error)) << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(kSchemaVersion + 1)).c_str(), nullptr, nullptr,
                         nullptr), SQLITE_OK);
  sqlite3_close(db);

  std::vector<std::string> said;
  HistoryOptions options;
  options.say = [&said](const std::string& line) { said.push_back(line); };
  std::unique_ptr<History> history = History::Open(path, &error, options);
  ASSERT_TRUE(history) << error;
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("newer version"), std::string::npos) << said[0];
  history->RecordPoll(PollOf(0, 0));
  history->Flush();
  JsonPtr status(cJSON_Parse(history->StatusJson().c_str()));
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(status.get(), "read_only")));
  EXPECT_EQ(cJSON_GetObjectItem(status.get(), "write_failures")->valueint, 0);
  history.reset();
  std::unique_ptr<Store> store = Store::Open(path, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->CountRows("samples"), 0);
}

TEST_F(HistoryTest, AStalledCsvDownloadLetsThePageQueryOn) {
  history_->RecordPoll(PollOf(0, 0));
  history_->Flush();
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  TrendQuery trend;
  trend.from_ms = now - kMinuteMs;
  trend.to_ms = now + kMinuteMs;
  std::promise<void> stalled, go_on;
  std::shared_future<void> release = go_on.get_future().share();
  std::thread download([&] {
    history_->TrendCsv(trend, [&](const std::string&) {
      stalled.set_value();
      release.wait();  // a client that takes nothing more
      return false;
    });
  });
  stalled.get_future().wait();
  auto answer = std::async(std::launch::async, [&] { return history_->EventsJson(EventQuery{0, now + kMinuteMs}); });
  const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  go_on.set_value();
  download.join();
  EXPECT_TRUE(answered);
}

}  // namespace
