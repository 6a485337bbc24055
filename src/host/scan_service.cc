/*
 * Scans the serial and the TCP line on their own and shares out what is found. Each LineScan
 * reports back through Heard, Polled and Checked, which pass the results to the history, the
 * alarms and the added listeners. In the other direction, Answer and Json serve the pages from
 * what the scans last saw, without a transaction of their own. The link a page last polled over is
 * the state that ties those two together: Answer sets it and Json picks the line by it.
 */
#include "host/scan_service.h"

#include <cmath>
#include <cstring>

#include "base/clock.h"
#include "command/members.h"
#include "device/handlers.h"
#include "history/recorder.h"
#include "host/alarm_service.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"

namespace {

// The order of the tests matters: a stale or unseen cabinet is "unknown" whatever its flags say,
// and one that did not answer is "silent" before its flags are looked at.
const char* StateName(const CabinetView& c) {
  // An old state may be wrong now: the strip shows none rather than it.
  if (!c.seen || c.stale) return "unknown";
  if (!c.answered) return "silent";
  if (!c.smoke && !c.hightemp) return "unknown";
  // At least one flag is known here, and a missing one counts as false: no smoke value with
  // hightemp true gives "hightemp".
  const bool smoke = c.smoke.value_or(false);
  const bool hightemp = c.hightemp.value_or(false);
  if (smoke && hightemp) return "both";
  if (smoke) return "smoke";
  if (hightemp) return "hightemp";
  return "normal";
}

// Null keeps a value that was not read apart from a 0 that was.
void AddFlag(cJSON* item, const char* name, const std::optional<bool>& value) {
  if (value) {
    cJSON_AddNumberToObject(item, name, *value ? 1 : 0);
  } else {
    cJSON_AddNullToObject(item, name);
  }
}

void AddCost(cJSON* root, const char* name, uint64_t count_value, const char* count_name, uint64_t requests,
             uint64_t line_ms, uint64_t wire_bytes) {
  cJSON* cost = cJSON_AddObjectToObject(root, name);
  cJSON_AddNumberToObject(cost, count_name, static_cast<double>(count_value));
  cJSON_AddNumberToObject(cost, "requests", static_cast<double>(requests));
  cJSON_AddNumberToObject(cost, "line_ms", static_cast<double>(line_ms));
  cJSON_AddNumberToObject(cost, "wire_bytes", static_cast<double>(wire_bytes));
}

// The poll as the history keeps it: each member under its field.
Poll HistoryPoll(int protocol, const LivePoll& live) {
  Poll poll;
  poll.protocol = protocol;
  poll.slave = live.slave;
  for (const LiveMember& m : LiveMembers(live)) {
    for (int f = 0; f < kFieldCount; ++f) {
      // Members are matched by key, not by position. One whose key is no history field is left
      // out, and one without a number leaves its field as Poll made it. Numbers are kept whole:
      // 21.5 becomes 22.
      if (m.key != kFieldKeys[f]) continue;
      if (m.number) poll.values[f] = std::llround(*m.number);
      break;
    }
  }
  return poll;
}

}  // namespace

std::string WatchJson(const WatchView& view, const PollStats& polls) {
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
    cJSON_AddItemToArray(cabinets, item);
  }
  AddCost(root, "line", view.stats.checks, "checks", view.stats.requests, view.stats.line_ms, view.stats.wire_bytes);
  AddCost(root, "polls", polls.polls, "polls", polls.requests, polls.line_ms, polls.wire_bytes);
  char* printed = cJSON_PrintUnformatted(root);
  // cJSON gives null when it runs out of memory; the page then still gets valid JSON, an empty
  // object.
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

// Each line has two masters, one for polls and one for the watch with its own timing. The scans
// are handed the masters, so the masters must stay declared before them in the class: members are
// built in that order, not in the order written here.
ScanService::ScanService(SerialLink& serial, TcpLink& tcp, Clock& clock, History* history, AlarmService* alarms)
    : history_(history),
      alarms_(alarms),
      serial_poll_(serial, kRtuTiming, RtuFrameEnd::kKnownLength),
      serial_watch_(serial, kWatchRtuTiming, RtuFrameEnd::kKnownLength),
      tcp_poll_(tcp, TcpUnits::kSlave),
      tcp_watch_(tcp, TcpUnits::kSlave, kWatchTcpReplyMs),
      serial_(LinkKind::kSerial, serial_poll_, serial_watch_, kRtuWatchLine, clock, *this,
              [&serial] { return serial.health() != LinkHealth::kClosed; }),
      tcp_(LinkKind::kTcp, tcp_poll_, tcp_watch_, kTcpWatchLine, clock, *this,
           [&tcp] { return tcp.health() != LinkHealth::kClosed; }) {}

// The scans call back into this object, so they are stopped before its members go.
ScanService::~ScanService() { Stop(); }

void ScanService::Start(std::function<bool()> call_waiting) {
  serial_.Start(call_waiting);
  tcp_.Start(call_waiting);
}

// The list has no lock and the scan's thread walks it in Polled, which is why listeners are added
// before Start().
void ScanService::AddPollListener(PollListener listener) { poll_listeners_.push_back(std::move(listener)); }

void ScanService::Stop() {
  serial_.Stop();
  tcp_.Stop();
}

void ScanService::CallEnded() {
  // Both lines are told, since the command's link is not known here.
  serial_.Wake();
  tcp_.Wake();
  serial_.TellShown();
  tcp_.TellShown();
}

bool ScanService::Progressing(int64_t within_ms) {
  return serial_.Progressing(within_ms) && tcp_.Progressing(within_ms);
}

void ScanService::SetCount(int count) {
  serial_.SetCount(count);
  tcp_.SetCount(count);
}

Reply ScanService::Answer(const cJSON* request) {
  const uint16_t slave = SlaveId(request);
  std::optional<std::string> text = TextMember(request, "protocol");
  std::optional<ProtocolSelection> selection = text ? ResolveProtocol(*text) : std::nullopt;
  // An unknown protocol name gives no selection, and slave 0 stands for a request that names no
  // cabinet.
  if (!selection || slave == 0) {
    // Nothing to ask: the reply that names no cabinet, with no engine to send by.
    Call call;
    Engines none;
    return PollLiveStatus(request, call, none);
  }
  const bool over_tcp = selection->link == LinkKind::kTcp;
  // Remembered even when there is no poll to show yet, so that Json follows the line the page
  // asked for.
  page_link_ = over_tcp ? 2 : 1;
  LineScan& line = over_tcp ? tcp_ : serial_;
  std::optional<LivePoll> poll = line.Latest(SelectionValue(*text), static_cast<uint8_t>(slave));
  if (!poll) {
    // An empty poll that still carries the family and the slave, so the failure values are given
    // for the cabinet asked for.
    poll.emplace();
    poll->family = selection->family;
    poll->slave = static_cast<uint8_t>(slave);
  }
  return Reply::Object(LiveStatusReply(*poll, LocalTimeText()));
}

std::string ScanService::Json() {
  // Read once, so that both tests below see the same value while another request may change it.
  const int page_link = page_link_;
  // Before any page has polled, TCP is taken only when it is open and the serial line is not; with
  // both closed it is the serial line.
  const bool tcp = page_link == 2 || (page_link == 0 && !serial_.open() && tcp_.open());
  LineScan& line = tcp ? tcp_ : serial_;
  return WatchJson(line.View(), line.Stats());
}

void ScanService::Heard(int protocol, uint8_t slave, bool answered) {
  if (alarms_) alarms_->Heard(protocol, slave, answered);
}

void ScanService::Polled(int protocol, const LivePoll& poll) {
  if (history_) history_->RecordPoll(HistoryPoll(protocol, poll));
  // The alarms need only whether the cabinet answered and its two flags; the history above gets
  // the poll's numbers.
  if (alarms_) alarms_->Checked(AlarmCheck{0, protocol, poll.slave, poll.answered(), poll.smoke(), poll.hightemp()});
  for (const PollListener& listener : poll_listeners_) listener(protocol, poll);
}

void ScanService::Checked(int protocol, const CabinetCheck& check) {
  // One record serves both, so the history and the alarms see the same check.
  AlarmCheck seen{0, protocol, check.slave, check.answered, check.smoke, check.hightemp};
  if (history_) history_->RecordCheck(seen);
  if (alarms_) alarms_->Checked(seen);
}
