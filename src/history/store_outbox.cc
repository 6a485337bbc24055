// The outbox of history.db (store.h, notify/outbox.h): the messages queued
// with the alarm changes, and each one's fate as the notifier tells it.
#include <cjson/cJSON.h>
#include <sqlite3.h>

#include "history/store.h"
#include "history/store_sql.h"
#include "notify/rules.h"

using namespace store_sql;

// The schema makes message_id unique, so each row needs an id of its own, also when one message
// goes to two channels; a repeated id fails the insert.
bool Store::WriteMessages(const std::vector<OutboxMessage>& messages) {
  if (messages.empty()) return true;
  // The columns left out take their defaults: no attempts, not sent, not given up, not reported.
  // The row is thus due as soon as next_try is reached.
  Statement insert(db_, "INSERT INTO outbox(alarm_id, what, channel, recipients, subject, body, message_id,"
                        " cabinet, created, next_try) VALUES(?,?,?,?,?,?,?,?,?,?)");
  for (const OutboxMessage& m : messages) {
    std::string recipients;
    // Joined by newlines, with none at the end: a and b are kept as two lines, which OutboxDue
    // splits again. A recipient must therefore hold no newline itself.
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
  return true;
}

// Rebuilds what was queued for each alarm not yet both cleared and acknowledged, feeding
// NoteQueued the oldest message first. An empty map means either nothing queued or a failed read;
// only *error tells them apart.
std::map<int64_t, AlarmNotices> Store::OutboxNotices(std::string* error) {
  std::map<int64_t, AlarmNotices> notices;
  // A message to several channels is one row each, made at one time.
  Statement rows(db_, "SELECT DISTINCT alarm_id, what, created FROM outbox WHERE alarm_id IN"
                      " (SELECT id FROM alarms WHERE cleared IS NULL OR acked IS NULL) ORDER BY created");
  while (rows.Step()) {
    const int64_t what = rows.Int(1);
    // Checked before the cast, so a number outside the enum's range never reaches NoteQueued.
    if (what < 1 || what > static_cast<int64_t>(MessageWhat::kTest)) continue;
    NoteQueued(&notices[rows.Int(0)], static_cast<MessageWhat>(what), rows.Int(2));
  }
  if (rows.failed()) {
    if (error) *error = sqlite3_errmsg(db_);
    return {};
  }
  return notices;
}

// Reads without claiming: a row comes back on each call until OutboxSent or OutboxFailed changes
// it, since OutboxBegan only counts the attempt. Lower ids, queued earlier, come first.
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
    // For a and b on two lines: at 0 the newline is found at 1 and a is taken; at 2 none is found,
    // so end becomes 3 and b is taken; at 4 the loop ends. An empty text gives no recipients.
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

// The only place that counts attempts; the two outcomes below leave the number alone.
bool Store::OutboxBegan(int64_t id) {
  Statement update(db_, "UPDATE outbox SET attempts = attempts + 1 WHERE id = ?");
  update.Bind(1, id);
  return update.Run() || Fail("insert");
}

// Setting sent takes the row out of OutboxDue and the pending count, and gives OutboxStatusJson
// the channel's latest success.
bool Store::OutboxSent(int64_t id, int64_t now_ms, const std::string& answer) {
  Statement update(db_, "UPDATE outbox SET sent = ?, answer = ? WHERE id = ?");
  update.Bind(1, now_ms);
  update.Bind(2, answer);
  update.Bind(3, id);
  return update.Run() || Fail("insert");
}

// An empty next_ms gives the message up; otherwise it is tried again from that time on.
bool Store::OutboxFailed(int64_t id, const std::string& answer, std::optional<int64_t> next_ms, bool report,
                         int64_t now_ms) {
  if (!Exec("BEGIN")) return Fail("commit");
  // The event goes in before the update below, which sets reported: the other way round, the
  // condition reported = 0 would find no row and no event would be written.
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
  // With next_ms 5000, next_try becomes 5000 and given_up 0; with none, next_try stays and
  // given_up becomes 1. Once set, reported stays set.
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
  // A select of plain subqueries yields one row even from an empty outbox, so no row here means
  // the query failed.
  if (!rows.Step()) return QueryFailed(db_, error);
  cJSON* root = cJSON_CreateObject();
  const int64_t failing = rows.Int(0);
  cJSON_AddNumberToObject(root, "failing", static_cast<double>(failing));
  // The temporary string lives until the call returns, and cJSON keeps a copy of its own.
  cJSON_AddStringToObject(root, "answer", failing ? rows.Text(1).c_str() : "");
  cJSON_AddNumberToObject(root, "pending", static_cast<double>(rows.Int(2)));
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}
