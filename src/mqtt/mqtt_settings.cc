/*
 * Turns the settings file into an MqttSettings and back, and splits a broker URL into its parts.
 * Loading goes from raw bytes through cJSON into a local copy, which is handed over only when
 * every check has passed. ParseMqttUrl serves there as a check alone: the URL is stored as
 * written. Saving prints the whole object and replaces the file with it.
 */
#include "mqtt/mqtt_settings.h"

#include <cjson/cJSON.h>

#include <memory>

#include "base/durable_file.h"

// The extern declaration in the header gives this const external linkage; without that include it
// would be private to this file.
const char kMqttSettingsFile[] = "mqtt.json";

namespace {

const int kFileVersion = 1;
const size_t kMaxFile = 64 * 1024;

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// An absent key leaves *out at its default and is no error, while a JSON null counts as a wrong
// type. The string is copied, since valuestring is freed with the tree.
bool ReadString(const cJSON* root, const char* key, std::string* out, std::string* error) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
  if (!item) return true;
  if (!cJSON_IsString(item)) {
    *error = std::string(kMqttSettingsFile) + ": " + key + " must be a string";
    return false;
  }
  *out = item->valuestring;
  return true;
}

}  // namespace

std::optional<MqttUrl> ParseMqttUrl(const std::string& url) {
  MqttUrl parsed;
  std::string rest;
  if (url.compare(0, 7, "mqtt://") == 0) {
    rest = url.substr(7);
    parsed.port = 1883;
  } else if (url.compare(0, 8, "mqtts://") == 0) {
    rest = url.substr(8);
    parsed.tls = true;
    parsed.port = 8883;
  } else {
    return std::nullopt;
  }
  // One trailing slash goes: "broker/" is accepted, while "broker//" still holds a slash and is
  // refused by the next check.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  // Splits at the last colon. A colon left in the host is refused further down, so an IPv6 address
  // such as [::1]:1883 is not accepted.
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    // At most five digits, which keeps std::stoi from throwing; 99999 gets through here and is
    // stopped by the range check.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    parsed.port = std::stoi(port);
    if (parsed.port < 1 || parsed.port > 65535) return std::nullopt;
    rest.resize(colon);
  }
  if (rest.empty() || rest.find(':') != std::string::npos) return std::nullopt;
  parsed.host = rest;
  return parsed;
}

bool LoadMqttSettings(const std::string& folder, MqttSettings* settings, std::string* error) {
  *settings = MqttSettings();
  // One byte more than allowed: a read of 65537 bytes shows that the file is over the limit, while
  // one of exactly 65536 still passes.
  std::string text(kMaxFile + 1, '\0');
  std::optional<size_t> got =
      ReadFileForUpdate(folder, kMqttSettingsFile, reinterpret_cast<uint8_t*>(&text[0]), text.size());
  if (!got) return true;
  if (*got > kMaxFile) {
    *error = std::string(kMqttSettingsFile) + ": too large";
    return false;
  }
  text.resize(*got);
  Json root(cJSON_Parse(text.c_str()), &cJSON_Delete);
  // cJSON_Parse gives null for bad JSON and cJSON_IsObject is false for null, so text that does
  // not parse ends here too.
  if (!cJSON_IsObject(root.get())) {
    *error = std::string(kMqttSettingsFile) + ": not a JSON object";
    return false;
  }
  MqttSettings read;
  if (!ReadString(root.get(), "url", &read.url, error) || !ReadString(root.get(), "user", &read.user, error) ||
      !ReadString(root.get(), "password", &read.password, error) ||
      !ReadString(root.get(), "ca_file", &read.ca_file, error) ||
      !ReadString(root.get(), "station", &read.station, error) ||
      !ReadString(root.get(), "command_key", &read.command_key, error)) {
    return false;
  }
  if (!read.command_key.empty() && read.command_key.size() < kMinCommandKey) {
    *error = std::string(kMqttSettingsFile) + ": command_key must have at least " + std::to_string(kMinCommandKey) +
             " characters (openssl rand -hex 32 makes one)";
    return false;
  }
  if (const cJSON* keepalive = cJSON_GetObjectItemCaseSensitive(root.get(), "keepalive_s")) {
    // The protocol's own limit is 65535; the client library takes no less
    // than 5 s.
    if (!cJSON_IsNumber(keepalive) || keepalive->valuedouble != static_cast<int>(keepalive->valuedouble) ||
        keepalive->valuedouble < 5 || keepalive->valuedouble > 65535) {
      *error = std::string(kMqttSettingsFile) + ": keepalive_s must be a whole number from 5 to 65535";
      return false;
    }
    read.keepalive_s = keepalive->valueint;
  }
  if (!read.url.empty() && !ParseMqttUrl(read.url)) {
    *error = std::string(kMqttSettingsFile) + ": url must be mqtt://host[:port] or mqtts://host[:port]";
    return false;
  }
  *settings = std::move(read);
  return true;
}

// Callers must pass values that LoadMqttSettings accepts, since none are checked here: a
// keepalive_s of 4 would be written and then refused at the next load.
bool SaveMqttSettings(const std::string& folder, const MqttSettings& settings, std::string* error) {
  Json root(cJSON_CreateObject(), &cJSON_Delete);
  cJSON_AddNumberToObject(root.get(), "version", kFileVersion);
  cJSON_AddStringToObject(root.get(), "url", settings.url.c_str());
  cJSON_AddStringToObject(root.get(), "user", settings.user.c_str());
  cJSON_AddStringToObject(root.get(), "password", settings.password.c_str());
  cJSON_AddStringToObject(root.get(), "ca_file", settings.ca_file.c_str());
  cJSON_AddStringToObject(root.get(), "station", settings.station.c_str());
  cJSON_AddNumberToObject(root.get(), "keepalive_s", settings.keepalive_s);
  cJSON_AddStringToObject(root.get(), "command_key", settings.command_key.c_str());
  char* printed = cJSON_Print(root.get());
  const std::string text = std::string(printed ? printed : "{}") + "\n";
  // The buffer is cJSON's own allocation, so it goes back through cJSON_free, and only after text
  // has copied it.
  cJSON_free(printed);
  const ReplaceOutcome outcome =
      ReplaceFileDurably(folder, kMqttSettingsFile, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                         FileAccess::kOwnerOnly);
  if (outcome == ReplaceOutcome::kWhole) return true;
  *error = std::string(kMqttSettingsFile) + (outcome == ReplaceOutcome::kShort ? ": the disk is full or failing"
                                                                                : ": cannot be written");
  return false;
}
