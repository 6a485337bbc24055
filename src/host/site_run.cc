#include "host/site_run.h"

#include <chrono>
#include <memory>
#include <optional>

#include "base/durable_file.h"
#include "base/folder_lock.h"
#include "base/host_name.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "host/bridge.h"
#include "host/commands.h"
#include "host/join_running.h"
#include "host/page_host.h"
#include "host/site_routes.h"
#include "host/stop_signal.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_settings.h"
#include "site/site_board.h"

int RunSite(const Options& options, const std::string& workdir, const std::string& program) {
  auto say = [program](const std::string& line) { LogMessage(LogPriority::kWarning) << program << ": " << line << "\n"; };
  MqttSettings settings;
  std::string error;
  if (!LoadMqttSettings(workdir, &settings, &error)) {
    LogMessage(LogPriority::kError) << program << ": --site: " << error << "\n";
    return 1;
  }
  if (!options.mqtt_url.empty()) settings.url = options.mqtt_url;
  const std::optional<MqttUrl> url = ParseMqttUrl(settings.url);
  if (!url) {
    LogMessage(LogPriority::kError) << program << ": --site: "
                                    << (settings.url.empty() ? "no broker" : settings.url + " is no broker's URL")
                                    << ": give --mqtt mqtt://HOST[:PORT] or mqtts://HOST[:PORT], or \"url\" in "
                                    << PathIn(workdir, kMqttSettingsFile) << "\n";
    return 2;
  }
  if (settings.command_key.empty()) {
    say("site: no command_key in " + PathIn(workdir, kMqttSettingsFile) +
        ": alarms are neither silenced nor acknowledged from here");
  }

  // The page host waits for the stop signals itself (page_host.h).
  BlockStopSignals();
  // A second site on the folder opens a window on this one, as a station does.
  bool held = false;
  std::unique_ptr<FolderLock> folder_lock = FolderLock::Take(workdir, &error, &held);
  if (held) {
    if (std::optional<int> status = JoinFolderHolder(workdir, !options.no_browser)) return *status;
    LogMessage(LogPriority::kError) << program << ": " << error << "; close it first\n";
    return 1;
  }
  if (!folder_lock) LogMessage(LogPriority::kWarning) << program << ": " << error << "\n";

  SiteBoard board;
  MqttClient::Options mqtt = MqttClient::Reaching(settings, *url);
  // Two sites on one machine must not take each other's place at the broker.
  unsigned char tag[3] = {};
  std::string why;
  SecureRandomBytes(tag, sizeof tag, &why);
  mqtt.client_id = "tarnplc-site-" + MachineName() + "-" + HexText(tag, sizeof tag);
  // Some 500 states a second from a large site: read in batches, a few ms
  // later, for a third less CPU.
  mqtt.gather_ms = 20;
  mqtt.listen = SiteBoard::Filters();
  // The first message ignored is said; the board counts the rest.
  mqtt.heard = [&board, say](const std::string& topic, const std::string& payload, bool) {
    if (!board.Heard(topic, payload) && board.ignored() == 1) {
      say("site: ignored a message on " + topic + " that is not as the README says (the board counts them)");
    }
  };
  mqtt.say = say;
  MqttClient client(mqtt);
  SiteDesk desk;
  desk.board = &board;
  desk.client = &client;
  desk.command_key = settings.command_key;
  desk.now_s = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };

  PageHosts hosts;
  if (!MakePageHosts(options, workdir, program, &hosts)) return 1;
  hosts.local.site = hosts.remote.site = &desk;
  // The host carries no command of a station: its bridge has none.
  Services services;
  Bridge bridge(services, nullptr, 0);
  client.Start();
  const int status = RunPageHost(bridge, hosts.local, hosts.remote_or_null(), !options.no_browser, workdir, nullptr);
  client.Stop();
  return status;
}
