#ifndef TARNPLC_HISTORY_STORE_H_
#define TARNPLC_HISTORY_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alarm/alarm_board.h"
#include "history/events.h"
#include "history/poll.h"
#include "notify/outbox.h"
#include "notify/rules.h"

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

// The layout of history.db this program writes, kept in PRAGMA user_version.
// A file without one (0) is a file of the first release, or a new file.
constexpr int kSchemaVersion = 4;

// Why the last write failed: `kind` is "busy" (another connection held the
// file too long), "corrupt" (the file is damaged), "insert" or "commit".
struct WriteFailure {
  const char* kind = "";
  std::string message;  // SQLite's own words
};

// The file history.db: the polls (table samples), their minute roll-ups
// (minutes: min, mean, max of each measurement), the lowest and highest of
// each hour (hours, for the trends of long ranges), the events, the alarms
// (alarms, as alarm/alarm_board.h keeps them) and the notifications on their
// way (outbox, notify/outbox.h). One Store is
// one connection; a connection serves one thread at a time. Writes go
// through one connection only (the recorder's); readers open their own.
//
// Times are kept as the host's clock gave them, never bent: after the clock
// is set back, polls land among older ones, and two cabinets polled in the
// same millisecond are both kept (polls are keyed by slave, time and their
// count within the millisecond). Each write rolls up the minutes and hours
// its polls fall in, so a minute that gets late polls is rolled up again.
//
// The members are defined by concern: store.cc the file, its transactions
// and retention; store_schema.cc the layout and its migrations;
// store_samples.cc the polls and trends; store_events.cc, store_alarms.cc
// and store_outbox.cc their tables.
class Store {
 public:
  // Opens the file, creating it (the user's alone, owner_only_file.h) and
  // its tables as needed and bringing a file of an older layout up to
  // kSchemaVersion in one transaction (all steps or none). A file of a
  // newer layout is opened read-only and left exactly as it is: the queries
  // try their best, the writes fail. nullptr, with the reason in *error,
  // when it cannot be opened at all.
  static std::unique_ptr<Store> Open(const std::string& path, std::string* error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A file of a newer program: nothing is ever written to it.
  bool read_only() const { return read_only_; }

  // Writes the polls and events, and rolls up the minutes and hours the
  // polls fall in, keeps the alarms as they now are and queues the messages,
  // in one transaction. False, with failure() set, when none of it was kept.
  bool Append(const std::vector<Poll>& polls, const std::vector<Event>& events,
              const std::vector<AlarmRecord>& alarms = {}, const std::vector<OutboxMessage>& messages = {});
  // The alarms not over (not both cleared and acknowledged), oldest first,
  // and the largest id ever given. Empty, with the reason in *error, when
  // they cannot be read.
  std::vector<AlarmRecord> KeptAlarms(int64_t* last_id, std::string* error = nullptr);
  // The outbox (notify/outbox.h): what was queued for each alarm not over;
  // the messages due; an attempt begun, accepted, failed (`report`: with
  // the event "通知发送失败：<answer>" at now_ms, once per message). Each is
  // one transaction.
  std::map<int64_t, AlarmNotices> OutboxNotices(std::string* error = nullptr);
  std::vector<OutboxMessage> OutboxDue(int64_t now_ms, int limit);
  bool OutboxBegan(int64_t id);
  bool OutboxSent(int64_t id, int64_t now_ms, const std::string& answer);
  bool OutboxFailed(int64_t id, const std::string& answer, std::optional<int64_t> next_ms, bool report,
                    int64_t now_ms);
  // For the operator page's banner: {"failing":n,"answer":"..","pending":n},
  // failing the messages that keep failing (reported, still tried) and those
  // given up since their channel last had one accepted; answer the last
  // failing one's server answer.
  std::string OutboxStatusJson(std::string* error = nullptr);

  // Drops what is past its time and what is over the ceilings.
  bool Thin(int64_t now_ms, const Retention& retention);
  const WriteFailure& failure() const { return failure_; }

  // The queries answer "" and say why in *error (when given) if the file
  // cannot be read; never a short answer.
  //
  // {"slave":N,"source":"raw"|"minute"|"hour","from":ms,"to":ms,"t":[s...],"temp":[...],...}:
  // per column, the lowest value of each measurement at the column's first
  // row and the highest at its last, so that no peak is lost however long the
  // range; null where polling stopped for a while.
  std::string TrendJson(const TrendQuery& query, std::string* error = nullptr);
  // The stored rows of the same range as CSV (UTF-8 with a byte order mark),
  // the polls or the minute rows, handed out in pieces of a few thousand
  // rows; `sink` returns false to stop. No read is open while `sink` runs,
  // so the connection may serve other queries meanwhile. False when the rows
  // could not be read (the pieces handed out so far are not the whole).
  bool TrendCsv(const TrendQuery& query, const std::function<bool(const std::string&)>& sink);
  // {"events":[{"t":ms,"kind":K,"kind_name":..,"source":..,"text":..,"account":..,"address":..},...],
  //  "truncated":bool}
  std::string EventsJson(const EventQuery& query, std::string* error = nullptr);
  // The same rows as EventsJson, as CSV.
  std::string EventsCsv(const EventQuery& query, std::string* error = nullptr);

  // The rows a table holds (tests, benchmarks).
  int64_t CountRows(const char* table);

 private:
  explicit Store(sqlite3* db);
  bool Exec(const char* sql);
  bool Migrate(std::string* error);
  // Sets failure() from the last statement and rolls back the transaction
  // under way; false.
  bool Fail(const char* stage);
  // Append's parts, within its transaction: true when their rows are written
  // (or it has none); else false, through Fail.
  bool WritePolls(const std::vector<Poll>& polls);
  bool WriteEvents(const std::vector<Event>& events);
  bool WriteAlarms(const std::vector<AlarmRecord>& alarms);
  bool WriteMessages(const std::vector<OutboxMessage>& messages);
  bool RollUp(const std::vector<Poll>& polls);
  int ResolveSlave(const TrendQuery& query);

  sqlite3* db_;
  bool read_only_ = false;
  WriteFailure failure_;
};

#endif  // TARNPLC_HISTORY_STORE_H_
