/*
 * Checks URL parsing against a table, a round trip through save and load, and the refusal of
 * malformed settings files. The file tests work in a TempFolder, a new one for each bad text, so
 * no file from one case reaches the next. A refusal is judged by the false result, by the error
 * text and by what the output holds afterwards.
 */
#include "mqtt/mqtt_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/durable_file.h"
#include "base/testing.h"

namespace {

TEST(MqttUrl, Table) {
  struct Case {
    const char* url;
    bool good;
    bool tls;
    const char* host;
    int port;
  };
  // 0 and 65536 lie just outside the port range, and ":1883" alone has a port but no host.
  const Case cases[] = {
      {"mqtt://broker.local", true, false, "broker.local", 1883},
      {"mqtt://127.0.0.1:1884/", true, false, "127.0.0.1", 1884},
      {"mqtts://broker.local", true, true, "broker.local", 8883},
      {"mqtts://10.0.0.5:18883", true, true, "10.0.0.5", 18883},
      {"http://broker.local", false, false, "", 0},
      {"mqtt://", false, false, "", 0},
      {"mqtt://:1883", false, false, "", 0},
      {"mqtt://broker:0", false, false, "", 0},
      {"mqtt://broker:65536", false, false, "", 0},
      {"mqtt://broker:", false, false, "", 0},
      {"mqtt://broker:18x3", false, false, "", 0},
      {"mqtt://user:pw@broker", false, false, "", 0},
      {"mqtt://broker/path", false, false, "", 0},
      {"mqtt://a b", false, false, "", 0},
      {"", false, false, "", 0},
  };
  for (const Case& c : cases) {
    const std::optional<MqttUrl> url = ParseMqttUrl(c.url);
    // An ASSERT, since a mismatch makes the remaining comparisons pointless; it ends the whole
    // table at the first one.
    ASSERT_EQ(url.has_value(), c.good) << c.url;
    if (!url) continue;
    EXPECT_EQ(url->tls, c.tls) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
  }
}

TEST(MqttSettings, SavedOwnerOnlyAndReadBack) {
  TempFolder folder;
  MqttSettings none;
  std::string error;
  ASSERT_TRUE(LoadMqttSettings(folder.path(), &none, &error)) << error;
  EXPECT_TRUE(none.url.empty()) << "no file: off";

  MqttSettings s;
  s.url = "mqtts://broker:8883";
  s.user = "st";
  s.password = "secret";
  s.ca_file = "/etc/ca.pem";
  s.station = "north";
  // Differs from the default of 30, so a value lost on the way would show.
  s.keepalive_s = 12;
  // Exactly the shortest key the loader accepts.
  s.command_key = std::string(kMinCommandKey, 'k');
  ASSERT_TRUE(SaveMqttSettings(folder.path(), s, &error)) << error;
#ifndef _WIN32  // Windows keeps it to its user by the access list, which owner_only's tests check
  struct stat st;
  ASSERT_EQ(stat(PathIn(folder.path(), kMqttSettingsFile).c_str(), &st), 0);
  // The mask leaves the permission bits: read and write for the owner, nothing for group and
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  MqttSettings read;
  ASSERT_TRUE(LoadMqttSettings(folder.path(), &read, &error)) << error;
  EXPECT_EQ(read.url, s.url);
  EXPECT_EQ(read.user, s.user);
  EXPECT_EQ(read.password, s.password);
  EXPECT_EQ(read.ca_file, s.ca_file);
  EXPECT_EQ(read.station, s.station);
  EXPECT_EQ(read.keepalive_s, 12);
  EXPECT_EQ(read.command_key, s.command_key);
}

TEST(MqttSettings, BadFilesAreRefused) {
  const char* const texts[] = {
      "not json", "[]", "{\"url\":5}", "{\"url\":\"tcp://x\"}", "{\"keepalive_s\":4}", "{\"keepalive_s\":2.5}",
      "{\"keepalive_s\":\"30\"}", "{\"command_key\":\"short\"}",
  };
  for (const char* text : texts) {
    TempFolder folder;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is loaded.
    std::ofstream(PathIn(folder.path(), kMqttSettingsFile)) << text;
    MqttSettings s;
    std::string error;
    EXPECT_FALSE(LoadMqttSettings(folder.path(), &s, &error)) << text;
    EXPECT_NE(error.find(kMqttSettingsFile), std::string::npos) << error;
    // For the tcp URL this shows that a value already read is not handed out when a later check
    // fails.
    EXPECT_TRUE(s.url.empty()) << text;
  }
}

}  // namespace
