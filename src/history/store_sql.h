#ifndef TARNPLC_HISTORY_STORE_SQL_H_
#define TARNPLC_HISTORY_STORE_SQL_H_

// What the files of the Store (store.h) share: their statements, the names
// of the samples' columns, the roll-ups' SQL and the texts of the CSV
// downloads. For the store's own files only.

#include <cstdint>
#include <optional>
#include <string>

#include <sqlite3.h>

namespace store_sql {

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

// "" for a query the file could not answer, with the reason in *error.
inline std::string QueryFailed(sqlite3* db, std::string* error) {
  if (error) *error = sqlite3_errmsg(db);
  return std::string();
}

// store_schema.cc: the samples' column of a field (the PLC's clock as
// "plc_year", ...), a name in double quotes, and ", col, col, ..." of every
// field.
std::string ColumnOf(int field);
std::string Quoted(const std::string& name);
std::string FieldColumns();
// The file's layout version (PRAGMA user_version); -1 when unread.
int UserVersion(sqlite3* db);

// store_samples.cc
std::string MinuteRollSql(const std::string& where);
std::string HourRollSql(const std::string& where);

// store_csv.cc: a time as the PC's local clock shows it, a CSV field quoted
// where it must be, and the byte order mark the downloads start with.
std::string LocalText(int64_t t_ms);
std::string CsvField(const std::string& text);
extern const char kBom[];

}  // namespace store_sql

#endif  // TARNPLC_HISTORY_STORE_SQL_H_
