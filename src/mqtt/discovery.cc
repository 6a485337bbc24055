#include "mqtt/discovery.h"

#include <cjson/cJSON.h>

namespace {

// How an entity's value comes out of the state member it reads.
enum class Reading {
  kNumber,       // the number; anything else (null: not read) is unknown
  kOnWhenTrue,   // true "ON", false "OFF", anything else unknown
  kOnWhenFalse,  // false "ON", true "OFF", anything else unknown
};

struct Entity {
  const char* id;  // the last part of its object and unique ids
  const char* component;
  const char* name;
  const char* member;  // in the state payload
  int index;           // in the member's array; -1: the member itself
  Reading reading;
  const char* unit;          // null: none
  const char* device_class;  // null: none
  const char* state_class;   // null: none
};

constexpr char kCelsius[] = "\xC2\xB0" "C";  // UTF-8, as the server spells the unit

// The power register meters what the cabinet used, in kWh: an energy total
// that only grows (a reset of the meter counts as a new cycle), not a power.
constexpr Entity kEntities[] = {
    {"temperature", "sensor", "Temperature", "temperature", -1, Reading::kNumber, kCelsius, "temperature",
     "measurement"},
    {"humidity", "sensor", "Humidity", "humidity", -1, Reading::kNumber, "%", "humidity", "measurement"},
    {"voltage_l1", "sensor", "Voltage L1", "voltage", 0, Reading::kNumber, "V", "voltage", "measurement"},
    {"voltage_l2", "sensor", "Voltage L2", "voltage", 1, Reading::kNumber, "V", "voltage", "measurement"},
    {"voltage_l3", "sensor", "Voltage L3", "voltage", 2, Reading::kNumber, "V", "voltage", "measurement"},
    {"current_l1", "sensor", "Current L1", "current", 0, Reading::kNumber, "A", "current", "measurement"},
    {"current_l2", "sensor", "Current L2", "current", 1, Reading::kNumber, "A", "current", "measurement"},
    {"current_l3", "sensor", "Current L3", "current", 2, Reading::kNumber, "A", "current", "measurement"},
    {"energy", "sensor", "Energy", "power", -1, Reading::kNumber, "kWh", "energy", "total_increasing"},
    {"smoke", "binary_sensor", "Smoke", "smoke", -1, Reading::kOnWhenTrue, nullptr, "smoke", nullptr},
    {"hightemp", "binary_sensor", "Over-temperature", "hightemp", -1, Reading::kOnWhenTrue, nullptr, "heat",
     nullptr},
    {"not_answering", "binary_sensor", "Not answering", "answered", -1, Reading::kOnWhenFalse, nullptr, "problem",
     nullptr},
    {"output_1", "binary_sensor", "Output 1", "outputs", 0, Reading::kOnWhenTrue, nullptr, "power", nullptr},
    {"output_2", "binary_sensor", "Output 2", "outputs", 1, Reading::kOnWhenTrue, nullptr, "power", nullptr},
    {"output_3", "binary_sensor", "Output 3", "outputs", 2, Reading::kOnWhenTrue, nullptr, "power", nullptr},
    {"output_4", "binary_sensor", "Output 4", "outputs", 3, Reading::kOnWhenTrue, nullptr, "power", nullptr},
    {"output_5", "binary_sensor", "Output 5", "outputs", 4, Reading::kOnWhenTrue, nullptr, "power", nullptr},
    {"output_6", "binary_sensor", "Output 6", "outputs", 5, Reading::kOnWhenTrue, nullptr, "power", nullptr},
    {"output_7", "binary_sensor", "Output 7", "outputs", 6, Reading::kOnWhenTrue, nullptr, "power", nullptr},
    {"output_8", "binary_sensor", "Output 8", "outputs", 7, Reading::kOnWhenTrue, nullptr, "power", nullptr},
};

// The cabinet's own ids begin with this: "tarnplc_<station>_<link>_<cabinet>".
std::string CabinetId(const std::string& station, const std::string& link, int cabinet) {
  return "tarnplc_" + TopicLevel(station) + "_" + link + "_" + std::to_string(cabinet);
}

std::string ConfigTopic(const Entity& e, const std::string& object_id) {
  return std::string("homeassistant/") + e.component + "/" + object_id + "/config";
}

// The template reads the member's value; a value that is not there or not of
// its kind renders "None", which the server takes as unknown.
std::string ValueTemplate(const Entity& e) {
  std::string value = std::string("value_json.") + e.member;
  if (e.index >= 0) value += "[" + std::to_string(e.index) + "]";
  switch (e.reading) {
    case Reading::kNumber:
      return "{{ " + value + " if " + value + " is number else None }}";
    case Reading::kOnWhenTrue:
      return "{{ 'ON' if " + value + " is sameas true else 'OFF' if " + value + " is sameas false else None }}";
    case Reading::kOnWhenFalse:
      return "{{ 'ON' if " + value + " is sameas false else 'OFF' if " + value + " is sameas true else None }}";
  }
  return "";
}

void AddOptional(cJSON* object, const char* key, const char* value) {
  if (value) cJSON_AddStringToObject(object, key, value);
}

std::string Config(const Entity& e, const std::string& station, const std::string& link, int cabinet,
                   const FamilyMap& family, const std::string& object_id) {
  const std::string level = TopicLevel(station);
  const std::string cabinet_topic = "tarnplc/" + level + "/" + link + "/" + std::to_string(cabinet);
  cJSON* config = cJSON_CreateObject();
  cJSON_AddStringToObject(config, "name", e.name);
  cJSON_AddStringToObject(config, "unique_id", object_id.c_str());
  // The entity's id: newer servers read default_entity_id, older ones
  // object_id; each drops the key it does not know.
  cJSON_AddStringToObject(config, "object_id", object_id.c_str());
  cJSON_AddStringToObject(config, "default_entity_id", (std::string(e.component) + "." + object_id).c_str());
  cJSON_AddStringToObject(config, "state_topic", (cabinet_topic + "/state").c_str());
  cJSON_AddStringToObject(config, "value_template", ValueTemplate(e).c_str());
  if (e.reading != Reading::kNumber) {
    cJSON_AddStringToObject(config, "payload_on", "ON");
    cJSON_AddStringToObject(config, "payload_off", "OFF");
  }
  AddOptional(config, "unit_of_measurement", e.unit);
  AddOptional(config, "device_class", e.device_class);
  AddOptional(config, "state_class", e.state_class);
  cJSON_AddStringToObject(config, "availability_topic", ("tarnplc/" + level + "/status").c_str());
  cJSON_AddStringToObject(config, "payload_available", "online");
  cJSON_AddStringToObject(config, "payload_not_available", "offline");

  cJSON* device = cJSON_AddObjectToObject(config, "device");
  cJSON* identifiers = cJSON_AddArrayToObject(device, "identifiers");
  cJSON_AddItemToArray(identifiers, cJSON_CreateString(CabinetId(station, link, cabinet).c_str()));
  cJSON_AddStringToObject(device, "name",
                          (station + " " + link + " cabinet " + std::to_string(cabinet)).c_str());
  cJSON_AddStringToObject(device, "manufacturer", "tarnplc");
  cJSON_AddStringToObject(device, "model", family.name);
  cJSON_AddStringToObject(device, "via_device", ("tarnplc_" + level).c_str());

  char* printed = cJSON_PrintUnformatted(config);
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(config);
  return text;
}

}  // namespace

std::string TopicLevel(std::string_view name) {
  std::string level;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      level += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {  // a continuation byte belongs to the character before
      level += '_';
    }
  }
  return level.empty() ? "_" : level;
}

std::vector<DiscoveryMessage> CabinetDiscovery(const std::string& station, const std::string& link, int cabinet,
                                               const FamilyMap& family) {
  std::vector<DiscoveryMessage> messages;
  for (const Entity& e : kEntities) {
    const std::string object_id = CabinetId(station, link, cabinet) + "_" + e.id;
    messages.push_back({ConfigTopic(e, object_id), Config(e, station, link, cabinet, family, object_id)});
  }
  return messages;
}

std::vector<DiscoveryMessage> CabinetDiscoveryRemoval(const std::string& station, const std::string& link,
                                                      int cabinet) {
  std::vector<DiscoveryMessage> messages;
  for (const Entity& e : kEntities) {
    messages.push_back({ConfigTopic(e, CabinetId(station, link, cabinet) + "_" + e.id), ""});
  }
  return messages;
}
