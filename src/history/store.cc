#include "history/store.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <utility>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include "base/local_time.h"
#include "history/owner_only_file.h"
#include "notify/rules.h"

namespace {

const int64_t kHourMs = 60 * kMinuteMs;
const int kCsvBatch = 2000;

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  void Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void Bind(int index, const std::optional<int64_t>& value) {
    if (value) sqlite3_bind_int64(stmt_, index, *value);
    else sqlite3_bind_null(stmt_, index);
  }
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // The next row; false at the end and on failure (failed() tells which).
  bool Step() {
    const int rc = stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) failed_ = true;
    return rc == SQLITE_ROW;
  }
  bool Run() {
    if (!stmt_) return false;
    int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  bool failed() const { return failed_ || !stmt_; }
  bool Null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::optional<int64_t> Maybe(int column) const {
    if (Null(column)) return std::nullopt;
    return Int(column);
  }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text ? reinterpret_cast<const char*>(text) : "";
  }
  void Reset() { sqlite3_reset(stmt_); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

std::string ColumnOf(int field) {
  return field >= kYear ? std::string("plc_") + kFieldKeys[field] : std::string(kFieldKeys[field]);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string FieldColumns() {
  std::string list;
  for (int f = 0; f < kFieldCount; ++f) list += ", " + Quoted(ColumnOf(f));
  return list;
}

// Kept in the order the trends and roll-ups read them, by slave and time;
// seq counts the polls of one slave in one millisecond (0 for the first), as
// a clock set back may give them. Retention scans the table every few
// minutes rather than pay an index on time alone.
std::string SamplesSchema() {
  std::string sql = "CREATE TABLE samples(slave INTEGER NOT NULL, t INTEGER NOT NULL, seq INTEGER NOT NULL,"
                    " protocol INTEGER";
  for (int f = 0; f < kFieldCount; ++f) sql += ", " + Quoted(ColumnOf(f)) + " INTEGER";
  return sql + ", PRIMARY KEY(slave, t, seq)) WITHOUT ROWID;";
}

// Means are kept in hundredths, as integers: a quarter of the bytes of a real.
std::string MinutesSchema() {
  std::string sql = "CREATE TABLE minutes(t INTEGER NOT NULL, slave INTEGER NOT NULL, n INTEGER";
  for (Field f : kMeasurements) {
    std::string key = kFieldKeys[f];
    sql += ", " + key + "_min INTEGER, " + key + "_mean100 INTEGER, " + key + "_max INTEGER";
  }
  return sql + ", PRIMARY KEY(t, slave)) WITHOUT ROWID";
}

// Only the trends read these, and they want the extremes.
std::string HoursSchema() {
  std::string sql = "CREATE TABLE hours(t INTEGER NOT NULL, slave INTEGER NOT NULL";
  for (Field f : kMeasurements) {
    std::string key = kFieldKeys[f];
    sql += ", " + key + "_min INTEGER, " + key + "_max INTEGER";
  }
  return sql + ", PRIMARY KEY(t, slave)) WITHOUT ROWID";
}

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

const char kEventsSchema[] =
    "CREATE TABLE events(id INTEGER PRIMARY KEY, t INTEGER NOT NULL, kind INTEGER NOT NULL,"
    " source TEXT NOT NULL, text TEXT NOT NULL, account TEXT NOT NULL DEFAULT '',"
    " address TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX events_t ON events(t);";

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

// The alarms that are not over (alarm/alarm_board.h), and those that are until
// their time is past: a restart finds each as it was left.
const char kAlarmsSchema[] =
    "CREATE TABLE alarms(id INTEGER PRIMARY KEY, protocol INTEGER NOT NULL, slave INTEGER NOT NULL,"
    " kind INTEGER NOT NULL, raised INTEGER NOT NULL, cleared INTEGER, acked INTEGER,"
    " acked_by TEXT NOT NULL DEFAULT '');";

// The notifications on their way (notify/outbox.h) and, until their time is
// past, those sent or given up: one row per message per channel. A message
// is queued in the transaction of the alarm change or the tick that made it
// due; the rows of an alarm not over tell a restart what was queued for it.
// Recipients are kept one per line; `failed` is the time of the last failed
// attempt.
const char kOutboxSchema[] =
    "CREATE TABLE outbox(id INTEGER PRIMARY KEY, alarm_id INTEGER NOT NULL, what INTEGER NOT NULL,"
    " channel INTEGER NOT NULL, recipients TEXT NOT NULL, subject TEXT NOT NULL, body TEXT NOT NULL,"
    " message_id TEXT NOT NULL UNIQUE, cabinet TEXT NOT NULL, created INTEGER NOT NULL,"
    " next_try INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, answer TEXT NOT NULL DEFAULT '',"
    " sent INTEGER, given_up INTEGER NOT NULL DEFAULT 0, reported INTEGER NOT NULL DEFAULT 0, failed INTEGER);"
    "CREATE INDEX outbox_pending ON outbox(next_try) WHERE sent IS NULL AND given_up = 0;"
    "CREATE INDEX outbox_alarm ON outbox(alarm_id);";

std::string CurrentSchema() {
  return SamplesSchema() + MinutesSchema() + ";" + HoursSchema() + ";" + kEventsSchema + kAlarmsSchema +
         kOutboxSchema;
}

// The first release kept each poll under its time as the primary key, bent
// to rise, and rolled up only the minutes that had ended: the polls move to
// the slave and time key as they are (their times were distinct), and what
// was not rolled up yet is.
std::string KeyPollsBySlaveAndTime() {
  const std::string columns = "t, protocol" + FieldColumns();
  return "ALTER TABLE samples RENAME TO samples_v0;" + SamplesSchema() + "INSERT INTO samples(slave, seq, " +
         columns + ") SELECT coalesce(slave, 0), 0, " + columns + " FROM samples_v0; DROP TABLE samples_v0;" +
         MinuteRollSql("t >= (SELECT coalesce(max(t), 0) FROM minutes)") + ";" +
         HourRollSql("t >= (SELECT coalesce(max(t), 0) FROM hours)") + ";";
}

// Commands name the account that sent them and the address it came from;
// the events recorded before say nothing of either ("").
std::string RecordWhoAndWhere() {
  return "ALTER TABLE events ADD COLUMN account TEXT NOT NULL DEFAULT '';"
         "ALTER TABLE events ADD COLUMN address TEXT NOT NULL DEFAULT '';";
}

// Step N takes a file from version N - 1 to N, in the transaction that sets
// the version; a new layout adds a step.
struct Migration {
  int version;
  std::string (*sql)();
};

std::string AddAlarms() { return kAlarmsSchema; }
std::string AddOutbox() { return kOutboxSchema; }

const Migration kMigrations[] = {
    {1, KeyPollsBySlaveAndTime},
    {2, AddAlarms},
    {3, RecordWhoAndWhere},
    {4, AddOutbox},
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion, "one step per version");

int UserVersion(sqlite3* db) {
  Statement version(db, "PRAGMA user_version");
  return version.Step() ? static_cast<int>(version.Int(0)) : -1;
}

sqlite3* OpenConnection(const std::string& path, int flags, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = path + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  if (kKeepJournals) {
    int keep = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  }
  return db;
}

std::string LocalText(int64_t t_ms) {
  std::tm tm = LocalTime(static_cast<std::time_t>(t_ms / 1000));
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string Seconds(int64_t t_ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%03d", t_ms / 1000, static_cast<int>(t_ms % 1000));
  return text;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const char kBom[] = "\xEF\xBB\xBF";

std::string QueryFailed(sqlite3* db, std::string* error) {
  if (error) *error = sqlite3_errmsg(db);
  return std::string();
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

std::unique_ptr<Store> Store::Open(const std::string& path, std::string* error) {
  if (!MakeOwnerOnly(path, error)) return nullptr;
  sqlite3* db = OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (!db) return nullptr;
  std::unique_ptr<Store> store(new Store(db));
  const int version = UserVersion(db);
  if (version < 0) {
    *error = path + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  if (version > kSchemaVersion) {
    // A newer program's file: read-only, so that not even a checkpoint of its
    // log changes it.
    store.reset();
    db = OpenConnection(path, SQLITE_OPEN_READONLY, error);
    if (!db) return nullptr;
    store.reset(new Store(db));
    store->read_only_ = true;
    store->Exec("PRAGMA cache_size=-512");
    return store;
  }
  // The write-ahead log lets the page read while the recorder writes; with
  // synchronous=NORMAL a commit is in the log before the call returns, so a
  // killed process loses nothing committed (only a power cut may lose the
  // last commits), and the file is never left half written. The writer only
  // appends and the reader scans once, so a small page cache does: it keeps
  // the program's memory within half a megabyte of where it was per
  // connection, however large the file.
  if (!store->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=16777216;"
                   "PRAGMA cache_size=-512;") ||
      !store->Migrate(error)) {
    *error = path + ": " + (error->empty() ? sqlite3_errmsg(db) : *error);
    return nullptr;
  }
  return store;
}

bool Store::Migrate(std::string* error) {
  if (UserVersion(db_) == kSchemaVersion) return true;
  // Another connection may be at it too: the version read inside the
  // transaction is the one that counts.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  const int version = UserVersion(db_);
  bool fresh = false;
  {
    Statement tables(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'samples'");
    fresh = version == 0 && tables.Step() && tables.Int(0) == 0;
  }  // ended before the steps: a pending read would keep them from dropping tables
  std::string sql;
  if (fresh) {
    sql = CurrentSchema();
  } else {
    for (const Migration& step : kMigrations) {
      if (step.version > version) sql += step.sql();
    }
  }
  sql += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
  if (version < 0 || !Exec(sql.c_str())) {
    *error = std::string("cannot bring the file up to date: ") + sqlite3_errmsg(db_);
    Exec("ROLLBACK");
    return false;
  }
  return Exec("COMMIT");
}

Store::Store(sqlite3* db) : db_(db) {}

Store::~Store() { sqlite3_close(db_); }

bool Store::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool Store::Fail(const char* stage) {
  const int code = sqlite3_errcode(db_) & 0xff;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    failure_.kind = "busy";
  } else if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
    failure_.kind = "corrupt";
  } else {
    failure_.kind = stage;
  }
  failure_.message = sqlite3_errmsg(db_);
  if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
  return false;
}

bool Store::Append(const std::vector<Poll>& polls, const std::vector<Event>& events,
                   const std::vector<AlarmRecord>& alarms, const std::vector<OutboxMessage>& messages) {
  if (polls.empty() && events.empty() && alarms.empty() && messages.empty()) return true;
  if (!Exec("BEGIN")) return Fail("commit");
  if (!polls.empty()) {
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
    if (!RollUp(polls)) return Fail("insert");
  }
  if (!events.empty()) {
    Statement insert(db_, "INSERT INTO events(t, kind, source, text, account, address) VALUES(?,?,?,?,?,?)");
    for (const Event& event : events) {
      insert.Bind(1, event.t_ms);
      insert.Bind(2, static_cast<int64_t>(event.kind));
      insert.Bind(3, event.source);
      insert.Bind(4, event.text);
      insert.Bind(5, event.account);
      insert.Bind(6, event.address);
      if (!insert.Run()) return Fail("insert");
    }
  }
  if (!alarms.empty()) {
    Statement upsert(db_, "INSERT OR REPLACE INTO alarms(id, protocol, slave, kind, raised, cleared, acked, acked_by)"
                          " VALUES(?,?,?,?,?,?,?,?)");
    for (const AlarmRecord& alarm : alarms) {
      upsert.Bind(1, alarm.id);
      upsert.Bind(2, static_cast<int64_t>(alarm.protocol));
      upsert.Bind(3, static_cast<int64_t>(alarm.slave));
      upsert.Bind(4, static_cast<int64_t>(alarm.kind));
      upsert.Bind(5, alarm.raised_ms);
      upsert.Bind(6, alarm.cleared_ms);
      upsert.Bind(7, alarm.acked_ms);
      upsert.Bind(8, alarm.acked_by);
      if (!upsert.Run()) return Fail("insert");
    }
  }
  if (!messages.empty()) {
    Statement insert(db_, "INSERT INTO outbox(alarm_id, what, channel, recipients, subject, body, message_id,"
                          " cabinet, created, next_try) VALUES(?,?,?,?,?,?,?,?,?,?)");
    for (const OutboxMessage& m : messages) {
      std::string recipients;
      for (const std::string& to : m.message.to) recipients += (recipients.empty() ? "" : "\n") + to;
      insert.Bind(1, m.alarm_id);
      insert.Bind(2, static_cast<int64_t>(m.what));
      insert.Bind(3, static_cast<int64_t>(m.channel));
      insert.Bind(4, recipients);
      insert.Bind(5, m.message.subject);
      insert.Bind(6, m.message.body);
      insert.Bind(7, m.message.id);
      insert.Bind(8, m.cabinet);
      insert.Bind(9, m.created_ms);
      insert.Bind(10, m.next_ms);
      if (!insert.Run()) return Fail("insert");
    }
  }
  return Exec("COMMIT") || Fail("commit");
}

std::map<int64_t, AlarmNotices> Store::OutboxNotices(std::string* error) {
  std::map<int64_t, AlarmNotices> notices;
  // A message to several channels is one row each, made at one time.
  Statement rows(db_, "SELECT DISTINCT alarm_id, what, created FROM outbox WHERE alarm_id IN"
                      " (SELECT id FROM alarms WHERE cleared IS NULL OR acked IS NULL) ORDER BY created");
  while (rows.Step()) {
    const int64_t what = rows.Int(1);
    if (what < 1 || what > static_cast<int64_t>(MessageWhat::kTest)) continue;
    NoteQueued(&notices[rows.Int(0)], static_cast<MessageWhat>(what), rows.Int(2));
  }
  if (rows.failed()) {
    if (error) *error = sqlite3_errmsg(db_);
    return {};
  }
  return notices;
}

std::vector<OutboxMessage> Store::OutboxDue(int64_t now_ms, int limit) {
  std::vector<OutboxMessage> due;
  Statement rows(db_, "SELECT id, alarm_id, what, channel, recipients, subject, body, message_id, cabinet,"
                      " created, next_try, attempts, answer FROM outbox"
                      " WHERE sent IS NULL AND given_up = 0 AND next_try <= ? ORDER BY id LIMIT ?");
  rows.Bind(1, now_ms);
  rows.Bind(2, static_cast<int64_t>(limit));
  while (rows.Step()) {
    OutboxMessage m;
    m.id = rows.Int(0);
    m.alarm_id = rows.Int(1);
    m.what = static_cast<MessageWhat>(rows.Int(2));
    m.channel = static_cast<ChannelKind>(rows.Int(3));
    const std::string recipients = rows.Text(4);
    for (size_t at = 0; at < recipients.size();) {
      size_t end = recipients.find('\n', at);
      if (end == std::string::npos) end = recipients.size();
      m.message.to.push_back(recipients.substr(at, end - at));
      at = end + 1;
    }
    m.message.subject = rows.Text(5);
    m.message.body = rows.Text(6);
    m.message.id = rows.Text(7);
    m.cabinet = rows.Text(8);
    m.created_ms = rows.Int(9);
    m.next_ms = rows.Int(10);
    m.attempts = static_cast<int>(rows.Int(11));
    m.answer = rows.Text(12);
    due.push_back(std::move(m));
  }
  return due;
}

bool Store::OutboxBegan(int64_t id) {
  Statement update(db_, "UPDATE outbox SET attempts = attempts + 1 WHERE id = ?");
  update.Bind(1, id);
  return update.Run() || Fail("insert");
}

bool Store::OutboxSent(int64_t id, int64_t now_ms, const std::string& answer) {
  Statement update(db_, "UPDATE outbox SET sent = ?, answer = ? WHERE id = ?");
  update.Bind(1, now_ms);
  update.Bind(2, answer);
  update.Bind(3, id);
  return update.Run() || Fail("insert");
}

bool Store::OutboxFailed(int64_t id, const std::string& answer, std::optional<int64_t> next_ms, bool report,
                         int64_t now_ms) {
  if (!Exec("BEGIN")) return Fail("commit");
  if (report) {
    // Once per message, whatever its later attempts answer.
    Statement event(db_, "INSERT INTO events(t, kind, source, text) SELECT ?2, ?3, cabinet, ?4 FROM outbox"
                         " WHERE id = ?1 AND reported = 0");
    event.Bind(1, id);
    event.Bind(2, now_ms);
    event.Bind(3, static_cast<int64_t>(EventKind::kAlarm));
    event.Bind(4, "通知发送失败：" + answer);
    if (!event.Run()) return Fail("insert");
  }
  Statement update(db_, "UPDATE outbox SET answer = ?2, next_try = coalesce(?3, next_try), given_up = ?3 IS NULL,"
                        " reported = reported OR ?4, failed = ?5 WHERE id = ?1");
  update.Bind(1, id);
  update.Bind(2, answer);
  update.Bind(3, next_ms);
  update.Bind(4, static_cast<int64_t>(report));
  update.Bind(5, now_ms);
  if (!update.Run()) return Fail("insert");
  return Exec("COMMIT") || Fail("commit");
}

std::string Store::OutboxStatusJson(std::string* error) {
  // Failing: reported and still tried, or given up since its channel last
  // had a message accepted.
  Statement rows(db_, "WITH failing AS (SELECT id, answer FROM outbox f WHERE sent IS NULL AND reported AND"
                      " (given_up = 0 OR failed > (SELECT coalesce(max(sent), 0) FROM outbox s"
                      " WHERE s.channel = f.channel)))"
                      " SELECT (SELECT count(*) FROM failing), (SELECT answer FROM failing ORDER BY id DESC LIMIT 1),"
                      " (SELECT count(*) FROM outbox WHERE sent IS NULL AND given_up = 0)");
  if (!rows.Step()) return QueryFailed(db_, error);
  cJSON* root = cJSON_CreateObject();
  const int64_t failing = rows.Int(0);
  cJSON_AddNumberToObject(root, "failing", static_cast<double>(failing));
  cJSON_AddStringToObject(root, "answer", failing ? rows.Text(1).c_str() : "");
  cJSON_AddNumberToObject(root, "pending", static_cast<double>(rows.Int(2)));
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

std::vector<AlarmRecord> Store::KeptAlarms(int64_t* last_id, std::string* error) {
  std::vector<AlarmRecord> kept;
  *last_id = 0;
  Statement last(db_, "SELECT coalesce(max(id), 0) FROM alarms");
  if (last.Step()) *last_id = last.Int(0);
  Statement rows(db_, "SELECT id, protocol, slave, kind, raised, cleared, acked, acked_by FROM alarms"
                      " WHERE cleared IS NULL OR acked IS NULL ORDER BY id");
  while (rows.Step()) {
    AlarmRecord alarm;
    alarm.id = rows.Int(0);
    alarm.protocol = static_cast<int>(rows.Int(1));
    alarm.slave = static_cast<int>(rows.Int(2));
    const int64_t kind = rows.Int(3);
    if (kind < 1 || kind > kAlarmKindCount) continue;
    alarm.kind = static_cast<AlarmKind>(kind);
    alarm.raised_ms = rows.Int(4);
    alarm.cleared_ms = rows.Maybe(5);
    alarm.acked_ms = rows.Maybe(6);
    alarm.acked_by = rows.Text(7);
    kept.push_back(alarm);
  }
  if (rows.failed() || last.failed()) {
    if (error) *error = sqlite3_errmsg(db_);
    return {};
  }
  return kept;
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

bool Store::Thin(int64_t now_ms, const Retention& retention) {
  struct Cut {
    const char* sql;
    int64_t value;
  } cuts[] = {
      {"DELETE FROM samples WHERE t < ?", now_ms - retention.raw_ms},
      {"DELETE FROM samples WHERE (slave, t, seq) IN (SELECT slave, t, seq FROM samples ORDER BY t"
       " LIMIT max(0, (SELECT count(*) FROM samples) - ?))",
       retention.max_raw_rows},
      {"DELETE FROM minutes WHERE t < ?", now_ms - retention.minute_ms},
      {"DELETE FROM hours WHERE t < ?", now_ms - retention.minute_ms},
      {"DELETE FROM events WHERE t < ?", now_ms - retention.event_ms},
      {"DELETE FROM alarms WHERE cleared IS NOT NULL AND acked IS NOT NULL AND max(cleared, acked) < ?",
       now_ms - retention.event_ms},
      {"DELETE FROM outbox WHERE (sent IS NOT NULL OR given_up) AND created < ?", now_ms - retention.event_ms},
      {"DELETE FROM events WHERE id <= (SELECT id FROM events ORDER BY id DESC LIMIT 1 OFFSET ?)",
       retention.max_event_rows},
  };
  if (!Exec("BEGIN")) return Fail("commit");
  for (const Cut& cut : cuts) {
    Statement run(db_, cut.sql);
    run.Bind(1, cut.value);
    if (!run.Run()) return Fail("delete");
  }
  return Exec("COMMIT") || Fail("commit");
}

int64_t Store::CountRows(const char* table) {
  Statement count(db_, std::string("SELECT count(*) FROM ") + table);
  return count.Step() ? count.Int(0) : -1;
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

namespace {

bool QueryEvents(sqlite3* db, const EventQuery& query, const std::function<void(const Event&)>& row,
                 bool* truncated) {
  Statement rows(db, "SELECT t, kind, source, text, account, address FROM events"
                     " WHERE t >= ? AND t < ? AND (? >> (kind - 1)) & 1 ORDER BY t DESC, id DESC LIMIT ?");
  rows.Bind(1, query.from_ms);
  rows.Bind(2, query.to_ms);
  rows.Bind(3, static_cast<int64_t>(query.kinds));
  rows.Bind(4, static_cast<int64_t>(query.limit) + 1);
  int count = 0;
  *truncated = false;
  while (rows.Step()) {
    if (++count > query.limit) {
      *truncated = true;
      break;
    }
    row(Event{rows.Int(0), EventKind(rows.Int(1)), rows.Text(2), rows.Text(3), rows.Text(4), rows.Text(5)});
  }
  return !rows.failed();
}

}  // namespace

std::string Store::EventsJson(const EventQuery& query, std::string* error) {
  cJSON* root = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(root, "events");
  bool truncated = false;
  const bool read = QueryEvents(db_, query, [list](const Event& event) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "t", static_cast<double>(event.t_ms));
    cJSON_AddNumberToObject(item, "kind", static_cast<int>(event.kind));
    cJSON_AddStringToObject(item, "kind_name", EventKindName(event.kind));
    cJSON_AddStringToObject(item, "source", event.source.c_str());
    cJSON_AddStringToObject(item, "text", event.text.c_str());
    cJSON_AddStringToObject(item, "account", event.account.c_str());
    cJSON_AddStringToObject(item, "address", event.address.c_str());
    cJSON_AddItemToArray(list, item);
  }, &truncated);
  if (!read) {
    cJSON_Delete(root);
    return QueryFailed(db_, error);
  }
  cJSON_AddBoolToObject(root, "truncated", truncated);
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

std::string Store::EventsCsv(const EventQuery& query, std::string* error) {
  std::string out = std::string(kBom) + "时间,类别,设备,内容,账户,地址\r\n";
  bool truncated = false;
  const bool read = QueryEvents(db_, query, [&out](const Event& event) {
    out += LocalText(event.t_ms) + "," + EventKindName(event.kind) + "," + CsvField(event.source) + "," +
           CsvField(event.text) + "," + CsvField(event.account) + "," + CsvField(event.address) + "\r\n";
  }, &truncated);
  return read ? out : QueryFailed(db_, error);
}
