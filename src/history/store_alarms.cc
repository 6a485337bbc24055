// The alarms of history.db (store.h): each kept as it was last left, so a
// restart gets back those not over.
#include <sqlite3.h>

#include "history/store.h"
#include "history/store_sql.h"

using namespace store_sql;

// Rebinds and reruns one prepared statement for each alarm. Binding all eight columns every time
// matters, because REPLACE swaps the whole row instead of merging into the old one.
bool Store::WriteAlarms(const std::vector<AlarmRecord>& alarms) {
  if (alarms.empty()) return true;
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
  return true;
}

std::vector<AlarmRecord> Store::KeptAlarms(int64_t* last_id, std::string* error) {
  std::vector<AlarmRecord> kept;
  *last_id = 0;
  // max() over an empty table is NULL, which coalesce turns into 0. Finished alarms count here
  // too, though the next query leaves them out.
  Statement last(db_, "SELECT coalesce(max(id), 0) FROM alarms");
  if (last.Step()) *last_id = last.Int(0);
  // An alarm cleared at 5000 but with acked NULL is still returned; once both are set it drops
  // out.
  Statement rows(db_, "SELECT id, protocol, slave, kind, raised, cleared, acked, acked_by FROM alarms"
                      " WHERE cleared IS NULL OR acked IS NULL ORDER BY id");
  while (rows.Step()) {
    AlarmRecord alarm;
    alarm.id = rows.Int(0);
    alarm.protocol = static_cast<int>(rows.Int(1));
    alarm.slave = static_cast<int>(rows.Int(2));
    const int64_t kind = rows.Int(3);
    // Checked before the cast, so no out-of-range AlarmKind gets out; the skipped row's id still
    // counts towards *last_id.
    if (kind < 1 || kind > kAlarmKindCount) continue;
    alarm.kind = static_cast<AlarmKind>(kind);
    alarm.raised_ms = rows.Int(4);
    alarm.cleared_ms = rows.Maybe(5);
    alarm.acked_ms = rows.Maybe(6);
    alarm.acked_by = rows.Text(7);
    kept.push_back(alarm);
  }
  // Step() ends the loop on an error as well as after the last row, so a partial list is dropped
  // here.
  if (rows.failed() || last.failed()) {
    if (error) *error = sqlite3_errmsg(db_);
    return {};
  }
  return kept;
}
