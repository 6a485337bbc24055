// The polls of history.db (store.h): their rows, the minute and hour
// roll-ups, and the trends and CSV the page reads from them.
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include <sqlite3.h>

#include "history/store.h"
#include "history/store_sql.h"

using namespace store_sql;

namespace {

const int64_t kHourMs = 60 * kMinuteMs;
const int kCsvBatch = 2000;

// What each source reads, how long a row of it stands for, and how far
// apart rows may be before the trend's line breaks (polling stopped).
struct SourceInfo {
  const char* name;
  const char* table;
  int64_t row_ms;
  int64_t gap_ms;
};

SourceInfo InfoOf(TrendSource source) {
  switch (source) {
    case TrendSource::kRaw: return {"raw", "samples", 0, 5000};
    case TrendSource::kMinute: return {"minute", "minutes", kMinuteMs, 3 * kMinuteMs};
    case TrendSource::kHour: return {"hour", "hours", kHourMs, 3 * kHourMs};
  }
  return {"raw", "samples", 0, 5000};
}

std::string Seconds(int64_t t_ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%03d", t_ms / 1000, static_cast<int>(t_ms % 1000));
  return text;
}

// The lowest and highest value of each measurement within one trend column.
struct Column {
  int64_t first_t = 0;
  int64_t last_t = 0;
  std::optional<int64_t> lo[kMeasurementCount];
  std::optional<int64_t> hi[kMeasurementCount];
};

class TrendWriter {
 public:
  void Add(int64_t t, int64_t at_hi, const std::optional<int64_t>* lo, const std::optional<int64_t>* hi) {
    if (have_last_ && t - last_ > gap_) {
      Flush();
      Point(last_ + 1, nullptr);  // polling stopped: break the line
    }
    if (!open_) {
      column_ = Column();
      column_.first_t = t;
      open_ = true;
    }
    column_.last_t = at_hi;
    for (int m = 0; m < kMeasurementCount; ++m) {
      if (lo[m] && (!column_.lo[m] || *lo[m] < *column_.lo[m])) column_.lo[m] = lo[m];
      if (hi[m] && (!column_.hi[m] || *hi[m] > *column_.hi[m])) column_.hi[m] = hi[m];
    }
    last_ = at_hi;
    have_last_ = true;
  }
  // Ends the column under way; the next row starts another.
  void Flush() {
    if (!open_) return;
    open_ = false;
    if (column_.last_t == column_.first_t) {
      Point(column_.first_t, column_.hi);
    } else {
      Point(column_.first_t, column_.lo);
      Point(column_.last_t, column_.hi);
    }
  }
  void set_gap(int64_t gap) { gap_ = gap; }
  std::string Json(int slave, const char* source, int64_t from, int64_t to) {
    Flush();
    std::string out = "{\"slave\":" + std::to_string(slave) + ",\"source\":\"" + source +
                      "\",\"from\":" + std::to_string(from) + ",\"to\":" + std::to_string(to) + ",\"t\":[" +
                      times_ + "]";
    for (int m = 0; m < kMeasurementCount; ++m) {
      out += ",\"" + std::string(kFieldKeys[kMeasurements[m]]) + "\":[" + values_[m] + "]";
    }
    return out + "}";
  }

 private:
  void Point(int64_t t, const std::optional<int64_t>* values) {
    const bool first = times_.empty();
    if (!first) times_ += ',';
    times_ += Seconds(t);
    for (int m = 0; m < kMeasurementCount; ++m) {
      if (!first) values_[m] += ',';
      values_[m] += values && values[m] ? std::to_string(*values[m]) : "null";
    }
  }

  bool open_ = false;
  bool have_last_ = false;
  Column column_;
  int64_t last_ = 0;
  int64_t gap_ = 0;
  std::string times_;
  std::string values_[kMeasurementCount];
};

}  // namespace

namespace store_sql {

// The minute rows of the polls that `where` picks, and the hour rows of the
// minute rows that `where` picks, made anew: a roll-up may run again over the
// same minute when late polls arrive.
std::string MinuteRollSql(const std::string& where) {
  std::string sql = "INSERT OR REPLACE INTO minutes SELECT t / 60000 * 60000 AS m, slave, count(*)";
  for (Field f : kMeasurements) {
    const std::string c = Quoted(kFieldKeys[f]);
    sql += ", min(" + c + "), CAST(round(avg(" + c + ") * 100) AS INTEGER), max(" + c + ")";
  }
  return sql + " FROM samples WHERE " + where + " GROUP BY m, slave";
}

std::string HourRollSql(const std::string& where) {
  std::string sql = "INSERT OR REPLACE INTO hours SELECT t / 3600000 * 3600000 AS h, slave";
  for (Field f : kMeasurements) {
    const std::string key = kFieldKeys[f];
    sql += ", min(" + key + "_min), max(" + key + "_max)";
  }
  return sql + " FROM minutes WHERE " + where + " GROUP BY h, slave";
}

}  // namespace store_sql

bool Store::WritePolls(const std::vector<Poll>& polls) {
  if (polls.empty()) return true;
  std::string sql = "INSERT INTO samples(slave, t, seq, protocol" + FieldColumns() +
                    ") VALUES(?1, ?2, (SELECT count(*) FROM samples WHERE slave = ?1 AND t = ?2), ?3";
  for (int f = 0; f < kFieldCount; ++f) sql += ", ?" + std::to_string(4 + f);
  Statement insert(db_, sql + ")");
  for (const Poll& poll : polls) {
    insert.Bind(1, static_cast<int64_t>(poll.slave));
    insert.Bind(2, poll.t_ms);
    insert.Bind(3, static_cast<int64_t>(poll.protocol));
    for (int f = 0; f < kFieldCount; ++f) insert.Bind(4 + f, poll.values[f]);
    if (!insert.Run()) return Fail("insert");
  }
  return RollUp(polls) || Fail("insert");
}

bool Store::RollUp(const std::vector<Poll>& polls) {
  std::set<std::pair<int64_t, int>> minutes;
  std::set<std::pair<int64_t, int>> hours;
  for (const Poll& poll : polls) {
    minutes.insert({poll.t_ms / kMinuteMs * kMinuteMs, poll.slave});
    hours.insert({poll.t_ms / kHourMs * kHourMs, poll.slave});
  }
  Statement minute(db_, MinuteRollSql("slave = ?1 AND t >= ?2 AND t < ?2 + 60000"));
  for (const auto& [t, slave] : minutes) {
    minute.Bind(1, static_cast<int64_t>(slave));
    minute.Bind(2, t);
    if (!minute.Run()) return false;
  }
  Statement hour(db_, HourRollSql("slave = ?1 AND t >= ?2 AND t < ?2 + 3600000"));
  for (const auto& [t, slave] : hours) {
    hour.Bind(1, static_cast<int64_t>(slave));
    hour.Bind(2, t);
    if (!hour.Run()) return false;
  }
  return true;
}

int Store::ResolveSlave(const TrendQuery& query) {
  if (query.slave > 0) return query.slave;
  // The minute rows are as new as the polls (both are written in one
  // transaction) and, unlike the polls, kept in the order of time.
  Statement last(db_, "SELECT slave FROM minutes ORDER BY t DESC LIMIT 1");
  return last.Step() ? static_cast<int>(last.Int(0)) : 1;
}

std::string Store::TrendJson(const TrendQuery& query, std::string* error) {
  const int slave = ResolveSlave(query);
  const int64_t span = query.to_ms > query.from_ms ? query.to_ms - query.from_ms : 1;
  const int64_t width = query.width > 0 ? query.width : 1;
  const SourceInfo info = InfoOf(query.source);
  const bool raw = query.source == TrendSource::kRaw;
  TrendWriter writer;
  std::string sql = "SELECT t";
  for (Field f : kMeasurements) {
    const std::string key = kFieldKeys[f];
    sql += raw ? ", " + Quoted(key) : ", " + key + "_min, " + key + "_max";
  }
  sql += std::string(" FROM ") + info.table + " WHERE t >= ? AND t < ? AND slave = ? ORDER BY t";
  Statement rows(db_, sql);
  rows.Bind(1, query.from_ms);
  rows.Bind(2, query.to_ms);
  rows.Bind(3, static_cast<int64_t>(slave));
  writer.set_gap(info.gap_ms);
  int64_t column = -1;
  std::optional<int64_t> lo[kMeasurementCount];
  std::optional<int64_t> hi[kMeasurementCount];
  while (rows.Step()) {
    const int64_t t = rows.Int(0);
    const int64_t c = (t - query.from_ms) * width / span;
    if (c != column) {
      writer.Flush();
      column = c;
    }
    for (int m = 0; m < kMeasurementCount; ++m) {
      if (raw) {
        lo[m] = hi[m] = rows.Maybe(1 + m);
      } else {
        lo[m] = rows.Maybe(1 + 2 * m);
        hi[m] = rows.Maybe(2 + 2 * m);
      }
    }
    // A minute or hour row stands for all of its time.
    writer.Add(t, raw ? t : t + info.row_ms - 1, lo, hi);
  }
  if (rows.failed()) return QueryFailed(db_, error);
  return writer.Json(slave, info.name, query.from_ms, query.to_ms);
}

bool Store::TrendCsv(const TrendQuery& query, const std::function<bool(const std::string&)>& sink) {
  const int slave = ResolveSlave(query);
  const bool raw = query.source == TrendSource::kRaw;
  std::string header = std::string(kBom) + "时间,";
  std::string sql = "SELECT t";
  if (raw) {
    header += "协议,设备";
    sql += ", protocol, slave";
    for (int f = 0; f < kFieldCount; ++f) {
      header += ",";
      header += ColumnOf(f);
      sql += ", " + Quoted(ColumnOf(f));
    }
  } else {
    header += "设备,样本数";
    sql += ", slave, n";
    for (Field f : kMeasurements) {
      const std::string key = kFieldKeys[f];
      header += "," + key + "_min," + key + "_mean," + key + "_max";
      sql += ", " + key + "_min, " + key + "_mean100, " + key + "_max";
    }
  }
  // Each batch starts after the last row of the one before: polls of the
  // same millisecond are told apart by seq, a minute row by its time alone.
  const std::string key = raw ? "seq" : "0";
  sql += ", " + key + (raw ? " FROM samples" : " FROM minutes") + " WHERE slave = ?1 AND (t > ?2 OR (t = ?2 AND " +
         key + " > ?3)) AND t < ?4 ORDER BY t" + (raw ? ", seq" : "") + " LIMIT ?5";
  if (!sink(header + "\r\n")) return true;
  const int columns = raw ? 3 + kFieldCount : 3 + 3 * kMeasurementCount;
  Statement rows(db_, sql);
  // In batches, each one a read of its own, so that a long export never
  // holds back the write-ahead log's checkpoints for long.
  int64_t from = query.from_ms;
  int64_t after_key = -1;
  for (;;) {
    rows.Reset();
    rows.Bind(1, static_cast<int64_t>(slave));
    rows.Bind(2, from);
    rows.Bind(3, after_key);
    rows.Bind(4, query.to_ms);
    rows.Bind(5, static_cast<int64_t>(kCsvBatch));
    std::string out;
    int count = 0;
    while (rows.Step()) {
      ++count;
      const int64_t t = rows.Int(0);
      from = t;
      after_key = rows.Int(columns);
      out += LocalText(t);
      for (int c = 1; c < columns; ++c) {
        out += ',';
        if (rows.Null(c)) continue;
        if (!raw && c >= 3 && (c - 3) % 3 == 1) {
          char mean[32];
          std::snprintf(mean, sizeof mean, "%.2f", rows.Int(c) / 100.0);
          out += mean;
        } else if (raw && c == 1) {
          out += ProtocolName(static_cast<int>(rows.Int(c)));
        } else {
          out += std::to_string(rows.Int(c));
        }
      }
      out += "\r\n";
    }
    rows.Reset();
    if (rows.failed()) return false;
    if (!out.empty() && !sink(out)) return true;
    if (count < kCsvBatch) return true;
  }
}
