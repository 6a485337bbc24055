/*
 * Runs the cabinet checks on a thread of its own, driven by the page's calls. CallStarts tells the
 * watch that a serial poll begins, CallAnswered hands it the poll's result or a new cabinet count
 * and then wakes the thread, and Run lets the watch make its checks and passes each on to
 * `checked_`. Json turns the watch's view into text for the page. mutex_ guards the flags woken_
 * and stop_ while the thread runs and is not held during checks.
 */
#include "host/watch_service.h"

#include <chrono>

#include "command/call.h"
#include "command/members.h"
#include "device/target.h"
#include "device/protocol.h"

namespace {

// How soon the watch looks again while an operator's call holds it back.
const auto kCallRecheck = std::chrono::milliseconds(5);

// A number member of a reply text, when it is one.
std::optional<double> ReplyNumber(const cJSON* reply, const char* name) {
  // A null `reply` gives a null item, which is no number, so callers need not test a failed parse.
  // A number in quotes does not count either.
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(reply, name);
  if (!cJSON_IsNumber(item)) return std::nullopt;
  return item->valuedouble;
}

// The first match wins: age, then silence, then the flags. When only one flag is known the other
// counts as off, so high temperature alone gives "hightemp", and smoke known to be off gives
// "normal".
const char* StateName(const CabinetView& c) {
  // An old state may be wrong now: the strip shows none rather than it.
  if (!c.seen || c.stale) return "unknown";
  if (!c.answered) return "silent";
  // The cabinet answered, but neither flag could be read, so "normal" would claim too much.
  if (!c.smoke && !c.hightemp) return "unknown";
  const bool smoke = c.smoke.value_or(false);
  const bool hightemp = c.hightemp.value_or(false);
  if (smoke && hightemp) return "both";
  if (smoke) return "smoke";
  if (hightemp) return "hightemp";
  return "normal";
}

// Null keeps "not known" apart from 0, which means known to be off.
void AddFlag(cJSON* item, const char* name, const std::optional<bool>& value) {
  if (value) {
    cJSON_AddNumberToObject(item, name, *value ? 1 : 0);
  } else {
    cJSON_AddNullToObject(item, name);
  }
}

}  // namespace

// What a live status reply says of its cabinet: it answered when any read
// left its value (an output 0 or 1, a measurement).
CabinetCheck PolledCabinet(uint8_t slave, const std::string& reply) {
  CabinetCheck shown;
  shown.slave = slave;
  JsonPtr root(cJSON_Parse(reply.c_str()));
  // An empty reply is no JSON either, so a poll without a reply comes back with only the slave
  // filled in.
  if (!root) return shown;
  std::optional<double> y1 = ReplyNumber(root.get(), "Y1");
  // Y1 counts only as 0 or 1: a reply with Y1 at 2 and nothing else is no answer, but with "temp"
  // at 26 beside it, it is one.
  shown.answered = (y1 && (*y1 == 0 || *y1 == 1)) || ReplyNumber(root.get(), "temp").has_value() ||
                   ReplyNumber(root.get(), "year").has_value();
  if (shown.answered) {
    // Only 1 is an alarm; a missing number counts as off once the cabinet has answered.
    shown.smoke = ReplyNumber(root.get(), "smoke").value_or(0) == 1;
    shown.hightemp = ReplyNumber(root.get(), "hightemp_alarm").value_or(0) == 1;
  }
  return shown;
}

WatchService::WatchService(ModbusMaster& engine, Clock& clock, std::function<void(const AlarmCheck&)> checked)
    : watch_(engine, clock), checked_(std::move(checked)) {}

// The thread uses the members, and destroying a std::thread that is still joinable ends the
// program. An earlier Stop does no harm, as the second finds nothing to join.
WatchService::~WatchService() { Stop(); }

// Writes its members without the mutex, so the thread must not be running: call it on a new or
// stopped service. woken_ is left alone, so a call answered before Start still gets its checks.
void WatchService::Start(std::function<bool()> call_waiting) {
  call_waiting_ = std::move(call_waiting);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void WatchService::Stop() {
  {
    // Set under the mutex so that the thread cannot miss it between testing the flags and falling
    // asleep. The lock is released before join(), since Run needs it to see the flag.
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WatchService::Wake() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Remembered if checks are running, so the next wait returns at once; several wakes in that
    // time make one round.
    woken_ = true;
  }
  wake_.notify_all();
}

void WatchService::Run() {
  bool held_back = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto ready = [this] { return stop_ || woken_; };
      // Held back by a call: look again soon, for the call's end says nothing.
      if (held_back) {
        // The result does not matter: after 5 ms the checks are tried again even if nobody woke
        // the thread.
        wake_.wait_for(lock, kCallRecheck, ready);
      } else {
        wake_.wait(lock, ready);
      }
      if (stop_) return;
      woken_ = false;
    }
    // Read once, so all checks of a round carry the same value even if a new poll changes
    // protocol_ meanwhile.
    const int protocol = protocol_;
    watch_.RunChecks(call_waiting_, [this, protocol](const CabinetCheck& c) {
      if (checked_) checked_(AlarmCheck{0, protocol, c.slave, c.answered, c.smoke, c.hightemp});
    });
    // Asked after the round, as a waiting call may have kept checks from being made; the next wait
    // is then the short one.
    held_back = call_waiting_ && call_waiting_();
  }
}

void WatchService::CallStarts(const char* name, const cJSON* request) {
  const std::string command = name;
  if (command != "get_data") return;
  // Cleared first, so a poll that returns early below is not taken for a serial one when its
  // answer comes.
  serial_poll_ = false;
  const uint16_t slave = SlaveId(request);
  std::optional<std::string> text = TextMember(request, "protocol");
  std::optional<ProtocolSelection> selection = text ? ResolveProtocol(*text) : std::nullopt;
  // Leaves the watch as it was. Address 0 is the broadcast address in Modbus, which no device
  // answers.
  if (!selection || slave == 0) return;
  if (selection->link != LinkKind::kSerial) {
    watch_.Stop();  // one cabinet per address: nothing to watch
    return;
  }
  serial_poll_ = true;
  // `text` is present here, as there is no selection without it. protocol_ is atomic because Run
  // reads it without the mutex.
  protocol_ = ProtocolValue(*text);
  watch_.PollBegan(*selection->family, static_cast<uint8_t>(slave));
}

void WatchService::CallAnswered(const char* name, const cJSON* request, const std::optional<std::string>& reply) {
  const std::string command = name;
  if (command == "get_data" && serial_poll_) {
    serial_poll_ = false;
    // Reached without a reply too, so each poll that began is also ended.
    watch_.PollEnded(PolledCabinet(static_cast<uint8_t>(SlaveId(request)), reply.value_or("")));
  } else if (command == "write_menu") {
    // Stored as the file keeps it: the low 16 bits.
    if (std::optional<uint16_t> count = Member16(request, "devqty_sel")) watch_.SetCount(*count);
  } else if (command == "read_menu" && reply) {
    // If this fails to parse, ReplyNumber finds nothing and the count stays as it was.
    JsonPtr root(cJSON_Parse(reply->c_str()));
    if (std::optional<double> count = ReplyNumber(root.get(), "devqty_sel")) watch_.SetCount(static_cast<int>(*count));
  } else if (command == "com_close") {
    watch_.Stop();
  }
  // Any call's end may let a held-back check go.
  Wake();
}

std::string WatchService::Json() {
  WatchView view = watch_.View();
  cJSON* root = cJSON_CreateObject();
  cJSON_AddNumberToObject(root, "selected", view.selected);
  cJSON_AddNumberToObject(root, "count", view.count);
  cJSON_AddBoolToObject(root, "active", view.active);
  cJSON* cabinets = cJSON_AddArrayToObject(root, "cabinets");
  for (const CabinetView& c : view.cabinets) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "id", c.id);
    cJSON_AddStringToObject(item, "state", StateName(c));
    AddFlag(item, "smoke", c.smoke);
    AddFlag(item, "hightemp", c.hightemp);
    if (c.answered_ms_ago) {
      cJSON_AddNumberToObject(item, "answered_ms_ago", static_cast<double>(*c.answered_ms_ago));
    } else {
      cJSON_AddNullToObject(item, "answered_ms_ago");
    }
    // The array owns the item from here, so deleting the root frees it too.
    cJSON_AddItemToArray(cabinets, item);
  }
  cJSON* line = cJSON_AddObjectToObject(root, "line");
  cJSON_AddNumberToObject(line, "checks", static_cast<double>(view.stats.checks));
  cJSON_AddNumberToObject(line, "requests", static_cast<double>(view.stats.requests));
  cJSON_AddNumberToObject(line, "line_ms", static_cast<double>(view.stats.line_ms));
  cJSON_AddNumberToObject(line, "wire_bytes", static_cast<double>(view.stats.wire_bytes));
  char* printed = cJSON_PrintUnformatted(root);
  // Printing gives null when memory runs out, and the page then gets an empty object. The printed
  // text is a buffer apart from the tree, so it is freed separately.
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}
