#ifndef TARNPLC_NOTIFY_OUTBOX_H_
#define TARNPLC_NOTIFY_OUTBOX_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notify/channel.h"

// What a message tells of its alarm. The outbox keeps the numbers.
enum class MessageWhat : int {
  kFirst = 1,       // unacknowledged for the rule's N minutes (0: raised)
  kReminder = 2,    // still unacknowledged, M minutes after the last one
  kEscalation = 3,  // unacknowledged K minutes: to the second list
  kCleared = 4,     // it cleared
  kTest = 5,        // the settings form's test
};
// "first", "reminder", "escalation", "cleared", "test".
const char* MessageWhatKey(MessageWhat what);
// "报警通知", "提醒", "升级通知", "解除通知", "测试消息".
const char* MessageWhatName(MessageWhat what);

enum class ChannelKind : int { kMail = 1, kWebhook = 2 };
// "邮件", "Webhook".
const char* ChannelKindName(ChannelKind kind);

// One message to one channel, as the outbox keeps it: queued with the alarm
// change or the tick that made it due, then taken by the notifier until the
// server accepts it or refuses it for good.
struct OutboxMessage {
  int64_t id = 0;  // the outbox's row, 0 until queued
  int64_t alarm_id = 0;
  MessageWhat what = MessageWhat::kFirst;
  ChannelKind channel = ChannelKind::kMail;
  Message message;  // its id is the Message-ID or key, kept for every retry
  std::string cabinet;  // what it is about, as the history names it
  int64_t created_ms = 0;
  int64_t next_ms = 0;  // the next attempt, not before
  int attempts = 0;     // begun, including one whose answer never came
  std::string answer;   // the server's last answer
  std::optional<int64_t> sent_ms;  // accepted
  bool given_up = false;           // refused for good
};

// The notifier's view of the outbox: the durable list of messages on their
// way. Every call is one transaction, committed before it returns.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Messages neither sent nor given up whose next attempt is due at now_ms,
  // oldest first, at most `limit`.
  virtual std::vector<OutboxMessage> Due(int64_t now_ms, int limit) = 0;
  // An attempt begins: counted before the message goes out, so that one the
  // process is killed in the middle of still counts (and is sent again,
  // with the same id, after the restart).
  virtual bool Began(int64_t id) = 0;
  virtual bool Sent(int64_t id, int64_t now_ms, const std::string& answer) = 0;
  // Not accepted: tried again at `next_ms`, or given up (nullopt). With
  // `report` the history gets "通知发送失败：<answer>" for it.
  virtual bool Failed(int64_t id, const std::string& answer, std::optional<int64_t> next_ms, bool report) = 0;
};

#endif  // TARNPLC_NOTIFY_OUTBOX_H_
