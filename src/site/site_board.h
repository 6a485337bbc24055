#ifndef TARNPLC_SITE_SITE_BOARD_H_
#define TARNPLC_SITE_SITE_BOARD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Every station of a site as the broker tells it (README "MQTT": status,
// info, each cabinet's state and alarms, each link's alarms), fed message by
// message from the client's thread and read by the site page's polls.
//
// Each change bumps the board's version and marks what it changed, so that a
// page asking Json(since) gets only what changed after the version it has.
// A message that repeats what the board holds changes nothing. An empty
// payload (a retained topic cleared) removes what its topic held; a station
// or cabinet left holding nothing is gone, and every page then gets the whole
// board again. Anything else that is not as the README says (another topic,
// a payload that is no JSON object of version 1, one over kMaxPayload) is
// ignored and counted. Safe for any thread; a message costs one parse of
// its payload.
class SiteBoard {
 public:
  static constexpr size_t kMaxPayload = 64 * 1024;
  // Beyond this many stations a new one is ignored, so that a publisher gone
  // wild cannot make every page's board grow without bound.
  static constexpr size_t kMaxStations = 1000;

  // The topic filters whose messages Heard() takes.
  static const std::vector<std::string>& Filters();

  // A message on one of Filters(). Whether the board took it (false: ignored
  // and counted).
  bool Heard(const std::string& topic, const std::string& payload);

  // {"version":V,"full":bool,"ignored":n,"stations":[{"station":level,
  //  "name":name|null,"status":"online"|"offline"|"unknown","remote":url|null,
  //  "version":text|null,"alarms":[the link alarms, each with "link"],
  //  "cabinets":[{"link":"serial"|"tcp","cabinet":n,"lamp":..,
  //  "state":{..}|null,"alarms":[..]}]}]}
  // With `since` 0, newer than the board (another run's) or older than the
  // last removal, "full" and every station and cabinet; else the stations
  // changed after `since`, each with its own fields and its cabinets changed
  // after it. Stations by name, cabinets by link and number.
  std::string Json(uint64_t since) const;

  // The stations with an alarm sounding, and those with one not acknowledged:
  // whom a silence or an acknowledgement of everything goes to.
  std::vector<std::string> Sounding() const { return StationsWith(&AlarmList::sounding); }
  std::vector<std::string> Unacknowledged() const { return StationsWith(&AlarmList::unacked); }
  bool Has(const std::string& station) const;

  uint64_t version() const;
  uint64_t ignored() const;

 private:
  enum class Status { kUnknown, kOnline, kOffline };
  // An alarms payload's list: its elements as JSON text (no brackets), and
  // what they say.
  struct AlarmList {
    std::string elements;
    bool sounding = false;
    bool unacked = false;
    bool operator==(const AlarmList& o) const { return elements == o.elements; }
  };
  struct State {
    std::string json;  // the payload, printed again
    bool smoke = false;
    bool hightemp = false;
    bool answered = false;
  };
  struct Info {
    std::string payload;  // as heard: a repeat changes nothing
    std::string name = "null", remote = "null", version = "null";  // JSON values
  };
  struct Cabinet {
    bool has_state = false;
    State state;
    bool has_alarms = false;
    AlarmList alarms;
    uint64_t changed = 0;
  };
  using Where = std::pair<std::string, int>;  // link, cabinet number
  struct Station {
    Status status = Status::kUnknown;
    bool has_info = false;
    Info info;
    std::map<std::string, AlarmList> link_alarms;  // by link; each element with "link"
    std::map<Where, Cabinet> cabinets;
    uint64_t changed = 0;
    bool Empty() const {
      return status == Status::kUnknown && !has_info && link_alarms.empty() && cabinets.empty();
    }
  };
  enum class Kind { kStatus, kInfo, kLinkAlarms, kState, kAlarms };
  struct Topic {
    Kind kind;
    std::string station;
    Where where;  // the link (and cabinet) of the alarms and state topics
  };
  // What a good payload says, parsed before the lock is taken.
  struct Parsed {
    Status status = Status::kUnknown;
    Info info;
    State state;
    AlarmList alarms;
  };

  static bool ParseTopic(const std::string& topic, Topic* parsed);
  static bool ParsePayload(const Topic& topic, const std::string& payload, Parsed* parsed);
  // Under the lock: the board changed by a message, or by a cleared topic.
  void Take(const Topic& topic, Parsed parsed);
  void Remove(const Topic& topic);
  // A new version, and what it changed marked with it.
  void Touch(Station& s);
  void Touch(Station& s, Cabinet& c);
  void TouchAll(Station& s);
  void Removed();
  std::vector<std::string> StationsWith(bool AlarmList::*flag) const;
  static void AddStation(std::string& out, const std::string& level, const Station& s, uint64_t since);

  mutable std::mutex mutex_;
  std::map<std::string, Station> stations_;
  uint64_t version_ = 0;
  uint64_t floor_ = 0;  // the last removal: a page older than it gets everything
  std::atomic<uint64_t> ignored_{0};
};

#endif  // TARNPLC_SITE_SITE_BOARD_H_
