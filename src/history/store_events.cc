// The events of history.db (store.h): written with the polls, read by the
// page newest first.
#include <functional>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include "history/store.h"
#include "history/store_sql.h"

using namespace store_sql;

namespace {

// Hands each row over as it is read, so a failure can come after some rows have gone out: on false
// the caller must drop what it has gathered.
bool QueryEvents(sqlite3* db, const EventQuery& query, const std::function<void(const Event&)>& row,
                 bool* truncated) {
  // Bit kind - 1 of the mask lets a kind in: mask 33 (bits 0 and 5) picks kinds 1 and 6. The range
  // leaves out to_ms itself, and id settles the order of events of one millisecond.
  Statement rows(db, "SELECT t, kind, source, text, account, address FROM events"
                     " WHERE t >= ? AND t < ? AND (? >> (kind - 1)) & 1 ORDER BY t DESC, id DESC LIMIT ?");
  rows.Bind(1, query.from_ms);
  rows.Bind(2, query.to_ms);
  rows.Bind(3, static_cast<int64_t>(query.kinds));
  // One row more than the limit is asked for: with a limit of 2, a third row proves there is more
  // and is not handed over.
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

// Begins no transaction of its own, so rows inserted before a failure are the caller's to roll
// back.
bool Store::WriteEvents(const std::vector<Event>& events) {
  if (events.empty()) return true;
  Statement insert(db_, "INSERT INTO events(t, kind, source, text, account, address) VALUES(?,?,?,?,?,?)");
  for (const Event& event : events) {
    insert.Bind(1, event.t_ms);
    insert.Bind(2, static_cast<int64_t>(event.kind));
    insert.Bind(3, event.source);
    insert.Bind(4, event.text);
    insert.Bind(5, event.account);
    insert.Bind(6, event.address);
    // Run resets the statement, which lets the next event bind to it again.
    if (!insert.Run()) return Fail("insert");
  }
  return true;
}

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
    // The list belongs to root by now, so this frees the events gathered before the failure too.
    cJSON_Delete(root);
    return QueryFailed(db_, error);
  }
  cJSON_AddBoolToObject(root, "truncated", truncated);
  char* printed = cJSON_PrintUnformatted(root);
  // cJSON returns null when it cannot allocate the text.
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
  // Rows gathered before a failure are dropped, so a cut-off read is not taken for a whole
  // download.
  return read ? out : QueryFailed(db_, error);
}
