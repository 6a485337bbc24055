#ifndef TARNPLC_HISTORY_STORE_H_
#define TARNPLC_HISTORY_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/events.h"
#include "history/poll.h"

struct sqlite3;

constexpr int64_t kMinuteMs = 60 * 1000;
constexpr int64_t kDayMs = 24 * 60 * kMinuteMs;

// How long each kind of row is kept, and a ceiling on the row counts so that
// a fast poller or a flapping output cannot grow the file without end.
struct Retention {
  int64_t raw_ms = 7 * kDayMs;
  int64_t minute_ms = 365 * kDayMs;
  int64_t event_ms = 365 * kDayMs;
  int64_t max_raw_rows = 2'000'000;     // about 3 polls a second for the week
  int64_t max_event_rows = 500'000;
};

// Where a trend's rows come from: the polls themselves, their minute rows,
// or the hour rows that the minute rows are summed up into for long ranges.
enum class TrendSource { kRaw, kMinute, kHour };

// A trend over [from_ms, to_ms) of one slave, cut into `width` columns.
struct TrendQuery {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  int width = 1000;
  int slave = 0;  // 0: the slave polled last
  TrendSource source = TrendSource::kRaw;
};

struct EventQuery {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  unsigned kinds = ~0u;  // bit (kind - 1) set: kind wanted
  int limit = 5000;      // newest first
};

// The file history.db: the polls (table samples), their minute roll-ups
// (minutes: min, mean, max of each measurement), the lowest and highest of
// each hour (hours, for the trends of long ranges) and the events. One Store is
// one connection; a connection serves one thread at a time. Writes go
// through one connection only (the recorder's); readers open their own.
class Store {
 public:
  // Opens the file, creating it and its tables as needed. nullptr, with the
  // reason in *error, when it cannot.
  static std::unique_ptr<Store> Open(const std::string& path, std::string* error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Writes the polls and events in one transaction.
  bool Append(const std::vector<Poll>& polls, const std::vector<Event>& events);
  // Rolls the polls of every minute that ended before now_ms (less a margin
  // for polls still on their way) up into its minute row, and those into
  // their hour's row.
  void RollUp(int64_t now_ms);
  // Rolls up, then drops what is past its time and what is over the ceilings.
  void Thin(int64_t now_ms, const Retention& retention);

  // {"slave":N,"source":"raw"|"minute"|"hour","from":ms,"to":ms,"t":[s...],"temp":[...],...}:
  // per column, the lowest value of each measurement at the column's first
  // row and the highest at its last, so that no peak is lost however long the
  // range; null where polling stopped for a while.
  std::string TrendJson(const TrendQuery& query);
  // The stored rows of the same range as CSV (UTF-8 with a byte order mark),
  // the polls or the minute rows, handed out in pieces; `sink` returns false
  // to stop.
  void TrendCsv(const TrendQuery& query, const std::function<bool(const std::string&)>& sink);
  // {"events":[{"t":ms,"kind":K,"kind_name":..,"source":..,"text":..},...],"truncated":bool}
  std::string EventsJson(const EventQuery& query);
  // The same rows as EventsJson, as CSV.
  std::string EventsCsv(const EventQuery& query);

  // The rows a table holds (tests, benchmarks).
  int64_t CountRows(const char* table);

 private:
  explicit Store(sqlite3* db);
  bool Exec(const char* sql);
  int ResolveSlave(const TrendQuery& query);

  sqlite3* db_;
  int64_t last_t_ = 0;         // polls get distinct, rising times
  int64_t rolled_until_ = 0;   // minutes before this are rolled up
};

#endif  // TARNPLC_HISTORY_STORE_H_
