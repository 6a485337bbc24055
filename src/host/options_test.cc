#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool Parse(std::vector<const char*> words, Options* options, std::string* error) {
  words.insert(words.begin(), "tarnplc");
  return ParseOptions(static_cast<int>(words.size()), words.data(), options, error);
}

TEST(Options, DefaultsWithoutWords) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({}, &options, &error));
  EXPECT_FALSE(options.stdio);
  EXPECT_EQ(options.workdir, ".");
  EXPECT_EQ(options.listen_address, "127.0.0.1");
  EXPECT_EQ(options.listen_port, 0);
  EXPECT_FALSE(options.no_browser);
  EXPECT_TRUE(options.serial.empty());
  EXPECT_EQ(options.modbus_port, 502);
  EXPECT_FALSE(options.loopback_only);
  EXPECT_FALSE(options.allow_remote);
  EXPECT_FALSE(options.help);
  EXPECT_FALSE(options.user_settings);
  EXPECT_FALSE(options.version);
}

TEST(Options, ReadsEveryOption) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({"--stdio", "--workdir", "/tmp/w", "--listen", "127.0.0.2:8080", "--no-browser",
                     "--serial", "/dev/pts/3", "--serial=/dev/pts/4", "--modbus-port=1502",
                     "--loopback-only", "--allow-remote", "--tls-cert", "site.pem", "--tls-key=site.key",
                     "--remote-name", "cabinet.site.example", "--remote-name=PLC-7", "--mqtt",
                     "mqtts://broker.site:8883", "--mqtt-station=north 2", "--help"},
                    &options, &error))
      << error;
  EXPECT_TRUE(options.stdio);
  EXPECT_EQ(options.workdir, "/tmp/w");
  EXPECT_EQ(options.listen_address, "127.0.0.2");
  EXPECT_EQ(options.listen_port, 8080);
  EXPECT_TRUE(options.no_browser);
  EXPECT_EQ(options.serial, (std::vector<std::string>{"/dev/pts/3", "/dev/pts/4"}));
  EXPECT_EQ(options.modbus_port, 1502);
  EXPECT_TRUE(options.loopback_only);
  EXPECT_TRUE(options.allow_remote);
  EXPECT_EQ(options.tls_cert, "site.pem");
  EXPECT_EQ(options.tls_key, "site.key");
  EXPECT_EQ(options.remote_names, (std::vector<std::string>{"cabinet.site.example", "PLC-7"}));
  EXPECT_EQ(options.mqtt_url, "mqtts://broker.site:8883");
  EXPECT_EQ(options.mqtt_station, "north 2");
  EXPECT_TRUE(options.help);
}

// A site: the broker, the page's address and accounts as a station's.
TEST(Options, ReadsTheSite) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({"--site", "--mqtt", "mqtt://127.0.0.1:1883", "--loopback-only", "--allow-remote", "--listen",
                     "127.0.0.1:8443", "--workdir", "/tmp/s"},
                    &options, &error))
      << error;
  EXPECT_TRUE(options.site);
  EXPECT_EQ(options.mqtt_url, "mqtt://127.0.0.1:1883");
}

// The menu entry's form: the user's own settings folder in place of --workdir.
TEST(Options, ReadsUserSettingsAndVersion) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({"--user-settings", "--version"}, &options, &error)) << error;
  EXPECT_TRUE(options.user_settings);
  EXPECT_TRUE(options.version);
  EXPECT_EQ(options.workdir, ".");
}

// The account commands: an action, the account's name but for "list", and
// the role of an account added.
TEST(Options, ReadsTheAccountCommands) {
  struct Case {
    std::vector<const char*> words;
    const char* action;
    const char* name;
    const char* role;
  } cases[] = {
      {{"--user", "add", "vera", "--role", "viewer"}, "add", "vera", "viewer"},
      {{"--role=admin", "--workdir", "/tmp/w", "--user", "add", "ada"}, "add", "ada", "admin"},
      {{"--user", "list"}, "list", "", ""},
      {{"--user=remove", "vera"}, "remove", "vera", ""},
      {{"--user", "passwd", "otto"}, "passwd", "otto", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    Options options;
    std::string error;
    ASSERT_TRUE(Parse(c.words, &options, &error)) << error;
    EXPECT_EQ(options.user_action, c.action);
    EXPECT_EQ(options.user_name, c.name);
    EXPECT_EQ(options.user_role, c.role);
  }
}

TEST(Options, RefusesWhatItDoesNotKnow) {
  const std::vector<std::vector<const char*>> cases = {
      {"--stdi"},
      {"-stdio"},
      {"stdio"},
      {"--stdio=1"},
      {"--workdir"},
      {"--workdir="},
      {"--listen", "127.0.0.1"},
      {"--listen", ":80"},
      {"--listen", "127.0.0.1:65536"},
      {"--listen", "127.0.0.1:-1"},
      {"--listen", "127.0.0.1:8x"},
      {"--serial"},
      {"--modbus-port", "0"},
      {"--modbus-port", "65536"},
      {"--modbus-port", "502x"},
      {"--modbus-port", "99999999999999"},
      {"--modbus-port"},
      {"--version=1"},
      {"--user-settings=/tmp/w"},
      // Two settings folders named at once, in either order.
      {"--workdir", "/tmp/w", "--user-settings"},
      {"--user-settings", "--workdir=/tmp/w"},
      {"--user", "rename", "vera"},
      {"--user", "add", "vera"},                       // no role
      {"--user", "add", "vera", "--role", "root"},
      {"--user", "remove"},                            // no name
      {"--user", "list", "--role", "admin"},
      {"--role", "viewer"},
      // A site's certificate comes with its key, and only for other machines.
      {"--allow-remote", "--tls-cert", "site.pem"},
      {"--allow-remote", "--tls-key", "site.key"},
      {"--tls-cert", "site.pem", "--tls-key", "site.key"},
      {"--allow-remote", "--tls-cert=", "--tls-key", "site.key"},
      // Names of the remote page: host names, and only with it.
      {"--remote-name", "cabinet.site.example"},
      {"--allow-remote", "--remote-name="},
      {"--allow-remote", "--remote-name", "*.site.example"},
      {"--allow-remote", "--remote-name", "cabinet.site.example:443"},
      {"--allow-remote", "--remote-name", "cabinet..example"},
      {"--allow-remote", "--remote-name", "站点"},
      // A broker by its URL (the URL table is the mqtt layer's), a station by a name.
      {"--mqtt", "broker.site:1883"},
      {"--mqtt"},
      {"--mqtt-station="},
      // A site has no line of its own, nor alarms, nor accounts to manage.
      {"--site", "--stdio"},
      {"--serial", "/dev/pts/3", "--site"},
      {"--site", "--modbus-port", "1502"},
      {"--site", "--mqtt-station", "north"},
      {"--site", "--notify-minute-ms", "100"},
      {"--site", "--user", "list"},
      {"--site=1"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(words[0]);
    Options options;
    std::string error;
    EXPECT_FALSE(Parse(words, &options, &error));
    EXPECT_FALSE(error.empty());
  }
}

// The remote page's address, which the messages' link and the station's
// MQTT info give, only where it is known before the port is bound.
TEST(Options, RemotePageOnlyWithAFixedRemotePort) {
  const struct {
    std::vector<const char*> words;
    const char* page;
  } cases[] = {
      {{"--allow-remote", "--listen", "10.0.0.5:8443"}, "https://10.0.0.5:8443/"},
      {{"--allow-remote", "--listen", "0.0.0.0:8443", "--remote-name", "north.example", "--remote-name", "n2"},
       "https://north.example:8443/"},
      {{"--allow-remote", "--listen", "10.0.0.5:0"}, ""},
      {{"--listen", "127.0.0.1:8080"}, ""},
  };
  for (const auto& c : cases) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse(c.words, &options, &error)) << error;
    EXPECT_EQ(RemotePage(options), c.page) << c.words[2];
  }
}

}  // namespace
