/*
 * Checks the JSON payloads, the topics they go to, the alarm service's listener, the site's
 * commands and the discovery configs. No broker is needed: a station is built but never started,
 * and the tests read what it queued through queue().Take. Expected config counts come from the
 * discovery functions themselves, so a new config does not break them.
 */
#include "host/mqtt_station.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>

#include "host/alarm_service.h"
#include "mqtt/discovery.h"

namespace {

// A poll of an RK cabinet whose every read succeeded, its data as given.
LivePoll GoodPoll() {
  LivePoll poll;
  poll.family = &kRkFamily;
  poll.slave = 1;
  poll.status.fill(modbus_status::kOk);
  // Zeros with a good status are real readings, so a test sees null only where it fails a read
  // itself.
  for (auto& data : poll.data) data.fill(0);
  return poll;
}

// Finds a read by key, so the tests do not depend on the table's order. It searches RK's table
// only, and an absent key gives kPollReads, one past the last index: use keys that RK has.
size_t ReadOf(const char* key) {
  for (size_t i = 0; i < kPollReads; ++i) {
    if (std::strcmp(kRkFamily.poll[i].key, key) == 0) return i;
  }
  return kPollReads;
}

TEST(MqttStation, LiveStateNamesValuesAndNullsFailedReads) {
  LivePoll poll = GoodPoll();
  poll.data[ReadOf("Y")][0] = 0x05;  // Y1 and Y3 on
  // The second element holds the 31; the first stays 0.
  poll.data[ReadOf("temp")][1] = 31;
  // The data of these two reads stays 0, so the nulls expected below can only come from the
  // status.
  poll.status[ReadOf("humi")] = modbus_status::kNoReply;
  poll.status[ReadOf("mode")] = modbus_status::kNoReply;  // the page's reply says 0 for it
  poll.data[ReadOf("smoke")][0] = 1;
  cJSON* state = cJSON_Parse(LiveStateContent(poll).c_str());
  // Stops the test here, since the lookups below would read through a null tree.
  ASSERT_TRUE(state);
  char* printed = cJSON_PrintUnformatted(cJSON_GetObjectItem(state, "outputs"));
  EXPECT_STREQ(printed, "[true,false,true,false,false,false,false,false]");
  cJSON_free(printed);
  EXPECT_STREQ(cJSON_GetObjectItem(state, "family")->valuestring, "rk");
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(state, "answered")));
  EXPECT_EQ(cJSON_GetObjectItem(state, "temperature")->valuedouble, 31);
  EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(state, "humidity"))) << "a failed read is no number";
  EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(state, "mode"))) << "nor a made-up 0";
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(state, "smoke")));
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(state, "voltage")), 3);
  EXPECT_FALSE(cJSON_GetObjectItem(state, "time")) << "the time is no change";
  cJSON_Delete(state);
}

TEST(MqttStation, AlarmsGoToTheirCabinetsOrLinksTopic) {
  // What is not set relies on AlarmRecord's defaults: this record is expected to come out as a
  // sounding, unacknowledged smoke alarm, and the next one, without a slave, under its link's own
  // topic.
  AlarmRecord serial_smoke;
  serial_smoke.id = 7;
  serial_smoke.protocol = 3;
  serial_smoke.slave = 12;
  AlarmRecord tcp_lost;
  tcp_lost.id = 8;
  tcp_lost.protocol = 2;
  tcp_lost.kind = AlarmKind::kLinkLost;
  // Having this time is what turns the state into "active_acked".
  tcp_lost.acked_ms = 1000;
  tcp_lost.acked_by = "ada";
  const std::map<std::string, std::string> payloads = AlarmsPayloads({serial_smoke, tcp_lost});
  ASSERT_EQ(payloads.size(), 2u);
  const std::string smoke = payloads.at("serial/12/alarms");
  // Matches the members as one piece of text, so it also fixes the order in which AlarmsPayloads
  // adds them.
  EXPECT_NE(smoke.find("\"id\":7,\"kind\":\"smoke\",\"state\":\"active_unacked\",\"sounding\":true"),
            std::string::npos) << smoke;
  EXPECT_NE(smoke.find("\"acknowledged_by\":null"), std::string::npos) << smoke;
  const std::string lost = payloads.at("tcp/alarms");
  EXPECT_NE(lost.find("\"kind\":\"link_lost\",\"state\":\"active_acked\""), std::string::npos) << lost;
  EXPECT_NE(lost.find("\"acknowledged_by\":\"ada\""), std::string::npos) << lost;
}

// The listener hears the board at once, then each change and nothing else.
TEST(AlarmServiceListener, ToldAtOnceAndAtEachChange) {
  // The clock stands still throughout, so Tick below has no passed time to act on.
  int64_t now = 1000000;
  AlarmService alarms(nullptr, [] { return AlarmBoard::Links{}; }, [&now] { return now; });
  std::vector<std::vector<AlarmRecord>> told;
  alarms.AddListener([&told](const std::vector<AlarmRecord>& list) { told.push_back(list); });
  // The call made by AddListener itself, with the board still empty.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].empty());
  alarms.Checked(AlarmCheck{0, 2, 1, true, true, false});
  ASSERT_EQ(told.size(), 2u);
  ASSERT_EQ(told[1].size(), 1u);
  EXPECT_EQ(told[1][0].kind, AlarmKind::kSmoke);
  // The same reading again, then a tick: neither may reach the listener.
  alarms.Checked(AlarmCheck{0, 2, 1, true, true, false});
  alarms.Tick();
  EXPECT_EQ(told.size(), 2u) << "a reading that changes nothing tells nothing";
  alarms.Silence("ada");
  ASSERT_EQ(told.size(), 3u);
  // Silenced but not acknowledged: the alarm stays in the list and only its sound is off.
  EXPECT_FALSE(told[2][0].sounding());
  EXPECT_EQ(alarms.Acknowledge(told[2][0].id, "ada"), AlarmService::Ack::kDone);
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told[3][0].acked_by, "ada");
}

// A site's command acts on the station's alarms in the account's name,
// marked as the site's; an acknowledgement of one alarm leaves the others.
TEST(MqttStation, SiteCommandsActOnTheAlarmsAsTheSitesAccount) {
  // `sounding` is what cabinet 2's alarm should do afterwards; cabinet 1's is not compared.
  // Acknowledging the first alarm must leave the second one sounding, while silencing stops the
  // sound and acknowledges neither.
  struct Case {
    const char* what;
    SiteCommand::Action action;
    bool all;
    bool first_acked, second_acked, sounding;
  } cases[] = {
      {"silence", SiteCommand::Action::kSilence, false, false, false, false},
      {"ack of the first", SiteCommand::Action::kAck, false, true, false, true},
      {"ack of all", SiteCommand::Action::kAck, true, true, true, false},
  };
  for (const Case& c : cases) {
    // A new service for each case, so that no acknowledgement carries over to the next.
    AlarmService alarms(nullptr, [] { return AlarmBoard::Links{}; }, [] { return int64_t{1000000}; });
    std::vector<AlarmRecord> list;
    alarms.AddListener([&list](const std::vector<AlarmRecord>& now) { list = now; });
    alarms.Checked(AlarmCheck{0, 2, 1, true, true, false});
    // The second alarm, on cabinet 2, shows whether a command meant for one alarm touches another.
    alarms.Checked(AlarmCheck{0, 2, 2, true, false, true});
    ASSERT_EQ(list.size(), 2u);
    SiteCommand command;
    command.action = c.action;
    command.all = c.all;
    // Picks cabinet 1's alarm by its slave, as the order of the list is not relied on.
    command.id = list[0].slave == 1 ? list[0].id : list[1].id;
    command.account = "张工";
    std::vector<std::string> said;
    TakeSiteCommand(command, &alarms, [&said](const std::string& line) { said.push_back(line); });
    // `list` was refreshed by the listener during the command, so this is the board after it.
    for (const AlarmRecord& a : list) {
      const bool acked = a.slave == 1 ? c.first_acked : c.second_acked;
      EXPECT_EQ(a.acked_ms.has_value(), acked) << c.what << ", cabinet " << a.slave;
      EXPECT_EQ(a.acked_by, acked ? "张工（站点）" : "") << c.what;
      if (a.slave == 2) {
        EXPECT_EQ(a.sounding(), c.sounding) << c.what;
      }
    }
    // Success is silent: a line is said only when an acknowledgement could not be stored.
    EXPECT_TRUE(said.empty()) << c.what;
  }
}

// The discovery configs a station queues: a cabinet's once (again only when
// its family changes), and every cabinet's at a live "online" of the server,
// not at a retained one nor at any other payload.
TEST(MqttStation, DiscoveryConfigsOnceAndAtTheServersOnline) {
  MqttStation station(MqttClient::Options{}, "Pump room #2");
  // Takes what is waiting, so each call sees only what was queued since the one before. States
  // share the queue and are passed over by the topic's prefix.
  auto configs = [&station] {
    std::map<std::string, int> topics;  // config topic -> times queued
    for (const PublishQueue::Message& m : station.queue().Take(100000)) {
      if (m.topic.rfind("homeassistant/", 0) == 0) {
        EXPECT_EQ(m.qos, 1) << m.topic;
        ++topics[m.topic];
      }
    }
    return topics;
  };
  const size_t per_cabinet = CabinetDiscovery("Pump room #2", "tcp", 1, kRkFamily).size();
  LivePoll poll = GoodPoll();
  station.Polled(2, poll);
  std::map<std::string, int> first = configs();
  EXPECT_EQ(first.size(), per_cabinet);
  // The space and the "#" each became "_", hence the two in a row before the 2.
  EXPECT_TRUE(first.count("homeassistant/sensor/tarnplc_Pump_room__2_tcp_1_temperature/config"));
  // A new temperature changes the state but not the family, and only the family decides about
  // configs.
  poll.data[ReadOf("temp")][1] = 40;
  station.Polled(2, poll);
  EXPECT_TRUE(configs().empty()) << "a cabinet's configs go once";
  poll.slave = 3;
  // Protocol 1 makes this cabinet 3 on the serial link, with a set of configs of its own.
  station.Polled(1, poll);
  EXPECT_EQ(configs().size(), per_cabinet) << "another cabinet's";

  struct Case {
    const char* payload;
    bool retained;
    size_t configs;
  } cases[] = {
      {"online", false, 2 * per_cabinet},
      {"online", true, 0},
      {"offline", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    station.Announced(c.payload, c.retained);
    std::map<std::string, int> again = configs();
    EXPECT_EQ(again.size(), c.configs) << c.payload << (c.retained ? " retained" : "");
    // The sizes above count topics, so a config queued twice would show only here.
    for (const auto& [topic, times] : again) EXPECT_EQ(times, 1) << topic;
  }

  // Still serial cabinet 3: the changed family pointer alone makes Describe send again.
  poll.family = &kSiemesFamily;
  station.Polled(1, poll);
  EXPECT_EQ(configs().size(), per_cabinet) << "a new family is a new model";
}

// A cabinet above a lowered count has its configs emptied, once, and gets
// none while it stays above; declared again, it has them again.
TEST(MqttStation, DiscoveryConfigsRemovedAboveTheDeclaredCount) {
  MqttStation station(MqttClient::Options{}, "north");
  // Keeps the payloads this time, because a removal is told from a config by its empty payload.
  auto configs = [&station] {
    std::map<std::string, std::string> topics;  // config topic -> payload
    for (const PublishQueue::Message& m : station.queue().Take(100000)) {
      if (m.topic.rfind("homeassistant/", 0) == 0) topics[m.topic] = m.payload;
    }
    return topics;
  };
  LivePoll poll = GoodPoll();
  station.Polled(2, poll);
  poll.slave = 3;
  station.Polled(1, poll);
  const std::map<std::string, std::string> sent = configs();
  // Cabinet 3 is now above the count, cabinet 1 is not.
  station.Declared(2);
  const std::map<std::string, std::string> removed = configs();
  const std::vector<DiscoveryMessage> third = CabinetDiscoveryRemoval("north", "serial", 3);
  ASSERT_EQ(removed.size(), third.size());
  for (const DiscoveryMessage& m : third) {
    // A removal works only on the very topic the config went to; on any other, the old config
    // would stay with the broker.
    EXPECT_TRUE(sent.count(m.topic)) << m.topic;
    // "missing" keeps an absent topic from passing as an empty payload.
    EXPECT_EQ(removed.count(m.topic) ? removed.at(m.topic) : "missing", "") << m.topic;
  }
  // Neither the repeated count nor a poll of cabinet 3 may queue a config, so what is found below
  // comes from the "online" alone.
  station.Declared(2);
  station.Polled(1, poll);
  station.Announced("online", false);
  const std::map<std::string, std::string> online = configs();
  EXPECT_EQ(online.size(), CabinetDiscovery("north", "tcp", 1, kRkFamily).size()) << "only cabinet 1's";
  EXPECT_FALSE(online.count(third[0].topic));
  station.Declared(3);
  // Declaring the cabinet queues nothing by itself; its next poll does.
  station.Polled(1, poll);
  EXPECT_EQ(configs().size(), third.size()) << "declared again";
}

}  // namespace
