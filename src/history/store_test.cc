#include "history/store.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/testing.h"
#include "command/call.h"

namespace {

// 2024-05-01 00:00:00 UTC: whole minutes and days from here on.
const int64_t kStart = 1714521600000;

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.path() + "/history.db";
    std::string error;
    store_ = Store::Open(path_, &error);
    ASSERT_TRUE(store_) << error;
  }
  void TearDown() override {
    store_.reset();
  }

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
  for (int64_t t = kStart; t < end; t += 5000) polls.push_back(PollAt(t, (t % kMinuteMs) / 5000));
  std::vector<Event> events = {{kStart - 366 * kDayMs, EventKind::kAlarm, "", "old"},
                               {kStart + kDayMs, EventKind::kAlarm, "", "kept"}};
  ASSERT_TRUE(store_->Append(polls, events));

  store_->Thin(end, Retention());

  EXPECT_EQ(store_->CountRows("samples"), 7 * kDayMs / 5000);
  EXPECT_EQ(store_->CountRows("minutes"), 8 * 24 * 60 - 1);  // the last minute may still get polls
  EXPECT_EQ(store_->CountRows("hours"), 8 * 24);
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
  EXPECT_EQ(sqlite3_column_int64(stmt, 1), 1);
  EXPECT_EQ(sqlite3_column_int64(stmt, 2), 0);
  EXPECT_EQ(sqlite3_column_int64(stmt, 3), 11);
  EXPECT_EQ(sqlite3_column_int64(stmt, 4), 550);
  EXPECT_EQ(sqlite3_column_int64(stmt, 5), 550);
  EXPECT_EQ(sqlite3_column_int64(stmt, 6), 100 + kHumi);
  sqlite3_finalize(stmt);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT min(t) FROM samples", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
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
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(kept.get(), "events"), 0), "text")
                   ->valuestring,
               "49");
}

TEST_F(StoreTest, TrendKeepsPeaksWithinItsColumnsAndBreaksAtGaps) {
  // An hour of one-second polls with one spike, then ten minutes without
  // polls, then ten minutes more.
  std::vector<Poll> polls;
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
  EXPECT_LE(points, 2 * 100 + 1);
  EXPECT_EQ(cJSON_GetArraySize(temp), points);
  int nulls = 0;
  double highest = 0;
  double last_t = 0;
  for (int i = 0; i < points; ++i) {
    double x = cJSON_GetArrayItem(t, i)->valuedouble;
    EXPECT_GT(x, last_t) << i;
    last_t = x;
    const cJSON* v = cJSON_GetArrayItem(temp, i);
    if (cJSON_IsNull(v)) ++nulls;
    else if (v->valuedouble > highest) highest = v->valuedouble;
    EXPECT_FALSE(cJSON_IsNumber(v) && v->valuedouble == 50) << "slave 2 in slave 1's trend";
  }
  EXPECT_EQ(highest, 90);
  EXPECT_EQ(nulls, 1);
  EXPECT_EQ(cJSON_GetObjectItem(trend.get(), "slave")->valueint, 1);

  // The minute and hour rows answer the same shape, the spike still there.
  store_->RollUp(kStart + 2 * 3600 * 1000);
  for (auto [source, name] : {std::pair{TrendSource::kMinute, "minute"}, std::pair{TrendSource::kHour, "hour"}}) {
    query.source = source;
    JsonPtr rolled = Parse(store_->TrendJson(query));
    EXPECT_STREQ(cJSON_GetObjectItem(rolled.get(), "source")->valuestring, name);
    const cJSON* temps = cJSON_GetObjectItem(rolled.get(), "temp");
    double peak = 0;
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
  TrendQuery query{kStart + 10 * 1000, kStart + 4010 * 1000, 100, 1, TrendSource::kRaw};
  std::string csv;
  store_->TrendCsv(query, [&csv](const std::string& piece) {
    csv += piece;
    return true;
  });
  EXPECT_EQ(csv.compare(0, 3, "\xEF\xBB\xBF"), 0);
  size_t lines = 0;
  for (char c : csv) lines += c == '\n';
  EXPECT_EQ(lines, 1 + 4000u);
  EXPECT_NE(csv.find("时间,协议,设备,Y1,"), std::string::npos);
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

  query.limit = 2;
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(Parse(store_->EventsJson(query)).get(), "truncated")));
}

TEST_F(StoreTest, PollsGetRisingTimesAcrossReopening) {
  ASSERT_TRUE(store_->Append({PollAt(kStart, 1), PollAt(kStart, 2)}, {}));
  store_.reset();
  std::string error;
  store_ = Store::Open(path_, &error);
  ASSERT_TRUE(store_) << error;
  ASSERT_TRUE(store_->Append({PollAt(kStart - 5, 3)}, {}));
  EXPECT_EQ(store_->CountRows("samples"), 3);
}

TEST(StoreOpenTest, AFolderThatIsNotThereIsAnError) {
  std::string error;
  EXPECT_FALSE(Store::Open("/nonexistent-folder/history.db", &error));
  EXPECT_NE(error.find("/nonexistent-folder/history.db"), std::string::npos);
}

}  // namespace
