#ifndef TARNPLC_MQTT_MQTT_SETTINGS_H_
#define TARNPLC_MQTT_MQTT_SETTINGS_H_

#include <cstddef>
#include <optional>
#include <string>

// Where and as whom the station publishes, in "mqtt.json" beside "config":
// JSON with a version, written whole or not at all and readable by the user
// alone (it holds the broker's password). No URL: nothing is published.
struct MqttSettings {
  std::string url;       // "mqtt://host[:1883]" or "mqtts://host[:8883]"; "" off
  std::string user;      // "" logs in as no one
  std::string password;
  std::string ca_file;   // mqtts: a CA to trust in place of the system's
  std::string station;   // the station's name in the topics; "" the machine's
  int keepalive_s = 30;  // 5 to 65535
  // The key a site and its stations share to seal the site's commands
  // (command_seal.h): "" none, a station then takes no command; else at
  // least kMinCommandKey characters.
  std::string command_key;
};

constexpr size_t kMinCommandKey = 32;

extern const char kMqttSettingsFile[];

// Reads the settings from `folder`; a folder without the file gives the
// defaults. False, with the reason, for a file that cannot be read, is no
// JSON object or holds a field of the wrong type or range.
bool LoadMqttSettings(const std::string& folder, MqttSettings* settings, std::string* error);
// Writes them to `folder` atomically, owner-only from creation.
bool SaveMqttSettings(const std::string& folder, const MqttSettings& settings, std::string* error);

// A broker's address as a URL gives it.
struct MqttUrl {
  bool tls = false;
  std::string host;
  int port = 0;
};
// "mqtt://host[:port]" (1883) or "mqtts://host[:port]" (8883), a trailing "/"
// allowed; nullopt for another scheme, no host, a bad port, a path or a user
// in the URL (the user goes in the settings file, beside its password).
std::optional<MqttUrl> ParseMqttUrl(const std::string& url);

#endif  // TARNPLC_MQTT_MQTT_SETTINGS_H_
