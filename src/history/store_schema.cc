// The layout of history.db (store.h): its tables, the version it is kept
// under and the steps that bring an older file up to it.
#include <string>

#include <sqlite3.h>

#include "history/store.h"
#include "history/store_sql.h"

using namespace store_sql;

namespace store_sql {

std::string ColumnOf(int field) {
  return field >= kYear ? std::string("plc_") + kFieldKeys[field] : std::string(kFieldKeys[field]);
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::string FieldColumns() {
  std::string list;
  for (int f = 0; f < kFieldCount; ++f) list += ", " + Quoted(ColumnOf(f));
  return list;
}

int UserVersion(sqlite3* db) {
  Statement version(db, "PRAGMA user_version");
  return version.Step() ? static_cast<int>(version.Int(0)) : -1;
}

}  // namespace store_sql

namespace {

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

const char kEventsSchema[] =
    "CREATE TABLE events(id INTEGER PRIMARY KEY, t INTEGER NOT NULL, kind INTEGER NOT NULL,"
    " source TEXT NOT NULL, text TEXT NOT NULL, account TEXT NOT NULL DEFAULT '',"
    " address TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX events_t ON events(t);";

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

}  // namespace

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
