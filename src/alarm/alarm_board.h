#ifndef TARNPLC_ALARM_ALARM_BOARD_H_
#define TARNPLC_ALARM_ALARM_BOARD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// The alarms of every cabinet the program watches, held by the program so
// that every open page shows the same and a reload or a restart keeps them.
//
// An alarm is raised when its condition becomes true and cleared when it
// ends; apart from that an operator acknowledges it. Together:
//   active, unacknowledged   the lamp blinks and the sound plays
//   active, acknowledged     the lamp is steady, no sound
//   cleared, unacknowledged  kept on show until acknowledged, no sound
// and once it is both cleared and acknowledged it is over (normal). Silencing
// stops the sound of every alarm standing then, without acknowledging any;
// an alarm raised later sounds again.

// What an alarm is about. A cabinet is its link's protocol (the page's
// selection, 1 to 4) and its slave id; kLinkLost names the link only (slave 0).
// Numbered in the order their sounds go before each other; the history keeps
// the numbers.
enum class AlarmKind : int {
  kSmoke = 1,
  kHighTemp = 2,
  kNotAnswering = 3,  // no answered poll or check for kNotAnsweringMs while its link is open
  kLinkLost = 4,      // the serial port's device gone, the TCP connection down and not yet back
};
constexpr int kAlarmKindCount = 4;

// The kind's key in JSON and settings ("smoke", "hightemp", "not_answering",
// "link_lost").
const char* AlarmKindKey(AlarmKind kind);
// The kind's name on the page ("烟雾报警", ...), UTF-8.
const char* AlarmKindName(AlarmKind kind);

enum class AlarmState { kActiveUnacked, kActiveAcked, kClearedUnacked, kOver };
// "active_unacked", "active_acked", "cleared_unacked", "normal".
const char* AlarmStateName(AlarmState state);

constexpr int64_t kNotAnsweringMs = 5000;

struct AlarmRecord {
  int64_t id = 0;  // one per raising, increasing; the history keeps it
  int protocol = 0;
  int slave = 0;
  AlarmKind kind = AlarmKind::kSmoke;
  int64_t raised_ms = 0;  // wall clock, ms since 1970
  std::optional<int64_t> cleared_ms;
  std::optional<int64_t> acked_ms;
  std::string acked_by;   // who acknowledged it
  bool silenced = false;  // its sound was stopped; not kept over a restart

  AlarmState state() const;
  // It plays its sound now.
  bool sounding() const { return state() == AlarmState::kActiveUnacked && !silenced; }
};

// What happened to an alarm, as the history records it.
enum class AlarmChange { kRaised, kCleared, kAcked };

class AlarmBoard {
 public:
  // Each change, in the order it happened, with the record as it is after it.
  using Journal = std::function<void(const AlarmRecord&, AlarmChange)>;

  // `kept`: the alarms a previous run left not over (the history's); ids go
  // on after the largest of them and of `last_id`. A kept kNotAnswering or
  // kLinkLost still active clears by the rules of a live one: its cabinet
  // counts as asked at start, its link as read on with its protocol.
  AlarmBoard(std::function<int64_t()> now_ms, Journal journal, std::vector<AlarmRecord> kept = {},
             int64_t last_id = 0);

  // A condition as last read: raises the alarm when it becomes true, clears
  // it when it ends. Readings that change nothing change nothing.
  void Set(int protocol, int slave, AlarmKind kind, bool active);

  // The kinds' own readings of a cabinet, as a poll or a check gives them:
  // an unread alarm (nullopt) is no reading. Tracks whether it answers for
  // kNotAnswering, which Tick() raises once it has not for kNotAnsweringMs.
  void Reading(int protocol, int slave, bool answered, std::optional<bool> smoke,
               std::optional<bool> hightemp);
  // The links as they are now, indexed by protocol 1 to 4 (serial: 1 and 3,
  // TCP: 2 and 4): `open` as the operator left them, `away` when open but its
  // device or connection is gone. A cabinet on a closed link, or not asked
  // for kForgetMs, is no longer watched: its kNotAnswering clears.
  struct Links {
    bool serial_open = false, serial_away = false;
    bool tcp_open = false, tcp_away = false;
  };
  void Tick(const Links& links);

  // Stops the sound of every alarm standing now. Gives how many it silenced.
  int Silence();
  // Acknowledges one alarm (false: no such alarm standing, or acknowledged
  // already), or every unacknowledged one (gives how many).
  bool Acknowledge(int64_t id, const std::string& who);
  int AcknowledgeAll(const std::string& who);
  // Takes back an acknowledgement the history could not keep: the alarm as
  // `before` it, unacknowledged again (put back if it went over meanwhile,
  // unless a newer raising of it stands). Journals nothing.
  void Unacknowledge(const AlarmRecord& before);

  // Every alarm not over: active unacknowledged first, then the active
  // acknowledged, then the cleared, each newest first.
  std::vector<AlarmRecord> List() const;
  // Increases with every change, so a page can tell it missed none.
  uint64_t version() const { return version_; }

  // A cabinet not asked for this long is no longer watched (the bus watch
  // asks a silent cabinet every 10 s).
  static constexpr int64_t kForgetMs = 15000;

 private:
  using Key = std::tuple<int, int, AlarmKind>;
  struct Cabinet {
    int64_t first_asked_ms = 0;
    int64_t last_asked_ms = 0;
    std::optional<int64_t> answered_ms;
    bool answered = false;  // the last reading was answered
  };
  static bool IsSerial(int protocol) { return protocol == 1 || protocol == 3; }
  void Change(AlarmRecord& record, AlarmChange change);

  std::function<int64_t()> now_ms_;
  Journal journal_;
  std::map<Key, AlarmRecord> standing_;  // not over, one per condition
  std::map<std::pair<int, int>, Cabinet> cabinets_;
  int last_link_protocol_[2] = {0, 0};  // the protocol last read on serial, TCP
  int64_t last_id_ = 0;
  uint64_t version_ = 0;
};

#endif  // TARNPLC_ALARM_ALARM_BOARD_H_
