/*
 * Runs the Store against real SQLite files in temporary folders. Polls and events go in through
 * Append and are cut back by Thin; what is left is checked through the Store's own JSON and CSV
 * queries, and through separate SQLite connections that see the file apart from the Store's code.
 * Most tests share a fixture that opens a new, empty store, while the last ones prepare their own
 * file or path to try opening an old layout, a newer one and a missing folder. Times are counted
 * from a whole UTC day, so the expected minute and hour rows can be worked out by hand.
 */
#include "history/store.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/testing.h"
#include "command/call.h"
#include "history_v0_db.h"

namespace {

// 2024-05-01 00:00:00 UTC: whole minutes and days from here on.
const int64_t kStart = 1714521600000;

class StoreTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use store_ without
  // checking it.
  void SetUp() override {
    path_ = folder_.path() + "/history.db";
    std::string error;
    store_ = Store::Open(path_, &error);
    ASSERT_TRUE(store_) << error;
  }
  void TearDown() override {
    store_.reset();
  }

  // Each measurement gets a value of its own, 100 plus its field number, so that mixed-up columns
  // would show. The temperature is set last because the loop over the measurements also writes it.
  static Poll PollAt(int64_t t, int64_t temp, int slave = 1) {
    Poll poll;
    poll.t_ms = t;
    poll.protocol = 2;
    poll.slave = slave;
    for (int f = kY1; f <= kY8; ++f) poll.values[f] = 0;
    for (Field f : kMeasurements) poll.values[f] = 100 + f;
    poll.values[kTemp] = temp;
    return poll;
  }

  TempFolder folder_;  // declared first: removed after the store has closed
  std::string path_;
  std::unique_ptr<Store> store_;
};

// A text that does not parse is recorded as a failure but does not end the test; the caller then
// holds a null root, which cJSON's getters accept.
JsonPtr Parse(const std::string& text) {
  JsonPtr root(cJSON_Parse(text.c_str()));
  EXPECT_TRUE(root) << text.substr(0, 200);
  return root;
}

TEST_F(StoreTest, EightDaysAreThinnedToAWeekOfPollsAndMinuteRows) {
  // One poll every 5 s for eight days; the temperature climbs 0..11 within
  // each minute, so every minute row is min 0, mean 5.5, max 11.
  std::vector<Poll> polls;
  const int64_t end = kStart + 8 * kDayMs;
  // The poll 55 s into a minute gets 55000 / 5000 = 11, and the next one starts again at 0.
  for (int64_t t = kStart; t < end; t += 5000) polls.push_back(PollAt(t, (t % kMinuteMs) / 5000));
  std::vector<Event> events = {{kStart - 366 * kDayMs, EventKind::kAlarm, "", "old"},
                               {kStart + kDayMs, EventKind::kAlarm, "", "kept"}};
  ASSERT_TRUE(store_->Append(polls, events));

  // The default limits apply: by the counts below, seven days of polls stay, and all eight days of
  // minute and hour rows.
  store_->Thin(end, Retention());

  // A day has 17280 polls at one every 5 s, so 120960 are left of 138240.
  EXPECT_EQ(store_->CountRows("samples"), 7 * kDayMs / 5000);
  EXPECT_EQ(store_->CountRows("minutes"), 8 * 24 * 60);
  EXPECT_EQ(store_->CountRows("hours"), 8 * 24);
  // At this time the old event is 374 days back and goes; the other is seven days back and stays.
  EXPECT_EQ(store_->CountRows("events"), 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT min(t), count(DISTINCT n), min(temp_min), max(temp_max), "
                               "min(temp_mean100), max(temp_mean100), max(humi_max) FROM minutes",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), kStart);  // the dropped day lives on in its minutes
  // One distinct n means the minutes whose polls were dropped still count 12 each: thinning must
  // not roll them up again from what is left.
  EXPECT_EQ(sqlite3_column_int64(stmt, 1), 1);
  EXPECT_EQ(sqlite3_column_int64(stmt, 2), 0);
  EXPECT_EQ(sqlite3_column_int64(stmt, 3), 11);
  // The values 0 to 11 add up to 66; 66 / 12 is 5.5, kept in hundredths as 550.
  EXPECT_EQ(sqlite3_column_int64(stmt, 4), 550);
  EXPECT_EQ(sqlite3_column_int64(stmt, 5), 550);
  EXPECT_EQ(sqlite3_column_int64(stmt, 6), 100 + kHumi);
  sqlite3_finalize(stmt);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT min(t) FROM samples", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The poll exactly seven days old is still there, so the age limit drops only what is older.
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), end - 7 * kDayMs);
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  // A year on, the minute rows go too.
  store_->Thin(end + 366 * kDayMs, Retention());
  EXPECT_EQ(store_->CountRows("samples"), 0);
  EXPECT_EQ(store_->CountRows("minutes"), 0);
  EXPECT_EQ(store_->CountRows("hours"), 0);
  EXPECT_EQ(store_->CountRows("events"), 0);
}

// All rows lie within one minute of the time given to Thin, far inside the age limits, so only the
// row ceilings can remove any.
TEST_F(StoreTest, CeilingsHoldTheRowCounts) {
  std::vector<Poll> polls;
  std::vector<Event> events;
  for (int i = 0; i < 50; ++i) {
    polls.push_back(PollAt(kStart + i * 100, i));
    events.push_back({kStart + i, EventKind::kOutput, "", std::to_string(i)});
  }
  ASSERT_TRUE(store_->Append(polls, events));
  Retention retention;
  retention.max_raw_rows = 20;
  retention.max_event_rows = 10;
  store_->Thin(kStart + kMinuteMs, retention);
  EXPECT_EQ(store_->CountRows("samples"), 20);
  EXPECT_EQ(store_->CountRows("events"), 10);
  EventQuery query{kStart, kStart + kDayMs};
  JsonPtr kept = Parse(store_->EventsJson(query));
  // The list starts with the newest event, so finding 49 here shows that the ceiling did not take
  // the latest one.
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(kept.get(), "events"), 0), "text")
                   ->valuestring,
               "49");
}

TEST_F(StoreTest, TrendKeepsPeaksWithinItsColumnsAndBreaksAtGaps) {
  // An hour of one-second polls with one spike, then ten minutes without
  // polls, then ten minutes more.
  std::vector<Poll> polls;
  // The range of 4800 s over a width of 100 makes columns of 48 s. The spike at 1234 s falls into
  // column 25 (1200 to 1247 s), which must give 26 as its low and 90 as its high.
  for (int64_t s = 0; s < 3600; ++s) polls.push_back(PollAt(kStart + s * 1000, s == 1234 ? 90 : 26));
  for (int64_t s = 4200; s < 4800; ++s) polls.push_back(PollAt(kStart + s * 1000, 27));
  polls.push_back(PollAt(kStart + 1000 * 1000, 50, 2));  // another slave's poll is not in slave 1's trend
  ASSERT_TRUE(store_->Append(polls, {}));

  TrendQuery query;
  query.from_ms = kStart;
  query.to_ms = kStart + 4800 * 1000;
  query.width = 100;
  query.slave = 1;
  JsonPtr trend = Parse(store_->TrendJson(query));
  const cJSON* t = cJSON_GetObjectItem(trend.get(), "t");
  const cJSON* temp = cJSON_GetObjectItem(trend.get(), "temp");
  ASSERT_TRUE(cJSON_IsArray(t));
  const int points = cJSON_GetArraySize(t);
  // A column gives at most two points, its low and its high, and the one gap adds a single point
  // of nulls.
  EXPECT_LE(points, 2 * 100 + 1);
  EXPECT_EQ(cJSON_GetArraySize(temp), points);
  int nulls = 0;
  double highest = 0;
  double last_t = 0;
  for (int i = 0; i < points; ++i) {
    double x = cJSON_GetArrayItem(t, i)->valuedouble;
    // The breaking point is placed 1 ms after the last row before the gap, so the times rise
    // strictly even there.
    EXPECT_GT(x, last_t) << i;
    last_t = x;
    const cJSON* v = cJSON_GetArrayItem(temp, i);
    if (cJSON_IsNull(v)) ++nulls;
    else if (v->valuedouble > highest) highest = v->valuedouble;
    // Slave 2's 50 lies above the 26 around it, so if it slipped in it would be the high of its
    // column and show up here.
    EXPECT_FALSE(cJSON_IsNumber(v) && v->valuedouble == 50) << "slave 2 in slave 1's trend";
  }
  EXPECT_EQ(highest, 90);
  // From 3599 s to 4200 s no poll came, more than the 5 s a raw trend bridges; everywhere else the
  // polls are 1 s apart.
  EXPECT_EQ(nulls, 1);
  EXPECT_EQ(cJSON_GetObjectItem(trend.get(), "slave")->valueint, 1);

  // The minute and hour rows answer the same shape, the spike still there.
  for (auto [source, name] : {std::pair{TrendSource::kMinute, "minute"}, std::pair{TrendSource::kHour, "hour"}}) {
    query.source = source;
    JsonPtr rolled = Parse(store_->TrendJson(query));
    EXPECT_STREQ(cJSON_GetObjectItem(rolled.get(), "source")->valuestring, name);
    const cJSON* temps = cJSON_GetObjectItem(rolled.get(), "temp");
    double peak = 0;
    // Each rolled-up row carries its minimum and maximum, and the writer plots the maximum at the
    // end of a column, so a spike of one second outlives even the hour rows.
    for (int i = 0; i < cJSON_GetArraySize(temps); ++i) {
      if (cJSON_IsNumber(cJSON_GetArrayItem(temps, i))) peak = std::max(peak, cJSON_GetArrayItem(temps, i)->valuedouble);
    }
    EXPECT_EQ(peak, 90) << name;
  }
}

TEST_F(StoreTest, TrendCsvHoldsEveryStoredRowOfTheRange) {
  std::vector<Poll> polls;
  for (int64_t s = 0; s < 4500; ++s) polls.push_back(PollAt(kStart + s * 1000, s % 40));
  ASSERT_TRUE(store_->Append(polls, {}));
  // The end is exclusive: seconds 10 to 4009 make 4000 rows. That is two full batches of 2000, so
  // the export has to read a third, empty one before it knows it is done.
  TrendQuery query{kStart + 10 * 1000, kStart + 4010 * 1000, 100, 1, TrendSource::kRaw};
  std::string csv;
  store_->TrendCsv(query, [&csv](const std::string& piece) {
    csv += piece;
    return true;
  });
  EXPECT_EQ(csv.compare(0, 3, "\xEF\xBB\xBF"), 0);
  size_t lines = 0;
  for (char c : csv) lines += c == '\n';
  // One line for the header, then one for each poll.
  EXPECT_EQ(lines, 1 + 4000u);
  EXPECT_NE(csv.find("时间,协议,设备,Y1,"), std::string::npos);
  // The protocol is written by its name, followed by slave 1 and Y1 as 0, as PollAt sets them.
  EXPECT_NE(csv.find(",RK-PLC-网口,1,0,"), std::string::npos);
}

TEST_F(StoreTest, EventsNewestFirstByKindAndTimeAndTheCsvHoldsTheSameRows) {
  std::vector<Event> events = {
      {kStart + 1000, EventKind::kAlarm, "RK-PLC-网口 设备1", "烟雾报警"},
      {kStart + 2000, EventKind::kOutput, "RK-PLC-网口 设备1", "第三路启动"},
      {kStart + 3000, EventKind::kCommand, "RK-PLC-网口 设备1", "温度保存 \"引号\",逗号：成功"},
      {kStart + 4000, EventKind::kAlarm, "RK-PLC-网口 设备1", "烟雾报警解除"},
      {kStart + 9000, EventKind::kAlarm, "", "outside the range"},
  };
  ASSERT_TRUE(store_->Append({}, events));
  // Bit kind - 1 selects a kind, so bits 0 and 5 let in the alarms and the command but not the
  // output. The alarm at 9000 ms is of a wanted kind but past the end of the range.
  EventQuery query{kStart, kStart + 5000, (1u << 0) | (1u << 5), 5000};
  JsonPtr list = Parse(store_->EventsJson(query));
  const cJSON* items = cJSON_GetObjectItem(list.get(), "events");
  std::vector<std::string> texts;
  for (int i = 0; i < cJSON_GetArraySize(items); ++i) {
    texts.push_back(cJSON_GetObjectItem(cJSON_GetArrayItem(items, i), "text")->valuestring);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"烟雾报警解除", "温度保存 \"引号\",逗号：成功", "烟雾报警"}));
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(items, 0), "kind_name")->valuestring, "报警");
  EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(list.get(), "truncated")));

  std::string csv = store_->EventsCsv(query);
  EXPECT_NE(csv.find("时间,类别,设备,内容\r\n"), std::string::npos);
  EXPECT_NE(csv.find(",报警,RK-PLC-网口 设备1,烟雾报警解除\r\n"), std::string::npos);
  EXPECT_NE(csv.find(",操作,RK-PLC-网口 设备1,\"温度保存 \"\"引号\"\",逗号：成功\"\r\n"), std::string::npos);
  EXPECT_EQ(csv.find("第三路"), std::string::npos);
  EXPECT_EQ(csv.find("outside"), std::string::npos);

  // Three events match, so a limit of 2 leaves one out and the flag must be set.
  query.limit = 2;
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(Parse(store_->EventsJson(query)).get(), "truncated")));
}

TEST_F(StoreTest, PollsOfOneMillisecondAreAllKeptAcrossReopening) {
  // Both polls share slave and time; seq, counted from the rows already there, makes them 0 and 1
  // and keeps their keys apart.
  ASSERT_TRUE(store_->Append({PollAt(kStart, 1), PollAt(kStart, 2)}, {}));
  store_.reset();
  std::string error;
  store_ = Store::Open(path_, &error);
  ASSERT_TRUE(store_) << error;
  // A poll older than those stored must be taken too, at its own time.
  ASSERT_TRUE(store_->Append({PollAt(kStart - 5, 3)}, {}));
  EXPECT_EQ(store_->CountRows("samples"), 3);
}

// Runs `sql` on the file through a connection of the test's own; the first
// column of the first row, as text ("" for none).
std::string Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string first;
  // Without captures the lambda converts to the plain function pointer sqlite3_exec wants; the
  // string to fill travels through the void pointer. Returning 0 lets the query go on, where
  // another value would abort it.
  auto keep = [](void* out, int columns, char** values, char**) {
    std::string* text = static_cast<std::string*>(out);
    if (text->empty() && columns > 0 && values[0]) *text = values[0];
    return 0;
  };
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), keep, &first, &message), SQLITE_OK) << sql << ": " << message;
  // The message is allocated by SQLite when the call fails and must be given back this way; after
  // a success it is null, which sqlite3_free accepts.
  sqlite3_free(message);
  sqlite3_close(db);
  return first;
}

// Binary mode keeps line ends untouched, as the comparison of whole files needs.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(StoreTest, TimesStayAsTheClockGaveThemWhenItIsSetBack) {
  // Ten minutes of polls, then the clock set back an hour and ten minutes
  // more; a second cabinet answers in the very millisecond of one poll.
  std::vector<Poll> before, after;
  for (int64_t s = 0; s < 600; ++s) before.push_back(PollAt(kStart + s * 1000, 20));
  // These run from 3600 s to 3001 s before kStart, so they overlap none of the first ten minutes.
  for (int64_t s = 0; s < 600; ++s) after.push_back(PollAt(kStart - 3600 * 1000 + s * 1000, 30));
  ASSERT_TRUE(store_->Append(before, {}));
  ASSERT_TRUE(store_->Append(after, {}));
  ASSERT_TRUE(store_->Append({PollAt(kStart - 3600 * 1000, 99, 2)}, {}));

  EXPECT_EQ(Sql(path_, "SELECT count(*) FROM samples WHERE t >= " + std::to_string(kStart)), "600");
  EXPECT_EQ(Sql(path_, "SELECT min(t) FROM samples"), std::to_string(kStart - 3600 * 1000));
  // The two cabinets' polls share the millisecond but not the slave, so both keep their rows.
  EXPECT_EQ(Sql(path_, "SELECT count(*) FROM samples WHERE t = " + std::to_string(kStart - 3600 * 1000)), "2");
  // Both stretches are rolled up, each into its own minutes and hour.
  EXPECT_EQ(store_->CountRows("minutes"), 10 + 10 + 1);
  // Slave 2's 99 in the same minute must not reach slave 1's maximum of 30.
  EXPECT_EQ(Sql(path_, "SELECT temp_max FROM minutes WHERE slave = 1 AND t = " +
                           std::to_string(kStart - 3600 * 1000)), "30");
  // Slave 1 has polls in two hours, slave 2 in one.
  EXPECT_EQ(store_->CountRows("hours"), 2 + 1);

  TrendQuery query{kStart - 3600 * 1000, kStart - 3000 * 1000, 10, 2, TrendSource::kRaw};
  JsonPtr other = Parse(store_->TrendJson(query));
  EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(other.get(), "temp"), 0)->valueint, 99);

  // A week on from the set-back polls, they go by their own times.
  ASSERT_TRUE(store_->Thin(kStart + 7 * kDayMs - 1800 * 1000, Retention()));
  // Seven days back from that time is 1800 s before kStart. The 601 set-back polls, the latest at
  // 3001 s before kStart, are older and go; the 600 from kStart on stay.
  EXPECT_EQ(store_->CountRows("samples"), 600);
  EXPECT_EQ(Sql(path_, "SELECT min(t) FROM samples"), std::to_string(kStart));
}

TEST_F(StoreTest, LatePollsRollTheirMinuteUpAgain) {
  ASSERT_TRUE(store_->Append({PollAt(kStart + 1000, 10), PollAt(kStart + 2000, 20)}, {}));
  // Two polls, highest 20, mean (10 + 20) / 2 = 15, kept as 1500.
  EXPECT_EQ(Sql(path_, "SELECT n || ' ' || temp_max || ' ' || temp_mean100 FROM minutes"), "2 20 1500");
  ASSERT_TRUE(store_->Append({PollAt(kStart + 59000, 60), PollAt(kStart + 61000, 5)}, {}));
  // The minute row is made anew from all its polls rather than added to: (10 + 20 + 60) / 3 = 30,
  // kept as 3000. The poll at 61 s belongs to the next minute.
  EXPECT_EQ(Sql(path_, "SELECT n || ' ' || temp_max || ' ' || temp_mean100 FROM minutes WHERE t = " +
                           std::to_string(kStart)), "3 60 3000");
  // The hour is rolled up from both minutes: the low of 5 comes from the second, the high of 60
  // from the first.
  EXPECT_EQ(Sql(path_, "SELECT temp_min || ' ' || temp_max FROM hours"), "5 60");
}

TEST_F(StoreTest, CsvKeepsPollsOfOneMillisecondAcrossBatches) {
  // More polls of one millisecond than a batch holds.
  std::vector<Poll> polls(4500, PollAt(kStart, 7));
  ASSERT_TRUE(store_->Append(polls, {}));
  // The range is one millisecond wide, so time alone cannot tell the batches where to go on. The
  // first ends at seq 1999 and the next asks for a seq above that; the batches hold 2000, 2000 and
  // 500 rows.
  TrendQuery query{kStart, kStart + 1, 100, 1, TrendSource::kRaw};
  size_t lines = 0;
  ASSERT_TRUE(store_->TrendCsv(query, [&lines](const std::string& piece) {
    for (char c : piece) lines += c == '\n';
    return true;
  }));
  EXPECT_EQ(lines, 1 + 4500u);
}

TEST_F(StoreTest, QueriesOfAnUnreadableFileSayWhyInsteadOfAnsweringShort) {
  ASSERT_TRUE(store_->Append({PollAt(kStart, 1)}, {{kStart, EventKind::kAlarm, "", "x"}}));
  // Dropped through another connection while the store is open, so its next statements find no
  // table.
  Sql(path_, "DROP TABLE samples; DROP TABLE events");
  TrendQuery trend{kStart, kStart + kMinuteMs, 10, 1, TrendSource::kRaw};
  EventQuery events{kStart, kStart + kMinuteMs};
  std::string error;
  // An empty text, not a trend without points, is what marks a query that failed.
  EXPECT_EQ(store_->TrendJson(trend, &error), "");
  EXPECT_NE(error.find("no such table"), std::string::npos) << error;
  // Both methods have the same signature, so one loop can call them through member pointers.
  for (auto query : {&Store::EventsJson, &Store::EventsCsv}) {
    error.clear();
    EXPECT_EQ(((*store_).*query)(events, &error), "");
    EXPECT_NE(error.find("no such table"), std::string::npos) << error;
  }
  // The header reaches the sink before the table is read, so the return value alone reports the
  // failure.
  EXPECT_FALSE(store_->TrendCsv(trend, [](const std::string&) { return true; }));
  EXPECT_FALSE(store_->Append({PollAt(kStart, 1)}, {}));
  EXPECT_STREQ(store_->failure().kind, "insert");
}

TEST(StoreVersionTest, AFileOfTheFirstReleaseIsBroughtUpToDate) {
  TempFolder folder;
  const std::string path = folder.path() + "/history.db";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(kHistoryV0Db), sizeof kHistoryV0Db);
  }
  // Noted before the store opens the file, to show later that the migration kept each poll's time.
  const std::string times = Sql(path, "SELECT group_concat(t) FROM (SELECT t FROM samples ORDER BY t)");
  ASSERT_EQ(Sql(path, "PRAGMA user_version"), "0");
  std::string error;
  std::unique_ptr<Store> store = Store::Open(path, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_FALSE(store->read_only());
  EXPECT_EQ(Sql(path, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(Sql(path, "SELECT group_concat(t) FROM (SELECT t FROM samples ORDER BY t)"), times);
  EXPECT_EQ(store->CountRows("events"), 3);
  // Its polls had not been rolled up yet; now they are.
  EXPECT_EQ(Sql(path, "SELECT sum(n) FROM minutes"), "10");
  EXPECT_EQ(store->CountRows("hours"), 1);
  EXPECT_EQ(store->CountRows("alarms"), 0);

  // It takes new polls, also of a millisecond it holds already.
  const int64_t first = std::stoll(times);
  Poll poll;
  poll.t_ms = first;
  poll.protocol = 2;
  poll.slave = 1;
  ASSERT_TRUE(store->Append({poll}, {}));
  EXPECT_EQ(store->CountRows("samples"), 11);
  std::string read_error;
  // EventsJson also selects account and address, columns the migration adds, so finding the old
  // event shows that it can be read in the new layout.
  EXPECT_NE(store->EventsJson(EventQuery{first, first + kMinuteMs}, &read_error).find("第三路启动"),
            std::string::npos) << read_error;
  // The store lets go of the file before the check reads it through a connection of its own.
  store.reset();
  EXPECT_EQ(Sql(path, "PRAGMA integrity_check"), "ok");
}

TEST(StoreVersionTest, AFileOfANewerProgramIsOnlyRead) {
  TempFolder folder;
  const std::string path = folder.path() + "/history.db";
  std::string error;
  {
    std::unique_ptr<Store> store = Store::Open(path, &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->Append({}, {{kStart, EventKind::kAlarm, "", "kept"}}));
  }
  // One version above the program's own stands for a layout it does not know.
  Sql(path, "PRAGMA user_version=" + std::to_string(kSchemaVersion + 1));
  // Taken after the first store has closed and the version is changed, so that any later
  // difference comes from the second store.
  const std::string bytes = ReadBytes(path);
  {
    std::unique_ptr<Store> store = Store::Open(path, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->read_only());
    EXPECT_NE(store->EventsJson(EventQuery{kStart, kStart + 1}).find("kept"), std::string::npos);
    EXPECT_FALSE(store->Append({}, {{kStart, EventKind::kAlarm, "", "new"}}));
    // At 400 days on, the default limits would drop the event if thinning were carried out.
    EXPECT_FALSE(store->Thin(kStart + 400 * kDayMs, Retention()));
  }
  // Opening, reading and the two refused writes must leave the file the same byte for byte.
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_EQ(Sql(path, "PRAGMA user_version"), std::to_string(kSchemaVersion + 1));
}

TEST(StoreOpenTest, AFolderThatIsNotThereIsAnError) {
  std::string error;
  EXPECT_FALSE(Store::Open("/nonexistent-folder/history.db", &error));
  // The message has to name the path, so that whoever reads it knows which file could not be
  // opened.
  EXPECT_NE(error.find("/nonexistent-folder/history.db"), std::string::npos);
}

}  // namespace
