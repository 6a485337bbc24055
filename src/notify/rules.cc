/*
 * Decides which messages an alarm is due, writes them for the channels that are on, and remembers
 * what was queued so that it is not queued again. A change or a tick enters NotifyPlanner, which
 * locks its mutex, asks DueFor what is due, has ComposeMessages build the messages and records
 * them with NoteQueued. The caller then stores what it gets back, and hands whatever it could not
 * store to Forget, which takes the record back. DueFor and ComposeMessages keep no state; the
 * settings and the notices by alarm id live in the planner.
 */
#include "notify/rules.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "base/local_time.h"
#include "notify/webhook_channel.h"

namespace {

// Division drops the milliseconds, so 1999 ms shows as second 1. std::tm counts years from 1900
// and months from 0, hence the additions. A four-digit year gives 19 characters, and snprintf
// would cut a longer text to fit.
std::string LocalText(int64_t t_ms) {
  std::tm tm = LocalTime(static_cast<std::time_t>(t_ms / 1000));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// With no default label, a compiler that warns of unhandled enumerators points here when a state
// is added. The return at the end covers a value outside the enum.
const char* StateText(AlarmState state) {
  switch (state) {
    case AlarmState::kActiveUnacked: return "报警中，未确认";
    case AlarmState::kActiveAcked: return "报警中，已确认";
    case AlarmState::kClearedUnacked: return "已解除，未确认";
    case AlarmState::kOver: return "已解除，已确认";
  }
  return "";
}

// The message's first line: why it comes now.
std::string Lead(MessageWhat what, const AlarmRecord& alarm, const NotifyRule& rule, const AlarmNotices& queued) {
  switch (what) {
    case MessageWhat::kFirst: return std::string(AlarmKindName(alarm.kind)) + "，请尽快处理，并在控制程序上确认。";
    case MessageWhat::kReminder:
      // `queued` does not yet count this reminder, so 0 earlier ones give "第1次提醒". This holds
      // because Due composes before it notes.
      return "第" + std::to_string(queued.reminders + 1) + "次提醒：报警仍未确认，请尽快处理。";
    case MessageWhat::kEscalation:
      // The rule's limit, not the time passed: with a limit of 60, a message made at minute 75
      // still says 60.
      return "报警已超过" + std::to_string(rule.escalate_after_min) + "分钟无人确认，请协助处理。";
    case MessageWhat::kCleared: return "报警已解除。";
    case MessageWhat::kTest: return "这是一条测试消息。";
  }
  return "";
}

}  // namespace

// These words become part of the message ids that Due builds; the Chinese names below are for
// readers.
const char* MessageWhatKey(MessageWhat what) {
  switch (what) {
    case MessageWhat::kFirst: return "first";
    case MessageWhat::kReminder: return "reminder";
    case MessageWhat::kEscalation: return "escalation";
    case MessageWhat::kCleared: return "cleared";
    case MessageWhat::kTest: return "test";
  }
  return "";
}

const char* MessageWhatName(MessageWhat what) {
  switch (what) {
    case MessageWhat::kFirst: return "报警通知";
    case MessageWhat::kReminder: return "提醒";
    case MessageWhat::kEscalation: return "升级通知";
    case MessageWhat::kCleared: return "解除通知";
    case MessageWhat::kTest: return "测试消息";
  }
  return "";
}

const char* ChannelKindName(ChannelKind kind) { return kind == ChannelKind::kMail ? "邮件" : "Webhook"; }

void NoteQueued(AlarmNotices* notices, MessageWhat what, int64_t created_ms) {
  switch (what) {
    case MessageWhat::kFirst:
      // The outbox does not keep when it came back: its first message is the
      // nearest time known.
      if (notices->cleared) *notices = AlarmNotices{false, false, false, 0, 0, created_ms};
      notices->first = true;
      // Taking the later time keeps the reminder clock from moving back when a message is noted
      // with an earlier time than the last.
      notices->last_ms = std::max(notices->last_ms, created_ms);
      break;
    case MessageWhat::kReminder:
      ++notices->reminders;
      notices->last_ms = std::max(notices->last_ms, created_ms);
      break;
    // last_ms stays as it was, so an escalation does not put off the next reminder.
    case MessageWhat::kEscalation: notices->escalated = true; break;
    case MessageWhat::kCleared: notices->cleared = true; break;
    case MessageWhat::kTest: break;
  }
}

// With the default rule an alarm raised at minute 0 is due its first message at once, a reminder
// at 30, and at 60 a reminder and the escalation together, in that order.
std::vector<MessageWhat> DueFor(const NotifyRule& rule, const AlarmRecord& alarm, const AlarmNotices& queued,
                                int64_t now_ms, int64_t minute_ms) {
  std::vector<MessageWhat> due;
  // Turning a rule off also silences the clearing message of an alarm already told.
  if (!rule.enabled) return due;
  if (alarm.cleared_ms) {
    // Only those who were told of it hear that it is over.
    if (rule.on_clear && queued.first && !queued.cleared) due.push_back(MessageWhat::kCleared);
    return due;
  }
  if (alarm.acked_ms) return due;
  // since_ms is 0 for an alarm raised once, so raised_ms wins; after a return the later since_ms
  // does, and the wait starts over.
  const int64_t standing = now_ms - std::max(alarm.raised_ms, queued.since_ms);
  // The first message and a reminder exclude each other in one call. Reminders count from the last
  // message queued, not from the raising: with 30 minutes between them, one queued late at 31 puts
  // the next at 61.
  if (!queued.first) {
    if (standing >= rule.notify_after_min * minute_ms) due.push_back(MessageWhat::kFirst);
  } else if (rule.remind_every_min > 0 && now_ms - queued.last_ms >= rule.remind_every_min * minute_ms) {
    due.push_back(MessageWhat::kReminder);
  }
  if (!queued.escalated && rule.escalate_after_min > 0 && standing >= rule.escalate_after_min * minute_ms) {
    due.push_back(MessageWhat::kEscalation);
  }
  return due;
}

std::vector<OutboxMessage> ComposeMessages(const NotifySettings& settings, const AlarmRecord& alarm,
                                           const std::string& cabinet, MessageWhat what, const AlarmNotices& queued,
                                           int64_t now_ms, const std::string& key) {
  // Kinds count from 1 and the array from 0, so kind 1 reads rules[0]; a kind outside 1 to
  // kAlarmKindCount would read outside the array.
  const NotifyRule& rule = settings.rules[static_cast<int>(alarm.kind) - 1];
  const std::string& site = settings.site_name;
  const std::string name = AlarmKindName(alarm.kind);
  const std::string raised = LocalText(alarm.raised_ms);
  const std::string state = StateText(alarm.state());

  std::string subject = site.empty() ? "" : "【" + site + "】";
  subject += std::string(MessageWhatName(what)) + "：" + cabinet + " " + name;
  std::string text = Lead(what, alarm, rule, queued) + "\n";
  if (!site.empty()) text += "站点：" + site + "\n";
  text += "设备：" + cabinet + "\n报警：" + name + "\n发生时间：" + raised + "\n";
  if (alarm.cleared_ms) text += "解除时间：" + LocalText(*alarm.cleared_ms) + "\n";
  text += "状态：" + state + "\n";
  if (!settings.address.empty()) text += "控制程序：" + settings.address + "\n";
  if (!settings.alarm_view.empty()) text += "查看报警：" + settings.alarm_view + "\n";
  // The webhook's body is made now and kept: what is retried is what was queued.
  const std::string& pattern =
      settings.webhook.body_template.empty() ? WebhookSettings().body_template : settings.webhook.body_template;
  const std::string hook_body = FillWebhookTemplate(pattern, {{"site", site}, {"cabinet", cabinet}, {"alarm", name},
                                                       {"state", state}, {"raised", raised},
                                                       {"address", settings.address}, {"text", subject + "\n" + text}});

  // Picks the receivers for both channels. A channel without one for the chosen list is left out,
  // so an escalation with no second list anywhere returns nothing, which Due takes as not queued.
  const bool second = what == MessageWhat::kEscalation;
  std::vector<std::pair<ChannelKind, std::vector<std::string>>> targets;
  const MailSettings& mail = settings.mail;
  if (mail.enabled && !(second ? mail.escalate_to : mail.to).empty()) {
    targets.push_back({ChannelKind::kMail, second ? mail.escalate_to : mail.to});
  }
  const WebhookSettings& hook = settings.webhook;
  const std::string& url = second ? hook.escalate_url : hook.url;
  if (hook.enabled && !url.empty()) targets.push_back({ChannelKind::kWebhook, {url}});

  std::vector<OutboxMessage> messages;
  // Bound by reference to non-const, so that the recipient list can be moved out; targets is not
  // used afterwards.
  for (auto& [channel, to] : targets) {
    OutboxMessage m;
    m.alarm_id = alarm.id;
    m.what = what;
    m.channel = channel;
    m.created_ms = now_ms;
    // The first attempt is due at once.
    m.next_ms = now_ms;
    // Key "12.first.ab.7" gives "12.first.ab.7.m@tarnplc" for mail. Forget cuts at the last dot to
    // find the key again, so no dot may follow the channel letter.
    m.message.id = key + (channel == ChannelKind::kMail ? ".m" : ".w") + "@tarnplc";
    m.message.to = std::move(to);
    m.message.subject = subject;
    m.message.body = channel == ChannelKind::kMail ? text : hook_body;
    m.cabinet = cabinet;
    messages.push_back(std::move(m));
  }
  return messages;
}

// Until SetSettings is called the default settings apply, with both channels off: nothing is
// composed or noted, and what is due stays due. A minute_ms of 1000 would make a 30-minute wait
// last 30 seconds.
NotifyPlanner::NotifyPlanner(CabinetName cabinet_name, std::map<int64_t, AlarmNotices> queued, std::string run_key,
                             int64_t minute_ms)
    : cabinet_name_(std::move(cabinet_name)),
      run_key_(std::move(run_key)),
      minute_ms_(minute_ms),
      queued_(std::move(queued)) {}

void NotifyPlanner::SetSettings(const NotifySettings& settings) {
  std::lock_guard<std::mutex> hold(mutex_);
  settings_ = settings;
}

// The caller must hold mutex_, which is not recursive, so this method does not lock it itself.
std::vector<OutboxMessage> NotifyPlanner::Due(const AlarmRecord& alarm, int64_t now_ms) {
  std::vector<OutboxMessage> out;
  // An alarm not seen before gets empty notices here.
  AlarmNotices& queued = queued_[alarm.id];
  // Back after its clearing was told: told again from now, as when raised.
  if (!alarm.cleared_ms && queued.cleared) queued = AlarmNotices{false, false, false, 0, 0, now_ms};
  const NotifyRule& rule = settings_.rules[static_cast<int>(alarm.kind) - 1];
  for (MessageWhat what : DueFor(rule, alarm, queued, now_ms, minute_ms_)) {
    // The number grows even when no channel takes the message, so it may skip but does not repeat
    // within a run. The channels share one key.
    const std::string key = std::to_string(alarm.id) + "." + MessageWhatKey(what) + "." + run_key_ + "." +
                            std::to_string(++made_);
    // cabinet_name_ runs with mutex_ held, so it must not call back into the planner.
    std::vector<OutboxMessage> made =
        ComposeMessages(settings_, alarm, cabinet_name_(alarm.protocol, alarm.slave), what, queued, now_ms, key);
    // With no channel to take it, nothing is noted: once one is set up, the
    // message goes.
    if (made.empty()) continue;
    NoteQueued(&queued, what, now_ms);
    for (OutboxMessage& m : made) out.push_back(std::move(m));
  }
  return out;
}

std::vector<OutboxMessage> NotifyPlanner::OnChange(const AlarmRecord& alarm, int64_t now_ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  return Due(alarm, now_ms);
}

std::vector<OutboxMessage> NotifyPlanner::OnTick(const std::vector<AlarmRecord>& standing, int64_t now_ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<OutboxMessage> out;
  // Empties again_ and puts the lost clearing messages ahead of the new ones.
  out.swap(again_);
  std::set<int64_t> ids;
  for (const AlarmRecord& alarm : standing) {
    ids.insert(alarm.id);
    std::vector<OutboxMessage> due = Due(alarm, now_ms);
    for (OutboxMessage& m : due) out.push_back(std::move(m));
  }
  // `standing` must be the complete list: an alarm left out loses its notices and would be told as
  // new if it came back. erase returns the next entry, which keeps the loop valid.
  for (auto it = queued_.begin(); it != queued_.end();) {
    it = ids.count(it->first) ? std::next(it) : queued_.erase(it);
  }
  return out;
}

void NotifyPlanner::Forget(const std::vector<OutboxMessage>& lost) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::set<std::string> undone;  // a message to several channels is noted once
  for (const OutboxMessage& m : lost) {
    if (m.what == MessageWhat::kCleared) {
      // The alarm's cleared flag stays set, so DueFor does not make a second clearing message
      // beside this one.
      again_.push_back(m);
      continue;
    }
    // find, not [], so that an alarm no longer followed is not added again. Mail and webhook ids
    // cut at the last dot give the same key, so losing both takes a reminder off the count once,
    // not twice.
    auto found = queued_.find(m.alarm_id);
    if (found == queued_.end() || !undone.insert(m.message.id.substr(0, m.message.id.rfind('.'))).second) continue;
    AlarmNotices& notices = found->second;
    switch (m.what) {
      // last_ms can stay: while `first` is false, DueFor goes by the time standing and does not
      // read it.
      case MessageWhat::kFirst: notices.first = false; break;
      case MessageWhat::kReminder: notices.reminders = std::max(0, notices.reminders - 1); break;
      case MessageWhat::kEscalation: notices.escalated = false; break;
      case MessageWhat::kCleared:  // comes back as it was (above)
      case MessageWhat::kTest: break;
    }
  }
}
