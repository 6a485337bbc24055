/*
 * Turns broker messages into a versioned picture of stations and cabinets, and prints it as JSON.
 * Heard() checks the topic and parses the payload into a Parsed without the lock; then, holding
 * mutex_, it hands the result to Take(), or the topic of an empty payload to Remove(). Both first
 * compare with what is held, and a real change is stamped with a fresh version_. Json() sets those
 * stamps against the caller's version, while floor_ forces a whole board once something was
 * erased. Take(), Remove() and the Touch family do no locking themselves and rely on Heard()
 * holding mutex_.
 */
#include "site/site_board.h"

#include <cjson/cJSON.h>

#include <memory>

namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

std::string Print(const cJSON* item) {
  char* printed = cJSON_PrintUnformatted(item);
  // Printing gives a null pointer when it fails; "null" keeps the result a valid JSON value, since
  // callers paste it into larger JSON text.
  std::string text = printed ? printed : "null";
  // cJSON allocated this text, so it goes back through cJSON_free, and only after the copy above.
  cJSON_free(printed);
  return text;
}

// A JSON string value, or null for none.
std::string Quoted(const cJSON* item) {
  // Print keeps the quotes and escapes, so the result goes into the board's JSON as it is.
  return cJSON_IsString(item) ? Print(item) : "null";
}

// Empty levels are kept: "tarnplc//status" gives "tarnplc", "" and "status", so the count of
// levels stays true and StationLevel can refuse the empty one.
std::vector<std::string> Split(const std::string& topic) {
  std::vector<std::string> levels;
  size_t start = 0;
  for (;;) {
    const size_t slash = topic.find('/', start);
    levels.push_back(topic.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return levels;
    start = slash + 1;
  }
}

// A station's topic level as stations make it: letters, digits, '_' and '-'.
bool StationLevel(const std::string& level) {
  // AddStation writes this level between quotes without escaping it, which gives valid JSON only
  // because of the characters allowed here.
  if (level.empty() || level.size() > 64) return false;
  for (char c : level) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

bool LinkLevel(const std::string& level) { return level == "serial" || level == "tcp"; }

// A cabinet's number as its topic level: 1 to 247, no leading zero.
int CabinetLevel(const std::string& level) {
  // At most three digits also keeps n below 1000, so the sum cannot overflow.
  if (level.empty() || level.size() > 3 || level[0] == '0') return 0;
  int n = 0;
  for (char c : level) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  // "247" gives 247 and "248" gives 0, which can mean "no cabinet" because it lies outside the
  // range.
  return n <= 247 ? n : 0;
}

// The object of a payload of version 1, or null.
JsonPtr Versioned(const std::string& payload) {
  // cJSON's lookups and type tests accept null, so a failed parse needs no test of its own before
  // the one for an object.
  JsonPtr root(cJSON_ParseWithLength(payload.data(), payload.size()), &cJSON_Delete);
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(root.get(), "v");
  if (!cJSON_IsObject(root.get()) || !cJSON_IsNumber(v) || v->valuedouble != 1) root.reset();
  return root;
}

// The names stand in the order of SiteBoard::Status, whose value is the index; a new status needs
// its name at the same place.
const char* StatusName(int status) {
  static const char* const kNames[] = {"unknown", "online", "offline"};
  return kNames[status];
}

}  // namespace

// A '+' stands for any one level, so these filters also let through topics such as
// tarnplc/a/modbus/1/state, which ParseTopic then refuses.
const std::vector<std::string>& SiteBoard::Filters() {
  static const std::vector<std::string> filters = {"tarnplc/+/status", "tarnplc/+/info", "tarnplc/+/+/+/state",
                                                   "tarnplc/+/+/+/alarms", "tarnplc/+/+/alarms"};
  return filters;
}

// Fills t while it checks, so t may be used only after true. The number of levels picks the form:
// three for a station, four for a link's alarms, five for a cabinet.
bool SiteBoard::ParseTopic(const std::string& topic, Topic* t) {
  const std::vector<std::string> levels = Split(topic);
  if (levels.size() < 3 || levels[0] != "tarnplc" || !StationLevel(levels[1])) return false;
  t->station = levels[1];
  if (levels.size() == 3) {
    if (levels[2] != "status" && levels[2] != "info") return false;
    t->kind = levels[2] == "status" ? Kind::kStatus : Kind::kInfo;
    return true;
  }
  if (!LinkLevel(levels[2])) return false;
  t->where.first = levels[2];
  if (levels.size() == 4) {
    t->kind = Kind::kLinkAlarms;
    return levels[3] == "alarms";
  }
  // Three and four levels have returned by now, so levels[3] exists; levels[4] is read only after
  // the size is checked.
  t->where.second = CabinetLevel(levels[3]);
  if (levels.size() != 5 || t->where.second == 0) return false;
  if (levels[4] != "state" && levels[4] != "alarms") return false;
  t->kind = levels[4] == "state" ? Kind::kState : Kind::kAlarms;
  return true;
}

// On false, parsed may be half filled, for instance by the alarms before a bad one; Heard() then
// drops it whole.
bool SiteBoard::ParsePayload(const Topic& t, const std::string& payload, Parsed* parsed) {
  if (t.kind == Kind::kStatus) {
    if (payload != "online" && payload != "offline") return false;
    parsed->status = payload == "online" ? Status::kOnline : Status::kOffline;
    return true;
  }
  JsonPtr root = Versioned(payload);
  if (!root) return false;
  switch (t.kind) {
    case Kind::kStatus:
      return false;
    case Kind::kInfo: {
      parsed->info.payload = payload;
      parsed->info.name = Quoted(cJSON_GetObjectItemCaseSensitive(root.get(), "station"));
      parsed->info.version = Quoted(cJSON_GetObjectItemCaseSensitive(root.get(), "version"));
      // It becomes a link on the page: the station's remote page, nothing else.
      const cJSON* remote = cJSON_GetObjectItemCaseSensitive(root.get(), "remote");
      // Without that prefix, remote keeps its default "null". The comparison heeds case and fails
      // on a string shorter than the eight characters.
      if (cJSON_IsString(remote) && std::string(remote->valuestring).compare(0, 8, "https://") == 0) {
        parsed->info.remote = Print(remote);
      }
      return true;
    }
    case Kind::kState:
      // Printing again evens out spacing, so Take() sees two payloads that differ only in
      // whitespace as the same state. A missing flag reads as false, hence a state without
      // "answered" shows as no reply.
      parsed->state.json = Print(root.get());
      parsed->state.smoke = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root.get(), "smoke"));
      parsed->state.hightemp = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root.get(), "hightemp"));
      parsed->state.answered = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root.get(), "answered"));
      return true;
    case Kind::kLinkAlarms:
    case Kind::kAlarms: {
      cJSON* list = cJSON_GetObjectItemCaseSensitive(root.get(), "alarms");
      if (!cJSON_IsArray(list)) return false;
      AlarmList& alarms = parsed->alarms;
      cJSON* alarm = nullptr;
      cJSON_ArrayForEach(alarm, list) {
        if (!cJSON_IsObject(alarm)) return false;
        if (t.kind == Kind::kLinkAlarms) {
          // The topic decides the link: one named in the payload is dropped first, or the object
          // would hold the key twice.
          cJSON_DeleteItemFromObjectCaseSensitive(alarm, "link");
          cJSON_AddStringToObject(alarm, "link", t.where.first.c_str());
        }
        const cJSON* state = cJSON_GetObjectItemCaseSensitive(alarm, "state");
        alarms.sounding = alarms.sounding || cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(alarm, "sounding"));
        // One such alarm is enough for the whole list, whether its cause is still there or has
        // cleared.
        alarms.unacked = alarms.unacked || (cJSON_IsString(state) && (std::string(state->valuestring) ==
                                                                          "active_unacked" ||
                                                                      std::string(state->valuestring) ==
                                                                          "cleared_unacked"));
        // Commas go only between elements, so an empty list leaves an empty string, which
        // AddStation relies on to skip it.
        if (!alarms.elements.empty()) alarms.elements += ',';
        alarms.elements += Print(alarm);
      }
      return true;
    }
  }
  return false;
}

bool SiteBoard::Heard(const std::string& topic, const std::string& payload) {
  Topic t;
  Parsed parsed;
  // The size is tested first, so an oversized payload is never parsed. An empty one skips
  // ParsePayload, as it means removal on every kind of topic.
  if (payload.size() > kMaxPayload || !ParseTopic(topic, &t) ||
      (!payload.empty() && !ParsePayload(t, payload, &parsed))) {
    ++ignored_;
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (payload.empty()) {
    Remove(t);
    return true;
  }
  // Only a station not yet held is refused; known ones still take messages when the board is full.
  if (!stations_.count(t.station) && stations_.size() >= kMaxStations) {
    ++ignored_;
    return false;
  }
  Take(t, std::move(parsed));
  return true;
}

void SiteBoard::Take(const Topic& t, Parsed parsed) {
  // Asked before stations_[] below creates the entry, after which the answer would be lost.
  const bool added = !stations_.count(t.station);
  Station& s = stations_[t.station];
  switch (t.kind) {
    case Kind::kStatus:
      if (!added && s.status == parsed.status) return;
      s.status = parsed.status;
      return TouchAll(s);  // the lamps say whether the station is offline
    case Kind::kInfo:
      if (s.has_info && s.info.payload == parsed.info.payload) return;
      s.has_info = true;
      s.info = std::move(parsed.info);
      return Touch(s);
    case Kind::kLinkAlarms: {
      auto it = s.link_alarms.find(t.where.first);
      if (it != s.link_alarms.end() && it->second == parsed.alarms) return;
      s.link_alarms[t.where.first] = std::move(parsed.alarms);
      return Touch(s);
    }
    case Kind::kState: {
      Cabinet& c = s.cabinets[t.where];
      // A cabinet just created here has has_state false, so it passes on to Touch() and is never
      // left unstamped.
      if (c.has_state && c.state.json == parsed.state.json) return;
      c.has_state = true;
      c.state = std::move(parsed.state);
      return Touch(s, c);
    }
    case Kind::kAlarms: {
      Cabinet& c = s.cabinets[t.where];
      if (c.has_alarms && c.alarms == parsed.alarms) return;
      c.has_alarms = true;
      c.alarms = std::move(parsed.alarms);
      return Touch(s, c);
    }
  }
}

// Clears one topic's share, then prunes upwards: a cabinet with neither state nor alarms goes
// first, then a station with nothing left. Clearing what is not held returns early and leaves the
// version alone.
void SiteBoard::Remove(const Topic& t) {
  auto it = stations_.find(t.station);
  if (it == stations_.end()) return;
  Station& s = it->second;
  switch (t.kind) {
    case Kind::kStatus:
      if (s.status == Status::kUnknown) return;
      s.status = Status::kUnknown;
      TouchAll(s);
      break;
    case Kind::kInfo:
      if (!s.has_info) return;
      s.has_info = false;
      s.info = Info();
      Touch(s);
      break;
    case Kind::kLinkAlarms:
      if (!s.link_alarms.erase(t.where.first)) return;
      Touch(s);
      break;
    case Kind::kState:
    case Kind::kAlarms: {
      auto cabinet = s.cabinets.find(t.where);
      if (cabinet == s.cabinets.end()) return;
      Cabinet& c = cabinet->second;
      if (t.kind == Kind::kState) {
        if (!c.has_state) return;
        c.has_state = false;
        c.state = State();
      } else {
        if (!c.has_alarms) return;
        c.has_alarms = false;
        c.alarms = AlarmList();
      }
      if (c.has_state || c.has_alarms) {
        Touch(s, c);
        break;
      }
      // The reference c is dead after this; s stays valid for the Empty() test below.
      s.cabinets.erase(cabinet);
      Removed();
      break;
    }
  }
  if (s.Empty()) {
    stations_.erase(it);
    Removed();
  }
}

// Counting up before the stamp makes the first one 1, so 0 stays free to mean a page that has
// nothing yet.
void SiteBoard::Touch(Station& s) { s.changed = ++version_; }

void SiteBoard::Touch(Station& s, Cabinet& c) { s.changed = c.changed = ++version_; }

// One version covers the station and its cabinets, so a page gets them all in the same answer.
void SiteBoard::TouchAll(Station& s) {
  s.changed = ++version_;
  for (auto& [where, c] : s.cabinets) c.changed = version_;
}

// Nothing tells a page what is gone: it gets the whole board again.
void SiteBoard::Removed() { floor_ = ++version_; }

// Name, remote and version are JSON values already, so they go in without quotes. Link alarms are
// sent whole whenever the station is, as only cabinets are filtered by since.
void SiteBoard::AddStation(std::string& out, const std::string& level, const Station& s, uint64_t since) {
  out += "{\"station\":\"" + level + "\",\"name\":" + s.info.name + ",\"status\":\"" +
         StatusName(static_cast<int>(s.status)) + "\",\"remote\":" + s.info.remote + ",\"version\":" +
         s.info.version + ",\"alarms\":[";
  bool first = true;
  for (const auto& [link, alarms] : s.link_alarms) {
    if (alarms.elements.empty()) continue;
    if (!first) out += ',';
    first = false;
    out += alarms.elements;
  }
  out += "],\"cabinets\":[";
  first = true;
  for (const auto& [where, c] : s.cabinets) {
    if (c.changed <= since) continue;
    if (!first) out += ',';
    first = false;
    // The first match wins: offline hides whatever the last state said, and smoke together with
    // hightemp gives "smoke".
    const char* lamp = s.status == Status::kOffline ? "offline"
                       : !c.has_state               ? "unknown"
                       : c.state.smoke              ? "smoke"
                       : c.state.hightemp           ? "hightemp"
                       : !c.state.answered          ? "no_reply"
                                                    : "normal";
    out += "{\"link\":\"" + where.first + "\",\"cabinet\":" + std::to_string(where.second) + ",\"lamp\":\"" +
           lamp + "\",\"state\":" + (c.has_state ? c.state.json : "null") + ",\"alarms\":[" +
           c.alarms.elements + "]}";
  }
  out += "]}";
}

std::string SiteBoard::Json(uint64_t since) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // After a removal at version 9, floor_ is 9: a page at 8 gets everything, one at 9 only later
  // changes.
  const bool full = since == 0 || since > version_ || since < floor_;
  // Stamps start at 1, so with 0 no station or cabinet is filtered out below.
  if (full) since = 0;
  std::string out = "{\"version\":" + std::to_string(version_) + ",\"full\":" + (full ? "true" : "false") +
                    ",\"ignored\":" + std::to_string(ignored_.load()) + ",\"stations\":[";
  bool first = true;
  for (const auto& [level, s] : stations_) {
    if (s.changed <= since) continue;
    if (!first) out += ',';
    first = false;
    AddStation(out, level, s, since);
  }
  out += "]}";
  return out;
}

// The member pointer picks which flag to look for. A station counts once, whether the flag is set
// on a link or on a cabinet, and the map gives them by name.
std::vector<std::string> SiteBoard::StationsWith(bool AlarmList::*flag) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> found;
  for (const auto& [level, s] : stations_) {
    bool with = false;
    for (const auto& [link, alarms] : s.link_alarms) with = with || alarms.*flag;
    for (const auto& [where, c] : s.cabinets) with = with || c.alarms.*flag;
    if (with) found.push_back(level);
  }
  return found;
}

bool SiteBoard::Has(const std::string& station) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stations_.count(station) > 0;
}

uint64_t SiteBoard::version() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return version_;
}

// The counter is atomic because Heard() also raises it before taking the lock, so no lock is
// needed here.
uint64_t SiteBoard::ignored() const { return ignored_; }
