#ifndef TARNPLC_MQTT_DISCOVERY_H_
#define TARNPLC_MQTT_DISCOVERY_H_

#include <string>
#include <string_view>
#include <vector>

#include "device/address_map.h"

// The home automation discovery configs of a cabinet: one retained message
// per entity, so a home automation server subscribed to "homeassistant/#"
// builds the cabinet's sensors from them and reads their values from the
// cabinet's state topic. Read-only: no config names a command topic, so
// nothing the broker carries can switch an output.

// One message to publish retained (QoS 1: a lost config is an entity gone).
struct DiscoveryMessage {
  std::string topic;
  std::string payload;
};

// Where the server announces itself; on kDiscoveryBirthOnline there the
// configs of every cabinet go again (it may have started without them).
inline constexpr char kDiscoveryBirthTopic[] = "homeassistant/status";
inline constexpr char kDiscoveryBirthOnline[] = "online";

// A name as one topic level: every character (a UTF-8 sequence counts as
// one) other than [A-Za-z0-9_-] becomes "_", so "+", "#" and "/" never reach
// a topic; an empty name is "_".
std::string TopicLevel(std::string_view name);

// The cabinet's configs, under "homeassistant/<component>/<object_id>/config".
// `station` is the station's name as given (its topic level is TopicLevel of
// it, the device names show it as it is); `link` "serial" or "tcp"; `cabinet`
// the cabinet's number (1-247). Each reads "tarnplc/<station>/<link>/<cabinet>/state"
// and is available while "tarnplc/<station>/status" says "online".
std::vector<DiscoveryMessage> CabinetDiscovery(const std::string& station, const std::string& link, int cabinet,
                                               const FamilyMap& family);

// The same topics with empty payloads, which remove the entities: for a
// cabinet no longer declared (retained, as the configs were).
std::vector<DiscoveryMessage> CabinetDiscoveryRemoval(const std::string& station, const std::string& link,
                                                      int cabinet);

#endif  // TARNPLC_MQTT_DISCOVERY_H_
