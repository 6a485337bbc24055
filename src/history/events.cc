/*
 * Turns what polls, bus checks, alarm changes and operator commands tell into timed lines of
 * Chinese text for the event list. Polls and checks pass through an EventDeriver, which keeps the
 * last known state of each cabinet and reports differences; they are compared in the order of the
 * calls, since t_ms is only copied into the event. Commands pass through one table, which decides
 * whether a command becomes an event and in what words, and the reply then supplies the result.
 * Replies and request texts are converted from GBK, as events are UTF-8.
 */
#include "history/events.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>

#include <cjson/cJSON.h>

#include "command/call.h"
#include "command/encoding.h"
#include "command/members.h"

namespace {

// Indexed from 0 both by a poll field's distance from kY1 and by a command's coil number, so the
// order matters to both: kY3 and coil 2 each give "第三路", and index 7 is the air conditioner.
const char* const kOutputNames[] = {"第一路", "第二路", "第三路", "第四路",
                                    "第五路", "第六路", "第七路", "空调"};

bool IsOneOrZero(const std::optional<int64_t>& v) { return v && (*v == 0 || *v == 1); }

// Any read answered. Each read that fails leaves its own mark (-1, "?", no
// clock) except those of the flags that fail to 0, which tell nothing.
bool Reached(const Poll& poll) {
  const auto& v = poll.values;
  // The year stands for the whole clock here.
  if (v[kYear]) return true;
  if (IsOneOrZero(v[kY1])) return true;
  // A failed read of these two leaves -1, so 0 is already an answer.
  if ((v[kTmrEn] && *v[kTmrEn] >= 0) || (v[kAutomanual] && *v[kAutomanual] >= 0)) return true;
  for (Field f : kMeasurements) {
    if (v[f]) return true;
  }
  return false;
}

// Every read that leaves a mark answered. Only then is a 0 in "comm", "mode",
// "smoke" or "hightemp_alarm" taken for a value: in a poll where some read
// failed it may be a failure.
bool Complete(const Poll& poll) {
  // The four ambiguous flags are not looked at themselves. With "temp" unread, for instance, the
  // poll is incomplete and its smoke 0 proves nothing.
  const auto& v = poll.values;
  for (int f = kY1; f <= kY8; ++f) {
    if (!IsOneOrZero(v[f])) return false;
  }
  if (!v[kYear] || !v[kTmrEn] || *v[kTmrEn] < 0 || !v[kAutomanual] || *v[kAutomanual] < 0) return false;
  for (Field f : kMeasurements) {
    if (!v[f]) return false;
  }
  return true;
}

// One row serves both Next overloads: it ties a field to its event kind and to the two texts. A
// field without a row here gives no event of this sort.
struct Watched {
  Field field;
  EventKind kind;
  const char* on;   // the text when the value becomes 1
  const char* off;  // the text when it leaves 1
};

// The page shows each of these as "1" or "anything else", and so do the events.
const Watched kWatched[] = {
    {kSmoke, EventKind::kAlarm, "烟雾报警", "烟雾报警解除"},
    {kHightemp, EventKind::kAlarm, "超温报警", "超温报警解除"},
    {kAutomanual, EventKind::kMode, "切换为自动模式", "切换为手动模式"},
    {kMode, EventKind::kMode, "远程模式开启", "远程模式关闭"},
    {kTmrEn, EventKind::kTimer, "时控使能启用", "时控使能禁止"},
};

// Whether the field's value may be compared and remembered. Callers dereference the value right
// after a true result, so an empty one must be refused first. An output of -1 or a timer flag of
// -1 is refused by its own mark, whatever `complete` says.
bool KnownIn(const Poll& poll, Field field, bool complete) {
  const std::optional<int64_t>& v = poll.values[field];
  if (!v) return false;
  if (field >= kY1 && field <= kY8) return *v == 0 || *v == 1;
  if (field == kTmrEn || field == kAutomanual) return *v >= 0;
  // What remains has no mark of its own, so even a 1 is passed over when the poll is incomplete.
  return complete;
}

}  // namespace

// Either part may be missing: protocol 2 with slave 1 gives "RK-PLC-网口 设备1", and an empty protocol
// name with slave 3 gives "设备3" without a leading space.
std::string CabinetName(int protocol, int slave) {
  std::string source = ProtocolName(protocol);
  if (slave > 0) source += (source.empty() ? "设备" : " 设备") + std::to_string(slave);
  return source;
}

std::vector<Event> AlarmEvents(int64_t t_ms, const AlarmRecord& alarm, AlarmChange change) {
  const std::string source = CabinetName(alarm.protocol, alarm.slave);
  const std::string name = AlarmKindName(alarm.kind);
  // Tested before the kind, so an acknowledgement is an event for an alarm of any kind, while
  // raising and clearing count only for a lost link.
  if (change == AlarmChange::kAcked) {
    std::string text = "确认报警：" + name;
    if (!alarm.acked_by.empty()) text += "（" + alarm.acked_by + "）";
    return {Event{t_ms, EventKind::kAlarm, source, text}};
  }
  // The other kinds' changes are read from the polls and checks themselves.
  if (alarm.kind != AlarmKind::kLinkLost) return {};
  return {Event{t_ms, EventKind::kComm, source, change == AlarmChange::kRaised ? "连接中断" : "连接恢复"}};
}


const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::kAlarm: return "报警";
    case EventKind::kOutput: return "输出";
    case EventKind::kMode: return "模式";
    case EventKind::kTimer: return "定时";
    case EventKind::kComm: return "通信";
    case EventKind::kCommand: return "操作";
  }
  // Reached only by a number cast to EventKind that is none of the enumerators.
  return "";
}

std::vector<Event> EventDeriver::Next(const AlarmCheck& check) {
  std::vector<Event> events;
  const std::string source = CabinetName(check.protocol, check.slave);
  // Creates an empty entry for a cabinet not met before. Its unset values are what keeps the first
  // check or poll silent.
  Known& known = cabinets_[{check.protocol, check.slave}];
  // Compared before the new state is stored below; the other way round no change would ever show.
  if (known.reachable && *known.reachable != check.answered) {
    events.push_back(Event{check.t_ms, EventKind::kComm, source, check.answered ? "PLC通信恢复" : "PLC通信中断"});
  }
  known.reachable = check.answered;
  const std::pair<Field, std::optional<bool>> read[] = {{kSmoke, check.smoke}, {kHightemp, check.hightemp}};
  for (const auto& [field, value] : read) {
    // Without an answer or a reading the remembered value stays, so a change during the gap is
    // reported once the alarm is read again.
    if (!check.answered || !value) continue;
    // The result is dereferenced at once, so each field listed in `read` must have a row in
    // kWatched. The capture names a copy because a C++17 lambda cannot capture a structured
    // binding directly.
    const Watched& w = *std::find_if(std::begin(kWatched), std::end(kWatched),
                                     [field = field](const Watched& x) { return x.field == field; });
    std::optional<int64_t>& last = known.values[field];
    if (last && (*last == 1) != *value) events.push_back(Event{check.t_ms, w.kind, source, *value ? w.on : w.off});
    // Stored as 1 or 0 in the same slot the polls use, so a later poll compares directly with what
    // the check saw.
    last = *value ? 1 : 0;
  }
  return events;
}

// Reports the link first, then the outputs in order, then the rows of kWatched; the events of one
// poll share its time and source.
std::vector<Event> EventDeriver::Next(const Poll& poll) {
  std::vector<Event> events;
  const std::string source = CabinetName(poll.protocol, poll.slave);
  auto add = [&](EventKind kind, std::string text) {
    events.push_back(Event{poll.t_ms, kind, source, std::move(text)});
  };
  Known& known = cabinets_[{poll.protocol, poll.slave}];

  const bool reached = Reached(poll);
  if (known.reachable && *known.reachable != reached) add(EventKind::kComm, reached ? "PLC通信恢复" : "PLC通信中断");
  known.reachable = reached;
  // Leaves the remembered values as they were before the outage, so the first poll after it is
  // compared with the last good one.
  if (!reached) return events;

  const bool complete = Complete(poll);
  for (int f = kY1; f <= kY8; ++f) {
    if (!KnownIn(poll, Field(f), complete)) continue;
    std::optional<int64_t>& last = known.values[f];
    const int64_t now = *poll.values[f];
    // Outputs that KnownIn lets through are 0 or 1, so a differing value is always a switch on or
    // off.
    if (last && *last != now) add(EventKind::kOutput, std::string(kOutputNames[f - kY1]) + (now ? "启动" : "停止"));
    last = now;
  }
  for (const Watched& w : kWatched) {
    if (!KnownIn(poll, w.field, complete)) continue;
    std::optional<int64_t>& last = known.values[w.field];
    const bool now = *poll.values[w.field] == 1;
    if (last && (*last == 1) != now) add(w.kind, now ? w.on : w.off);
    // The raw number is kept, but only "is it 1" is compared: smoke going 0, 3, 1 gives nothing at
    // 3 and the alarm at 1.
    last = *poll.values[w.field];
  }
  return events;
}

namespace {

// A missing number becomes "?" so that the event is still written with its other details.
std::string Number(const cJSON* request, const char* name) {
  std::optional<int32_t> value = NumberMember(request, name);
  return value ? std::to_string(*value) : "?";
}

std::string TwoDigits(const cJSON* request, const char* name) {
  std::optional<int32_t> value = NumberMember(request, name);
  if (!value) return "?";
  // Room for any 32-bit number: at most 11 characters and the terminator. The width is a minimum,
  // so 8 gives "08" and 123 stays "123".
  char text[16];
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(*value));
  return text;
}

std::string Text(const cJSON* request, const char* name) {
  std::optional<std::string> value = TextMember(request, name);
  return value ? GbkToUtf8(*value) : "";
}

// The schedule's enabled slots, as " 启用 第一组 08:00-18:00".
std::string Schedule(const cJSON* request, const cJSON*) {
  static const char* const kSlots[] = {"第一组", "第二组", "第三组", "第四组",
                                       "第五组", "第六组", "第七组", "第八组"};
  std::string text;
  for (int n = 1; n <= 8; ++n) {
    const std::string p = "t" + std::to_string(n) + "_";
    // An absent enable member counts as 0, and any other number as enabled, so a request needs to
    // name only the slots it uses.
    if (NumberMember(request, (p + "en").c_str()).value_or(0) == 0) continue;
    if (!text.empty()) text += "，";
    text += std::string(kSlots[n - 1]) + " " + TwoDigits(request, (p + "onhour").c_str()) + ":" +
            TwoDigits(request, (p + "onmin").c_str()) + "-" + TwoDigits(request, (p + "offhour").c_str()) +
            ":" + TwoDigits(request, (p + "offmin").c_str());
  }
  // The detail functions' results are appended straight to the row's text, hence the leading
  // space.
  return text.empty() ? " 无启用时段" : " 启用 " + text;
}

std::string Port(const cJSON* request, const cJSON*) { return " " + Text(request, "com_port"); }

std::string Address(const cJSON* request, const cJSON*) { return " " + Text(request, "ip"); }

// The weekday the PLC holds after the step, when the reply read it.
std::string Weekday(const cJSON*, const cJSON* reply) {
  // Taken from the reply, as the request only asks for a step and cannot tell the resulting day.
  std::optional<int32_t> wday = NumberMember(reply, "tmr_wday");
  return wday ? "（星期" + std::to_string(*wday) + "）" : "";
}

std::string Coil(const cJSON* request, const cJSON*) {
  std::optional<int32_t> coil = NumberMember(request, "coil_num");
  // A coil outside 0 to 7 must not index the names: 9 gives "输出9", and a missing number "输出?".
  std::string output = coil && *coil >= 0 && *coil < 8 ? kOutputNames[*coil] : "输出" + Number(request, "coil_num");
  return output + (NumberMember(request, "coil_val").value_or(0) ? "启动" : "停止");
}

std::string Clock(const cJSON* request, const cJSON*) {
  return " " + Number(request, "year_set") + "-" + TwoDigits(request, "month_set") + "-" +
         TwoDigits(request, "mday_set") + " " + TwoDigits(request, "hour_set") + ":" +
         TwoDigits(request, "min_set") + ":" + TwoDigits(request, "sec_set");
}

std::string Setpoints(const cJSON* request, const cJSON*) {
  return " 空调开" + Number(request, "temp_acon") + "℃ 空调关" + Number(request, "temp_acoff") + "℃ 关机" +
         Number(request, "temp_stop") + "℃";
}

// Every command of the program's command table, with how the history keeps
// it. A command that changes the cabinet or its links is an event: `text`
// says what the operator asked for in the words of the page's controls, and
// `detail` adds what the request (or the reply) tells. A command missing here
// fails the host's command table test, so none goes unrecorded unnoticed.
struct Row {
  const char* name;
  Recording recording;
  // Must not be null in a kCommand row, since CommandEvent makes a string of it; "" is right where
  // `detail` gives the whole wording, as for coil_write. The other rows leave both null.
  const char* text;
  std::string (*detail)(const cJSON* request, const cJSON* reply);
};

const Row kRows[] = {
    {"read_menu", Recording::kNotRecorded, nullptr, nullptr},  // settings, not the cabinet
    {"write_menu", Recording::kNotRecorded, nullptr, nullptr},
    {"beep", Recording::kNotRecorded, nullptr, nullptr},  // the PC's beeper
    {"com_open", Recording::kCommand, "串口连接", Port},
    {"com_close", Recording::kCommand, "串口关闭", Port},
    {"tcp_connect", Recording::kCommand, "网口连接", Address},
    {"tcp_disconnect", Recording::kCommand, "网口断开", nullptr},
    {"get_data", Recording::kPoll, nullptr, nullptr},
    {"com_find", Recording::kNotRecorded, nullptr, nullptr},  // a search of this machine's ports
    {"estop", Recording::kCommand, "紧急停止", nullptr},
    {"autostart", Recording::kCommand, "自动启动", nullptr},
    {"autostop", Recording::kCommand, "自动停止", nullptr},
    {"setmode_auto", Recording::kCommand, "设置自动模式", nullptr},
    {"setmode_manual", Recording::kCommand, "设置手动模式", nullptr},
    {"set_tmren", Recording::kCommand, "启用定时器", nullptr},
    {"set_tmrdis", Recording::kCommand, "关闭定时器", nullptr},
    {"tmr_wday_up", Recording::kCommand, "定时星期加一", Weekday},
    {"tmr_wday_down", Recording::kCommand, "定时星期减一", Weekday},
    {"coil_write", Recording::kCommand, "", Coil},
    {"rtc_set", Recording::kCommand, "校准PLC时间", Clock},
    {"temp_write", Recording::kCommand, "温度保存", Setpoints},
    {"temp_read", Recording::kNotRecorded, nullptr, nullptr},  // reads only
    {"tmr_write", Recording::kCommand, "定时保存", Schedule},
    {"tmr_read", Recording::kNotRecorded, nullptr, nullptr},
};

// Names match exactly, with case. The row returned is part of the constant table, so the pointer
// stays valid; null means an unknown name.
const Row* FindRow(const char* name) {
  for (const Row& row : kRows) {
    if (std::strcmp(name, row.name) == 0) return &row;
  }
  return nullptr;
}

// "成功", or "失败" with what the reply said; `answer` is the reply parsed.
std::string Outcome(const std::optional<std::string>& reply, const cJSON* answer) {
  if (!reply) return "失败（无回复）";
  // A reply that did not parse leaves `answer` null, which cJSON_IsObject refuses; the whole reply
  // text is then shown as the reason.
  const cJSON* res = cJSON_IsObject(answer) ? cJSON_GetObjectItemCaseSensitive(answer, "res") : nullptr;
  if (!res) return "失败（" + GbkToUtf8(*reply) + "）";
  // Replies carry the result in two forms: a string, where only "success" is success, or a number,
  // where 0 is. Thus "fail" gives "失败（fail）" and -2 gives "失败（-2）".
  if (cJSON_IsString(res)) {
    return std::strcmp(res->valuestring, "success") == 0 ? "成功" : "失败（" + GbkToUtf8(res->valuestring) + "）";
  }
  if (cJSON_IsNumber(res)) {
    int value = static_cast<int>(res->valuedouble);
    return value == 0 ? "成功" : "失败（" + std::to_string(value) + "）";
  }
  return "失败";
}

}  // namespace

std::optional<Recording> RecordingOf(const char* name) {
  const Row* row = FindRow(name);
  return row ? std::optional<Recording>(row->recording) : std::nullopt;
}


// Joins the row's text, its detail and the outcome: a coil_write of coil 2 to 1 answered with res
// 0 reads "第三路启动：成功". A failed or unanswered command is an event too.
std::optional<Event> CommandEvent(int64_t t_ms, const std::string& name, const std::string& request,
                                  const std::optional<std::string>& reply) {
  const Row* row = FindRow(name.c_str());
  // Leaves before parsing, and guards the null text of rows that are not kCommand.
  if (!row || row->recording != Recording::kCommand) return std::nullopt;
  JsonPtr root(cJSON_Parse(request.c_str()));
  JsonPtr answer(reply ? cJSON_Parse(reply->c_str()) : nullptr);
  std::string text = row->text;
  if (row->detail) text += row->detail(root.get(), answer.get());
  std::optional<int32_t> slave = NumberMember(root.get(), "slave_id");
  std::optional<std::string> protocol = TextMember(root.get(), "protocol");
  int protocol_value = protocol ? ProtocolValue(*protocol) : 0;
  // The slave number is cut to 16 bits, so 65537 names device 1. When it is absent, 0 leaves the
  // device out of the name.
  std::string source = CabinetName(protocol_value, slave ? static_cast<uint16_t>(*slave) : 0);
  return Event{t_ms, EventKind::kCommand, source, text + "：" + Outcome(reply, answer.get())};
}
