#include "history/store.h"

#include <sqlite3.h>

#include "history/owner_only_file.h"
#include "history/store_sql.h"

using namespace store_sql;

namespace {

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
  // A part that fails has rolled back all of it (Fail).
  if (!WritePolls(polls) || !WriteEvents(events) || !WriteAlarms(alarms) || !WriteMessages(messages)) return false;
  return Exec("COMMIT") || Fail("commit");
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
