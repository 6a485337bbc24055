// history_timing DIR: the figures of the history (bench/history_bench.sh
// prints them with the browser's): the time recording a poll takes on the
// caller's thread, the trend queries over a day of one-second polls and over
// a year of minute rows, and the bytes each takes. Leaves DIR/history.db holding the
// last day's polls and a year of minute rows for the browser's turn.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "history/recorder.h"

namespace {

using Steady = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Us(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch()).count();
}

// A cabinet that drifts a little from poll to poll, as the simulator does.
Poll SyntheticPoll(int64_t t, int64_t i) {
  Poll poll;
  poll.t_ms = t;
  poll.protocol = 2;
  poll.slave = 1;
  for (int f = kY1; f <= kY8; ++f) poll.values[f] = ((i / 3600) >> (f - kY1)) & 1;
  poll.values[kComm] = 1;
  poll.values[kMode] = 1;
  poll.values[kTmrEn] = 0;
  poll.values[kSmoke] = 0;
  poll.values[kHightemp] = 0;
  poll.values[kAutomanual] = 1;
  poll.values[kTemp] = 24 + (i / 97) % 9;
  poll.values[kHumi] = 50 + (i / 131) % 11;
  poll.values[kVoltU] = 218 + i % 5;
  poll.values[kVoltV] = 219 + (i / 2) % 5;
  poll.values[kVoltW] = 220 + (i / 3) % 5;
  poll.values[kCurrU] = (i / 600) % 40;
  poll.values[kCurrV] = (i / 700) % 40;
  poll.values[kCurrW] = (i / 800) % 40;
  poll.values[kPower] = 1000 + i / 360;
  const int64_t s = i % 86400;
  const int64_t parts[] = {2026, 12, 16, s / 3600, s / 60 % 60, s % 60, 3};
  for (int k = 0; k < 7; ++k) poll.values[kYear + k] = parts[k];
  return poll;
}

long long FileBytes(const std::string& path) {
  struct stat st;
  long long total = 0;
  for (const char* tail : {"", "-wal"}) {
    if (stat((path + tail).c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

void Checkpoint(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The time RecordPoll takes on the caller's thread: it only queues a copy.
void RecordingCost(const std::string& dir) {
  std::string error;
  std::unique_ptr<History> history = History::Open(dir + "/record.db", &error);
  if (!history) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return;
  }
  std::vector<double> took;
  for (int round = 0; round < 5000; ++round) {
    Poll poll = SyntheticPoll(0, round);
    Steady::time_point a = Steady::now();
    history->RecordPoll(std::move(poll));
    took.push_back(Us(Steady::now() - a));
  }
  history->Flush();
  std::sort(took.begin(), took.end());
  std::printf("recording a poll: %.2f us median, %.2f us p99 (target < 20 us)\n", Median(took),
              took[took.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: history_timing DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  RecordingCost(dir);

  // A day of one-second polls, committed a minute at a time.
  const std::string path = dir + "/history.db";
  std::string error;
  std::unique_ptr<Store> store = Store::Open(path, &error);
  if (!store) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Checkpoint(path);
  const long long empty = FileBytes(path);
  const int64_t now = NowMs() / 1000 * 1000;
  const int64_t day_start = now - kDayMs;
  std::vector<Poll> batch;
  for (int64_t i = 0; i < 86400; ++i) {
    batch.push_back(SyntheticPoll(day_start + i * 1000, i));
    if (batch.size() == 60) {
      store->Append(batch, {});
      batch.clear();
    }
  }
  store->Append(batch, {});
  Checkpoint(path);
  const long long raw_day = FileBytes(path) - empty;

  // A year of minute rows straight into the table: a year of polls would take
  // hours to write.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string sql = "INSERT INTO minutes VALUES(?,1,60";
  for (int m = 0; m < kMeasurementCount; ++m) sql += ",?,?,?";
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &insert, nullptr);
  const int64_t year_start = now / kMinuteMs * kMinuteMs - 365 * kDayMs;
  for (int64_t k = 0; k < 365 * 1440; ++k) {
    Poll p = SyntheticPoll(0, k * 60);
    sqlite3_bind_int64(insert, 1, year_start + k * kMinuteMs);
    for (int m = 0; m < kMeasurementCount; ++m) {
      const int64_t v = *p.values[kMeasurements[m]];
      sqlite3_bind_int64(insert, 2 + 3 * m, v - 1);
      sqlite3_bind_int64(insert, 3 + 3 * m, v * 100 + 37);
      sqlite3_bind_int64(insert, 4 + 3 * m, v + 1);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  Checkpoint(path);
  const long long minute_year = FileBytes(path) - empty - raw_day;
  // The hour rows of that year: each hour's lowest and highest.
  std::string hours = "INSERT OR REPLACE INTO hours SELECT t / 3600000 * 3600000 AS h, slave";
  for (Field f : kMeasurements) {
    const std::string key = kFieldKeys[f];
    hours += ", min(" + key + "_min), max(" + key + "_max)";
  }
  sqlite3_exec(db, (hours + " FROM minutes GROUP BY h, slave").c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  Checkpoint(path);
  const long long hour_year = FileBytes(path) - empty - raw_day - minute_year;

  struct Case {
    const char* what;
    int64_t from;
    TrendSource source;
    const char* target;
  } cases[] = {{"24 h of one-second polls (86,400 rows)", now - kDayMs, TrendSource::kRaw, "< 300 ms with drawing"},
               {"a year of hour rows (8,760 rows)", now - 365 * kDayMs, TrendSource::kHour, "< 500 ms"},
               {"a year of minute rows (525,600 rows)", now - 365 * kDayMs, TrendSource::kMinute, "none"}};
  for (const Case& c : cases) {
    std::vector<double> ms;
    size_t bytes = 0;
    for (int round = 0; round < 5; ++round) {
      TrendQuery query{c.from, now, 1400, 1, c.source};
      Steady::time_point a = Steady::now();
      bytes = store->TrendJson(query).size();
      ms.push_back(Us(Steady::now() - a) / 1000);
    }
    std::printf("trend query, %s: %.1f ms median, %zu bytes of JSON for 1400 columns (target %s)\n", c.what,
                Median(ms), bytes, c.target);
  }
  const double mb = 1024.0 * 1024.0;
  std::printf("one-second polling: %.2f MB a day raw (target < 10), %.1f MB for a year of minute rows, "
              "%.1f MB of hour rows; %.1f MB kept at most with 7 days raw (target < 100)\n",
              raw_day / mb, minute_year / mb, hour_year / mb, (7 * raw_day + minute_year + hour_year) / mb);
  return 0;
}
