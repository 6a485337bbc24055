#ifndef TARNPLC_HOST_MQTT_STATION_H_
#define TARNPLC_HOST_MQTT_STATION_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alarm/alarm_board.h"
#include "device/live_status.h"
#include "mqtt/command_inbox.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/state_gate.h"

class AlarmService;

// The station on an MQTT broker (README "MQTT"): each polled cabinet's live
// status under tarnplc/<station>/<link>/<cabinet>/state when it changed, at
// most once a second (retained, QoS 0), and the alarms of each cabinet under
// .../<cabinet>/alarms (a link's own under tarnplc/<station>/<link>/alarms)
// whenever they change (retained, QoS 1); the home automation discovery
// configs (mqtt/discovery.h) of each declared cabinet a state goes for, once
// and at each connect, and again whenever the server announces itself
// "online"; removed when the cabinet is no longer declared.
// Fed by the scan's and the alarm board's listeners; nothing here waits for
// the broker. With a command key it also takes the site's commands on
// tarnplc/<station>/command (mqtt/command_inbox.h), handed to `take`.
class MqttStation {
 public:
  // `name` the station's name as given; `options.station` its topic level;
  // `command_key` "" listens to no command.
  MqttStation(MqttClient::Options options, std::string name, const std::string& command_key = "",
              CommandInbox::Take take = nullptr);
  void Start();
  // "offline", then disconnects (MqttClient::Stop); no command is taken after.
  void Stop();

  void Polled(int protocol, const LivePoll& poll);
  void Alarms(const std::vector<AlarmRecord>& list);
  // A message on the server's birth topic: "online", live (a retained one
  // comes with each connect, which sends every config anyway), sends every
  // cabinet's configs again.
  void Announced(const std::string& payload, bool retained);
  // The declared cabinet count: a cabinet above it has its configs removed
  // (empty and retained on their topics) and gets none until declared again.
  void Declared(int count);

  // What waits to go to the broker.
  PublishQueue& queue() { return client_.queue(); }

 private:
  void Describe(const std::string& link, int cabinet, const FamilyMap& family);

  const std::string name_;
  // Before the client, whose thread hands it the commands: it goes after it.
  std::unique_ptr<CommandInbox> inbox_;
  MqttClient client_;
  StateGate gate_;
  std::mutex mutex_;  // of alarms_sent_ and described_
  std::map<std::string, std::string> alarms_sent_;  // the last alarms payload of each topic
  // The family each cabinet's configs were sent with, by link and number.
  std::map<std::pair<std::string, int>, const FamilyMap*> described_;
  int declared_ = 247;  // until told: every cabinet number
};

// The station as "mqtt.json" in `workdir` and the command line say: `url`
// and `station` (when not "") in place of the file's, the machine's name
// when neither names it; `remote` the page's address for other machines
// ("" none); `take` carries out the site's commands when the file has a
// command_key (TakeSiteCommand). Null when there is no URL, or it or the
// file is bad (said through `say`, which also gets the client's lines).
std::unique_ptr<MqttStation> MakeMqttStation(const std::string& workdir, const std::string& url,
                                             const std::string& station, const std::string& remote,
                                             const CommandInbox::Take& take,
                                             const std::function<void(const std::string&)>& say);

// A site's command carried out on `alarms` in the name of its account,
// marked as the site's ("张工（站点）"); what went wrong through `say`.
void TakeSiteCommand(const SiteCommand& command, AlarmService* alarms,
                     const std::function<void(const std::string&)>& say);

// The live status of a poll as the state topic carries it, without "v" and
// "time": what tells whether it changed.
std::string LiveStateContent(const LivePoll& poll);
// The alarms payload of each alarms topic (below the station's), for `list`.
std::map<std::string, std::string> AlarmsPayloads(const std::vector<AlarmRecord>& list);
// "serial" or "tcp", by the page's protocol value.
const char* LinkLevel(int protocol);

#endif  // TARNPLC_HOST_MQTT_STATION_H_
