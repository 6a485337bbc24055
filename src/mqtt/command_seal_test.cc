/*
 * Checks SealCommand and OpenCommand against each other: a payload sealed here must open to the
 * same command, and one that is altered, misaddressed, stale or repeated must be refused for the
 * expected reason. Times are offsets from the fixed kNow, so no result depends on the real clock.
 * Refusals are told apart by a piece of the text in `why`, so rewording those messages in the
 * implementation breaks these tests. ReplayGuard carries state from call to call, and each test
 * chooses between a new guard and a shared one accordingly.
 */
#include "mqtt/command_seal.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";
const int64_t kNow = 1800000000;

SiteCommand Ack(int64_t id) {
  SiteCommand c;
  c.action = SiteCommand::Action::kAck;
  c.id = id;
  c.account = "张工";
  c.time_s = kNow;
  return c;
}

// An empty payload means SealCommand failed; that marks the test as failed here, with the reason,
// before the payload is used.
std::string Seal(const SiteCommand& c, const std::string& station = "north", const std::string& key = kKey) {
  std::string error;
  const std::string payload = SealCommand(station, c, key, &error);
  EXPECT_FALSE(payload.empty()) << error;
  return payload;
}

// The payload with one member replaced (the seal left as it was).
std::string Altered(const std::string& payload, const char* member, cJSON* value) {
  cJSON* root = cJSON_Parse(payload.c_str());
  // The tree takes ownership of `value` and frees the member it replaces, so deleting the root
  // releases both.
  cJSON_ReplaceItemInObject(root, member, value);
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed;
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

TEST(CommandSeal, EachKindOpensAsSealed) {
  SiteCommand silence;
  silence.account = "duty";
  silence.time_s = kNow;
  SiteCommand all = Ack(0);
  all.all = true;
  for (const SiteCommand& c : {silence, Ack(7), all}) {
    ReplayGuard guard;
    std::string why;
    // Five seconds of age lies within the 60 second window. The nonce is not compared below:
    // SealCommand fills it in its own copy, so `c` keeps an empty one.
    std::optional<SiteCommand> opened = OpenCommand(Seal(c), "north", kKey, kNow + 5, &guard, &why);
    ASSERT_TRUE(opened) << why;
    EXPECT_EQ(opened->action, c.action);
    EXPECT_EQ(opened->id, c.id);
    EXPECT_EQ(opened->all, c.all);
    EXPECT_EQ(opened->account, c.account);
    EXPECT_EQ(opened->time_s, c.time_s);
  }
}

TEST(CommandSeal, ForgedStaleReplayedAndMisaddressedAreRefused) {
  const std::string good = Seal(Ack(7));
  struct Case {
    const char* what;
    std::string payload;
    std::string station;
    std::string key;
    int64_t now_s;
    const char* why;
  };
  // The expected reasons also pin the order of checks: a fractional id breaks the seal too, yet
  // must be reported as a field error. The account with a line break is properly sealed, so only
  // the field check can refuse it.
  const Case cases[] = {
      {"another key", good, "north", std::string(32, 'x'), kNow, "wrong seal"},
      {"no key at the station", good, "north", "", kNow, "no command_key"},
      {"sent to another station", good, "south", kKey, kNow, "wrong seal"},
      {"another alarm", Altered(good, "id", cJSON_CreateNumber(8)), "north", kKey, kNow, "wrong seal"},
      {"another account", Altered(good, "account", cJSON_CreateString("guest")), "north", kKey, kNow, "wrong seal"},
      {"a later time", Altered(good, "time", cJSON_CreateNumber(kNow + 1)), "north", kKey, kNow, "wrong seal"},
      {"ack made silence", Altered(good, "action", cJSON_CreateString("silence")), "north", kKey, kNow, "field"},
      {"too old", good, "north", kKey, kNow + kCommandWindowS + 1, "from the station's clock"},
      {"from the future", good, "north", kKey, kNow - kCommandWindowS - 1, "from the station's clock"},
      {"a control character in the account", Seal([] { SiteCommand c = Ack(7); c.account = "a\nb"; return c; }()),
       "north", kKey, kNow, "field"},
      {"no JSON", "{\"v\":1", "north", kKey, kNow, "version 1"},
      {"another action", Altered(good, "action", cJSON_CreateString("switch")), "north", kKey, kNow, "field"},
      {"a fractional id", Altered(good, "id", cJSON_CreateNumber(7.5)), "north", kKey, kNow, "field"},
  };
  for (const Case& c : cases) {
    // Most cases share the nonce of `good`, so each gets its own guard and none can be refused as
    // a replay.
    ReplayGuard guard;
    std::string why;
    EXPECT_FALSE(OpenCommand(c.payload, c.station, c.key, c.now_s, &guard, &why)) << c.what;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
  }

  // One guard serves the next three calls, whose order matters: the first records the nonce that
  // the second must find.
  ReplayGuard guard;
  std::string why;
  EXPECT_TRUE(OpenCommand(good, "north", kKey, kNow, &guard, &why)) << why;
  EXPECT_FALSE(OpenCommand(good, "north", kKey, kNow + 30, &guard, &why)) << "replayed within the window";
  EXPECT_NE(why.find("replayed"), std::string::npos) << why;
  // Same command and time, but sealing draws a new nonce, so it passes.
  EXPECT_TRUE(OpenCommand(Seal(Ack(7)), "north", kKey, kNow + 30, &guard, &why)) << "sent again, freshly sealed";

  // After a restart the nonces seen are gone: what was sealed before it is refused.
  ReplayGuard restarted(kNow + 10);
  // Twenty seconds old and with a nonce this guard has not seen, the command fails only because
  // kNow lies before kNow + 10.
  EXPECT_FALSE(OpenCommand(good, "north", kKey, kNow + 20, &restarted, &why)) << "replayed after a restart";
  EXPECT_NE(why.find("before the station started"), std::string::npos) << why;
}

}  // namespace
