/*
 * Checks the discovery messages by parsing their payloads back and comparing members, so the order
 * of JSON keys does not matter. One test spells out the whole entity table for a single cabinet;
 * the others check properties over all messages of a cabinet: distinct ids, topics that stay well
 * formed, no command topic, and removal matching creation. The small helpers make a missing member
 * read as an empty string, which lets one comparison cover both a value and its absence.
 */
#include "mqtt/discovery.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Holds null when the text is not valid JSON, which is why callers assert on the result before
// reading from it.
Json Parse(const std::string& text) { return Json(cJSON_Parse(text.c_str()), cJSON_Delete); }

// A string member, "" when missing or not a string.
std::string Text(const cJSON* object, const char* key) {
  // A missing key gives a null item, which cJSON_IsString answers with false, so `valuestring` is
  // read only from a real string.
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) ? item->valuestring : "";
}

// Every key of the object and of the objects within it.
void EachKey(const cJSON* item, const std::function<void(const std::string&)>& f) {
  // Array elements have no key, so they are skipped as names but still descended into; objects
  // inside an array are reached as well.
  for (const cJSON* child = item->child; child; child = child->next) {
    if (child->string) f(child->string);
    EachKey(child, f);
  }
}

// The table repeats the entities in the order CabinetDiscovery emits them, since messages and
// cases are paired by index. Adding, removing or moving an entity in the implementation means
// changing the same row here.
TEST(CabinetDiscovery, OneConfigPerEntityReadingItsMember) {
  struct Case {
    const char* id;
    const char* component;
    const char* unit;  // "" none
    const char* device_class;
    const char* state_class;  // "" none
    const char* reads;        // in the value template
  } cases[] = {
      {"temperature", "sensor", "\xC2\xB0" "C", "temperature", "measurement", "value_json.temperature"},
      {"humidity", "sensor", "%", "humidity", "measurement", "value_json.humidity"},
      {"voltage_l1", "sensor", "V", "voltage", "measurement", "value_json.voltage[0]"},
      {"voltage_l2", "sensor", "V", "voltage", "measurement", "value_json.voltage[1]"},
      {"voltage_l3", "sensor", "V", "voltage", "measurement", "value_json.voltage[2]"},
      {"current_l1", "sensor", "A", "current", "measurement", "value_json.current[0]"},
      {"current_l2", "sensor", "A", "current", "measurement", "value_json.current[1]"},
      {"current_l3", "sensor", "A", "current", "measurement", "value_json.current[2]"},
      {"energy", "sensor", "kWh", "energy", "total_increasing", "value_json.power"},
      {"smoke", "binary_sensor", "", "smoke", "", "value_json.smoke"},
      {"hightemp", "binary_sensor", "", "heat", "", "value_json.hightemp"},
      {"not_answering", "binary_sensor", "", "problem", "", "value_json.answered"},
      {"output_1", "binary_sensor", "", "power", "", "value_json.outputs[0]"},
      {"output_2", "binary_sensor", "", "power", "", "value_json.outputs[1]"},
      {"output_3", "binary_sensor", "", "power", "", "value_json.outputs[2]"},
      {"output_4", "binary_sensor", "", "power", "", "value_json.outputs[3]"},
      {"output_5", "binary_sensor", "", "power", "", "value_json.outputs[4]"},
      {"output_6", "binary_sensor", "", "power", "", "value_json.outputs[5]"},
      {"output_7", "binary_sensor", "", "power", "", "value_json.outputs[6]"},
      {"output_8", "binary_sensor", "", "power", "", "value_json.outputs[7]"},
  };
  const std::vector<DiscoveryMessage> messages = CabinetDiscovery("Pump house", "serial", 3, kRkFamily);
  // This has to stop the test on a mismatch, because the loop below indexes `cases` by message
  // number.
  ASSERT_EQ(messages.size(), std::size(cases));
  for (size_t i = 0; i < messages.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.id);
    // The space in "Pump house" becomes "_" in ids and topics, while the device name further down
    // keeps it.
    const std::string object_id = std::string("tarnplc_Pump_house_serial_3_") + c.id;
    EXPECT_EQ(messages[i].topic, std::string("homeassistant/") + c.component + "/" + object_id + "/config");
    Json config = Parse(messages[i].payload);
    ASSERT_TRUE(config);
    EXPECT_EQ(Text(config.get(), "unique_id"), object_id);
    EXPECT_EQ(Text(config.get(), "object_id"), object_id);
    EXPECT_EQ(Text(config.get(), "default_entity_id"), std::string(c.component) + "." + object_id);
    EXPECT_FALSE(Text(config.get(), "name").empty());
    EXPECT_EQ(Text(config.get(), "state_topic"), "tarnplc/Pump_house/serial/3/state");
    // Looks only for the member path, index included, somewhere in the template; the expression
    // around it is not compared.
    EXPECT_NE(Text(config.get(), "value_template").find(c.reads), std::string::npos);
    // For a row with "" this passes when the key is left out, as Text returns "" then.
    EXPECT_EQ(Text(config.get(), "unit_of_measurement"), c.unit);
    EXPECT_EQ(Text(config.get(), "device_class"), c.device_class);
    EXPECT_EQ(Text(config.get(), "state_class"), c.state_class);
    // The ON and OFF payloads belong to binary sensors alone; for a plain sensor both keys must be
    // absent.
    const bool binary = std::string(c.component) == "binary_sensor";
    EXPECT_EQ(Text(config.get(), "payload_on"), binary ? "ON" : "");
    EXPECT_EQ(Text(config.get(), "payload_off"), binary ? "OFF" : "");

    EXPECT_EQ(Text(config.get(), "availability_topic"), "tarnplc/Pump_house/status");
    EXPECT_EQ(Text(config.get(), "payload_available"), "online");
    EXPECT_EQ(Text(config.get(), "payload_not_available"), "offline");
    const cJSON* device = cJSON_GetObjectItemCaseSensitive(config.get(), "device");
    ASSERT_TRUE(cJSON_IsObject(device));
    const cJSON* identifiers = cJSON_GetObjectItemCaseSensitive(device, "identifiers");
    // Stops here if the array is missing or empty, since the next line dereferences its first
    // element.
    ASSERT_EQ(cJSON_GetArraySize(identifiers), 1);
    EXPECT_STREQ(cJSON_GetArrayItem(identifiers, 0)->valuestring, "tarnplc_Pump_house_serial_3");
    EXPECT_EQ(Text(device, "name"), "Pump house serial cabinet 3");
    EXPECT_EQ(Text(device, "manufacturer"), "tarnplc");
    EXPECT_EQ(Text(device, "model"), "RK");
    // Names the station alone, without link and cabinet, so all cabinets of a station point to the
    // same parent device.
    EXPECT_EQ(Text(device, "via_device"), "tarnplc_Pump_house");
  }
}

// Two stations, both links, two cabinets, both families: no two entities
// share an id or a config topic, and each cabinet is a device of its own.
TEST(CabinetDiscovery, IdsAndTopicsUniqueAcrossCabinetsAndStations) {
  // Sets drop duplicates, so a set as large as `count` proves that no value occurred twice.
  std::set<std::string> unique_ids, topics, devices;
  size_t count = 0;
  for (const char* station : {"north", "south"}) {
    for (const char* link : {"serial", "tcp"}) {
      // The id for cabinet 1 is a prefix of the one for cabinet 12; the "_" after the number keeps
      // their entity ids apart.
      for (int cabinet : {1, 12}) {
        const FamilyMap& family = cabinet == 1 ? kRkFamily : kSiemesFamily;
        for (const DiscoveryMessage& m : CabinetDiscovery(station, link, cabinet, family)) {
          Json config = Parse(m.payload);
          ASSERT_TRUE(config);
          unique_ids.insert(Text(config.get(), "unique_id"));
          topics.insert(m.topic);
          const cJSON* device = cJSON_GetObjectItemCaseSensitive(config.get(), "device");
          devices.insert(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(device, "identifiers"), 0)->valuestring);
          EXPECT_EQ(Text(device, "model"), family.name);
          ++count;
        }
      }
    }
  }
  EXPECT_EQ(unique_ids.size(), count);
  EXPECT_EQ(topics.size(), count);
  // Two stations, two links and two cabinets make 8 devices, however many entities each one has.
  EXPECT_EQ(devices.size(), 8u);
}

TEST(TopicLevel, KeepsOnlyLettersDigitsUnderscoreAndDash) {
  struct Case {
    const char* name;
    const char* level;
  } cases[] = {
      {"north-1_a", "north-1_a"},
      {"Pump house", "Pump_house"},
      {"a+b#c/d", "a_b_c_d"},
      {"\xE6\xB3\xB5\xE6\x88\xBF 2", "___2"},  // two CJK characters, a space: one "_" each
      {"caf\xC3\xA9", "caf_"},
      {"", "_"},
  };
  // In the "caf" case the two-byte last character gives a single "_": byte C3 is replaced and the
  // continuation byte A9 is skipped. The empty name gives "_", so that a topic never has an empty
  // level.
  for (const Case& c : cases) EXPECT_EQ(TopicLevel(c.name), c.level) << c.name;
}

// A station named with wildcards, separators and non-ASCII text: every topic
// and id stays within one level's safe characters, and the device still shows
// the name as given.
TEST(CabinetDiscovery, StationNameNeverBreaksATopic) {
  // After "Halle" the space and "#" give two underscores; after the "2" the slash, plus, space and
  // two CJK characters give five, hence "Halle__2_____" below.
  const std::string station = "Halle #2/+ \xE6\xB3\xB5\xE6\x88\xBF";
  auto safe = [](const std::string& text) {
    // The slash is allowed because whole topics are passed in; a slash leaking from the name is
    // caught by the separator count below.
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-/") ==
           std::string::npos;
  };
  for (const DiscoveryMessage& m : CabinetDiscovery(station, "tcp", 247, kSiemesFamily)) {
    SCOPED_TRACE(m.topic);
    EXPECT_TRUE(safe(m.topic));
    EXPECT_EQ(m.topic.rfind("homeassistant/", 0), 0u);
    // "homeassistant/<component>/<object_id>/config" has exactly three separators.
    EXPECT_EQ(std::count(m.topic.begin(), m.topic.end(), '/'), 3);
    Json config = Parse(m.payload);
    ASSERT_TRUE(config);
    EXPECT_EQ(Text(config.get(), "state_topic"), "tarnplc/Halle__2_____/tcp/247/state");
    EXPECT_EQ(Text(config.get(), "availability_topic"), "tarnplc/Halle__2_____/status");
    EXPECT_TRUE(safe(Text(config.get(), "unique_id")));
    EXPECT_EQ(Text(cJSON_GetObjectItemCaseSensitive(config.get(), "device"), "name"),
              station + " tcp cabinet 247");
  }
}

// Read-only: no config offers the server a topic to send commands on.
TEST(CabinetDiscovery, NoCommandTopic) {
  for (const DiscoveryMessage& m : CabinetDiscovery("north", "serial", 1, kRkFamily)) {
    Json config = Parse(m.payload);
    ASSERT_TRUE(config);
    EachKey(config.get(), [&](const std::string& key) {
      // 13 is the length of "command_topic". Comparing the end of the key also catches prefixed
      // forms of it, and the size test comes first so that the subtraction cannot wrap around on
      // shorter keys.
      EXPECT_FALSE(key.size() >= 13 && key.compare(key.size() - 13, 13, "command_topic") == 0)
          << m.topic << ": " << key;
    });
  }
}

// Removal takes no family, so this also shows that the topics do not depend on it. Over MQTT an
// empty retained payload clears the message kept under that topic, so a topic that differed would
// leave its old config at the broker.
TEST(CabinetDiscovery, RemovalEmptiesEveryConfigTopic) {
  const std::vector<DiscoveryMessage> configs = CabinetDiscovery("north", "tcp", 5, kSiemesFamily);
  const std::vector<DiscoveryMessage> removal = CabinetDiscoveryRemoval("north", "tcp", 5);
  // Equal sizes are required before both lists are walked with one index.
  ASSERT_EQ(removal.size(), configs.size());
  for (size_t i = 0; i < removal.size(); ++i) {
    EXPECT_EQ(removal[i].topic, configs[i].topic);
    EXPECT_EQ(removal[i].payload, "");
  }
}

}  // namespace
