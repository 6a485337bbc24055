#ifndef TARNPLC_HISTORY_EVENTS_H_
#define TARNPLC_HISTORY_EVENTS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alarm/alarm_board.h"
#include "history/poll.h"

// What the event list tells apart; the page filters on it.
enum class EventKind : int {
  kAlarm = 1,    // smoke or over-temperature raised, cleared
  kOutput = 2,   // an output switched
  kMode = 3,     // automatic/manual, remote mode
  kTimer = 4,    // timer schedule enabled, disabled
  kComm = 5,     // the PLC stopped answering, answers again
  kCommand = 6,  // a command the operator sent, with its result
};
// The kinds are 1 to kEventKindCount.
constexpr int kEventKindCount = 6;

// The kind's name on the page ("报警", ...), UTF-8.
const char* EventKindName(EventKind kind);

struct Event {
  int64_t t_ms = 0;
  EventKind kind = EventKind::kCommand;
  std::string source;  // the cabinet: "RK-PLC-网口 设备1", UTF-8; "" when none
  std::string text;    // UTF-8, in the page's language
  // Who sent a command, and from where (UTF-8); "" for what the program saw
  // by itself and for commands recorded before they were kept.
  std::string account;
  std::string address;
};

// A cabinet as the history names it: "RK-PLC-网口 设备1" (UTF-8); a link
// alone (slave 0): "RK-PLC-网口".
std::string CabinetName(int protocol, int slave);

// The events an alarm's change adds to those the polls give: an
// acknowledgement (with who), a link lost and back.
std::vector<Event> AlarmEvents(int64_t t_ms, const AlarmRecord& alarm, AlarmChange change);

// What the bus watch found of a cabinet the page does not show: whether it
// answered and, when they were read, its two alarms. Not a poll: it gives
// events only, never a trend row.
struct AlarmCheck {
  int64_t t_ms = 0;
  int protocol = 0;  // 1 to 4, as in Poll
  int slave = 0;
  bool answered = false;
  std::optional<bool> smoke;
  std::optional<bool> hightemp;
};

// Turns successive polls into the changes between them. Each cabinet
// (protocol and slave) is followed by itself, so polling another device is no
// change. A value that could not be read is no value at all: it neither
// changes anything nor is compared later; the next value that is read is
// compared with the last one that was. The first poll of a cabinet only
// learns its state.
class EventDeriver {
 public:
  std::vector<Event> Next(const Poll& poll);
  // The same for a watch check, followed with the cabinet's polls.
  std::vector<Event> Next(const AlarmCheck& check);

 private:
  struct Known {
    std::optional<bool> reachable;
    std::optional<int64_t> values[kFieldCount];
  };
  std::map<std::pair<int, int>, Known> cabinets_;
};

// How the history keeps a command of the program's command table.
enum class Recording {
  kNotRecorded,  // it changes nothing in the cabinet: settings, beeper, port search, reads
  kPoll,         // the live status: kept from the polls (History::RecordPoll), not from the call
  kCommand,      // one event: what the operator asked for, with its result
};

// How the history keeps the command of this name; nullopt for a name it
// does not know. Every command of the program's table must be known here,
// recorded or marked as not recorded (the host's command table test checks).
std::optional<Recording> RecordingOf(const char* name);

// The event for a command the operator sent ("coil_write", "estop", "rtc_set",
// ...): `request` and `reply` are the call's texts in GBK (reply nullopt for
// none), `account` and `address` who sent it and from where. nullopt for a
// command that is not recorded as a command.
std::optional<Event> CommandEvent(int64_t t_ms, const std::string& name, const std::string& request,
                                  const std::optional<std::string>& reply, const std::string& account = "",
                                  const std::string& address = "");

#endif  // TARNPLC_HISTORY_EVENTS_H_
