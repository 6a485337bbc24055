/*
 * Turns poll results and alarm lists into JSON payloads and puts them on the MQTT client's publish
 * queue. Polled queues a cabinet's discovery configs ahead of its state and leaves it to the gate
 * whether a state is due; Alarms compares each topic's payload with the last one queued. Messages
 * from the broker come back through the callback set in Listening, to the command inbox or to
 * Announced. One mutex covers what has been described, declared and sent, because the broker's
 * messages and the station's own callers both reach it. MakeMqttStation settles the settings
 * first, then the station is started, and stopped in the reverse order.
 */
#include "host/mqtt_station.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>

#include "base/host_name.h"
#include "base/local_time.h"
#include "base/version.h"
#include "host/alarm_service.h"
#include "mqtt/discovery.h"
#include "mqtt/mqtt_settings.h"

namespace {

std::string TimeText(std::time_t moment) {
  const std::tm t = LocalTime(moment);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as "2025-01".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Takes over `root` and deletes it, so the caller must not use the tree afterwards. A failed print
// gives "{}", which is still valid JSON.
std::string Print(cJSON* root) {
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

// The value of a member when its read succeeded, else nullopt.
class Reads {
 public:
  // Keeps a reference to the poll, which must outlive this object. A member without a number is
  // left out of values_, and Get then finds nothing for it.
  explicit Reads(const LivePoll& poll) : poll_(poll) {
    for (const LiveMember& m : LiveMembers(poll)) {
      if (m.number) values_[m.key] = *m.number;
    }
  }
  std::optional<double> Get(const std::string& key) const {
    // Without a family there is no table to tell which read a key belongs to.
    if (!poll_.family) return std::nullopt;
    // The outputs come from one read, "Y", as Y1..Y8.
    const std::string read_key = key[0] == 'Y' ? "Y" : key;
    // Finds the read that carries the key, then trusts the value only if that read succeeded. For
    // "Y3" the status is that of the read "Y", while the value is looked up as "Y3".
    for (size_t i = 0; i < kPollReads; ++i) {
      if (read_key != poll_.family->poll[i].key) continue;
      // Checked before the value: a failed read may still have a number in values_, such as a 0
      // nobody measured.
      if (!poll_.ok(i)) return std::nullopt;
      auto it = values_.find(key);
      if (it == values_.end()) return std::nullopt;
      return it->second;
    }
    return std::nullopt;
  }

 private:
  const LivePoll& poll_;
  std::map<std::string, double> values_;
};

// An unknown value becomes JSON null, so a subscriber can tell it from a real 0.
cJSON* Number(const std::optional<double>& value) {
  return value ? cJSON_CreateNumber(*value) : cJSON_CreateNull();
}

cJSON* Flag(const std::optional<double>& value) {
  return value ? cJSON_CreateBool(*value != 0) : cJSON_CreateNull();
}

cJSON* Flag(const std::optional<bool>& value) { return value ? cJSON_CreateBool(*value) : cJSON_CreateNull(); }

void AddTime(cJSON* item, const char* name, const std::optional<int64_t>& ms) {
  // Whole seconds only: 1999 ms counts as second 1.
  if (ms) {
    cJSON_AddStringToObject(item, name, TimeText(static_cast<std::time_t>(*ms / 1000)).c_str());
  } else {
    cJSON_AddNullToObject(item, name);
  }
}

}  // namespace

// 1 and 3 are serial; every other value, an unknown one too, counts as tcp.
const char* LinkLevel(int protocol) { return protocol == 1 || protocol == 3 ? "serial" : "tcp"; }

// The result is compared with the previous one to find a change, so nothing that differs from poll
// to poll by itself, such as a time or a counter, may be added here.
std::string LiveStateContent(const LivePoll& poll) {
  const Reads reads(poll);
  cJSON* root = cJSON_CreateObject();
  if (poll.family) {
    std::string family = poll.family->name;
    // Lowers ASCII letters only, whatever the locale; other bytes stay as they are.
    for (char& c : family) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    cJSON_AddStringToObject(root, "family", family.c_str());
  } else {
    cJSON_AddNullToObject(root, "family");
  }
  cJSON_AddBoolToObject(root, "answered", poll.answered());
  cJSON* outputs = cJSON_AddArrayToObject(root, "outputs");
  // Eight entries whatever was read, with null for the unknown ones, so the position names the
  // output: Y1 is at index 0, Y3 at index 2.
  for (int n = 1; n <= 8; ++n) cJSON_AddItemToArray(outputs, Flag(reads.Get("Y" + std::to_string(n))));
  cJSON_AddItemToObject(root, "temperature", Number(reads.Get("temp")));
  cJSON_AddItemToObject(root, "humidity", Number(reads.Get("humi")));
  cJSON* voltage = cJSON_AddArrayToObject(root, "voltage");
  for (const char* key : {"volt_u", "volt_v", "volt_w"}) cJSON_AddItemToArray(voltage, Number(reads.Get(key)));
  cJSON* current = cJSON_AddArrayToObject(root, "current");
  for (const char* key : {"curr_u", "curr_v", "curr_w"}) cJSON_AddItemToArray(current, Number(reads.Get(key)));
  cJSON_AddItemToObject(root, "power", Number(reads.Get("power")));
  cJSON_AddItemToObject(root, "smoke", Flag(poll.smoke()));
  cJSON_AddItemToObject(root, "hightemp", Flag(poll.hightemp()));
  cJSON_AddItemToObject(root, "mode", Number(reads.Get("mode")));
  cJSON_AddItemToObject(root, "auto_manual", Number(reads.Get("automanual")));
  cJSON_AddItemToObject(root, "timer_enabled", Flag(reads.Get("tmr_en")));
  return Print(root);
}

// Groups the alarms by topic, one JSON tree for each, and prints the trees at the end. A topic
// without an alarm in `list` is absent from the result; MqttStation::Alarms adds the empty ones.
std::map<std::string, std::string> AlarmsPayloads(const std::vector<AlarmRecord>& list) {
  std::map<std::string, cJSON*> roots;
  for (const AlarmRecord& a : list) {
    std::string topic = LinkLevel(a.protocol);
    // Slave 0 marks an alarm of the link itself. Protocol 3 with slave 12 gives
    // "serial/12/alarms", protocol 2 with slave 0 gives "tcp/alarms".
    if (a.slave != 0) topic += "/" + std::to_string(a.slave);
    topic += "/alarms";
    // A reference into the map: a new topic starts as a null pointer, and the tree made below is
    // stored through it.
    cJSON*& root = roots[topic];
    if (!root) {
      root = cJSON_CreateObject();
      cJSON_AddNumberToObject(root, "v", 1);
      cJSON_AddArrayToObject(root, "alarms");
    }
    cJSON* item = cJSON_CreateObject();
    // JSON numbers are doubles here, exact for ids up to 2^53.
    cJSON_AddNumberToObject(item, "id", static_cast<double>(a.id));
    cJSON_AddStringToObject(item, "kind", AlarmKindKey(a.kind));
    cJSON_AddStringToObject(item, "state", AlarmStateName(a.state()));
    cJSON_AddBoolToObject(item, "sounding", a.sounding());
    AddTime(item, "raised", a.raised_ms);
    AddTime(item, "cleared", a.cleared_ms);
    AddTime(item, "acknowledged", a.acked_ms);
    // The name follows acked_ms, not its own emptiness: an unacknowledged alarm has null here, not
    // "".
    if (a.acked_ms) {
      cJSON_AddStringToObject(item, "acknowledged_by", a.acked_by.c_str());
    } else {
      cJSON_AddNullToObject(item, "acknowledged_by");
    }
    cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(root, "alarms"), item);
  }
  std::map<std::string, std::string> payloads;
  // Print deletes each tree, so the pointers in `roots` are dead after this loop.
  for (auto& [topic, root] : roots) payloads[topic] = Print(root);
  return payloads;
}

namespace {

// Runs while the station is still being constructed, so it only stores the two pointers. The
// callback uses them later, and both must stay alive as long as the client can call it.
MqttClient::Options Listening(MqttClient::Options options, MqttStation* station, CommandInbox* inbox) {
  options.listen = {kDiscoveryBirthTopic};
  // For the station level "north" this is "tarnplc/north/command". It is subscribed to only when
  // there is an inbox.
  const std::string command_topic = "tarnplc/" + options.station + "/command";
  if (inbox) options.listen.push_back(command_topic);
  options.heard = [station, inbox, command_topic](const std::string& topic, const std::string& payload,
                                                  bool retained) {
    // Just two topics are listened to, so whatever is not a command is taken as a birth message.
    if (inbox && topic == command_topic) return inbox->Heard(payload);
    station->Announced(payload, retained);
  };
  return options;
}

std::unique_ptr<CommandInbox> MakeInbox(const MqttClient::Options& options, const std::string& key,
                                        CommandInbox::Take take) {
  // Commands need both a key to check them with and someone to carry them out; lacking either,
  // there is no inbox and the command topic is not listened to.
  if (key.empty() || !take) return nullptr;
  return std::make_unique<CommandInbox>(options.station, key, std::move(take), options.say);
}

}  // namespace

// Members are built in the order the class declares them, and this relies on it: MakeInbox reads
// `options` before the client's line moves it away, and Listening needs the finished inbox_.
MqttStation::MqttStation(MqttClient::Options options, std::string name, const std::string& command_key,
                         CommandInbox::Take take)
    : name_(std::move(name)),
      inbox_(MakeInbox(options, command_key, std::move(take))),
      client_(Listening(std::move(options), this, inbox_.get())) {}

void MqttStation::Start() {
  // The inbox runs before the client can bring it a command; Stop goes the other way round, so the
  // client has stopped by the time the inbox does.
  if (inbox_) inbox_->Start();
  client_.Start();
}

void MqttStation::Stop() {
  client_.Stop();
  if (inbox_) inbox_->Stop();
}

void MqttStation::Describe(const std::string& link, int cabinet, const FamilyMap& family) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A poll under way when the count was lowered.
  if (cabinet > declared_) return;
  // A new cabinet gets a null entry here, which differs from any family. Families are compared by
  // address and the pointer is used again by Announced, so a FamilyMap must be one lasting object,
  // as kRkFamily is.
  const FamilyMap*& described = described_[{link, cabinet}];
  if (described == &family) return;
  described = &family;
  // Changes (QoS 1), kept as the latest of their topics: sent again at each connect.
  for (const DiscoveryMessage& m : CabinetDiscovery(name_, link, cabinet, family)) {
    client_.queue().PutChange(m.topic, m.payload);
  }
}

void MqttStation::Announced(const std::string& payload, bool retained) {
  if (retained || payload != kDiscoveryBirthOnline) return;
  std::lock_guard<std::mutex> hold(mutex_);
  // Holds only cabinets within the declared count, as Declared erases the others. Queued under the
  // lock, so that a config cannot land behind the removal of the same cabinet.
  for (const auto& [cabinet, family] : described_) {
    for (const DiscoveryMessage& m : CabinetDiscovery(name_, cabinet.first, cabinet.second, *family)) {
      client_.queue().PutChange(m.topic, m.payload);
    }
  }
}

void MqttStation::Declared(int count) {
  std::lock_guard<std::mutex> hold(mutex_);
  declared_ = count;
  for (auto it = described_.begin(); it != described_.end();) {
    // With a count of 2, cabinet 3 goes on both links, while 1 and 2 stay.
    if (it->first.second <= count) {
      ++it;
      continue;
    }
    for (const DiscoveryMessage& m : CabinetDiscoveryRemoval(name_, it->first.first, it->first.second)) {
      client_.queue().PutChange(m.topic, m.payload);
    }
    // erase returns the next entry, as the old iterator is no longer valid. Forgetting the cabinet
    // also keeps a repeated count from removing it twice, and lets Describe send its configs anew
    // once it is declared again.
    it = described_.erase(it);
  }
}

void MqttStation::Polled(int protocol, const LivePoll& poll) {
  // The configs name the family as the device's model: none until it is known.
  if (poll.family) Describe(LinkLevel(protocol), poll.slave, *poll.family);
  const std::string topic =
      client_.root() + "/" + LinkLevel(protocol) + "/" + std::to_string(poll.slave) + "/state";
  const std::string content = LiveStateContent(poll);
  // A steady clock, since the gate measures intervals: setting the wall clock must not hold back
  // or hurry a state.
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  // The gate sees the content without its time; with it, every poll would look like a change.
  if (!gate_.Due(topic, content, now_ms)) return;
  // {"v":1,"time":...} ahead of the content's own members.
  client_.queue().PutState(topic, "{\"v\":1,\"time\":\"" + TimeText(std::time(nullptr)) + "\"," + content.substr(1));
}

void MqttStation::Alarms(const std::vector<AlarmRecord>& list) {
  std::map<std::string, std::string> payloads = AlarmsPayloads(list);
  std::lock_guard<std::mutex> hold(mutex_);
  // A topic whose alarms are all over says so with an empty list.
  for (auto& [topic, sent] : alarms_sent_) {
    // The topic stays in alarms_sent_ with this payload, so the empty list is queued once and not
    // at each later call.
    if (!payloads.count(topic)) payloads[topic] = "{\"v\":1,\"alarms\":[]}";
  }
  for (const auto& [topic, payload] : payloads) {
    // A topic not seen before starts as "", which equals no payload, so its first one always goes
    // out.
    std::string& sent = alarms_sent_[topic];
    if (sent == payload) continue;
    sent = payload;
    client_.queue().PutChange(client_.root() + "/" + topic, payload);
  }
}

std::unique_ptr<MqttStation> MakeMqttStation(const std::string& workdir, const std::string& url,
                                             const std::string& station, const std::string& remote,
                                             const CommandInbox::Take& take,
                                             const std::function<void(const std::string&)>& say) {
  MqttSettings settings;
  std::string error;
  if (!LoadMqttSettings(workdir, &settings, &error)) {
    say("mqtt: " + error + "; nothing is published");
    return nullptr;
  }
  if (!url.empty()) settings.url = url;
  // No URL means MQTT is not in use: unlike the bad settings above and below, this is not
  // reported.
  if (settings.url.empty()) return nullptr;
  std::optional<MqttUrl> parsed = ParseMqttUrl(settings.url);
  if (!parsed) {
    say("mqtt: " + settings.url + " is no mqtt:// or mqtts:// URL; nothing is published");
    return nullptr;
  }
  MqttClient::Options options;
  options.url = *parsed;
  options.user = settings.user;
  options.password = settings.password;
  options.ca_file = settings.ca_file;
  // The command line wins over the file, and the file over the machine's name. The topics use the
  // level made from it, while the info message and the discovery configs carry the name as given.
  const std::string name = !station.empty() ? station : !settings.station.empty() ? settings.station : MachineName();
  options.station = TopicLevel(name);
  options.keepalive_s = settings.keepalive_s;
  cJSON* info = cJSON_CreateObject();
  cJSON_AddNumberToObject(info, "v", 1);
  cJSON_AddStringToObject(info, "station", name.c_str());
  cJSON_AddStringToObject(info, "version", kTarnplcVersion);
  if (remote.empty()) {
    cJSON_AddNullToObject(info, "remote");
  } else {
    cJSON_AddStringToObject(info, "remote", remote.c_str());
  }
  options.info = Print(info);
  options.say = say;
  // Only a notice: the station is still made and publishes, but MakeInbox gives it no inbox.
  if (settings.command_key.empty()) say("mqtt: no command_key: the site's commands are not taken");
  return std::make_unique<MqttStation>(std::move(options), name, settings.command_key, take);
}

void TakeSiteCommand(const SiteCommand& command, AlarmService* alarms,
                     const std::function<void(const std::string&)>& say) {
  const std::string who = command.account + "（站点）";
  // Silencing concerns the whole board, so the command's `id` and `all` are not looked at.
  if (command.action == SiteCommand::Action::kSilence) return alarms->Silence(who);
  std::string why;
  const AlarmService::Ack done =
      command.all ? alarms->AcknowledgeAll(who, &why) : alarms->Acknowledge(command.id, who, &why);
  // Not standing: acknowledged already here, or over; the site sees it on the alarms topic.
  if (done == AlarmService::Ack::kNotStored) {
    say("mqtt: the site's acknowledgement by " + who + " was not kept: " + why);
  }
}
