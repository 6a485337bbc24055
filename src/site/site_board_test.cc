/*
 * Feeds topic and payload pairs to a SiteBoard and checks what its readers then get. State() and
 * Alarms() build payloads, Feed() plays them in order, and Summary() boils the JSON answer down to
 * one line, so that most expectations are short strings. One test compares the full JSON text
 * instead, since Summary() leaves out names, remotes, states and alarm contents. Each test, and
 * each row of the first test's table, starts from a board of its own, so versions and counts begin
 * at 0.
 */
#include "site/site_board.h"

#include <cjson/cJSON.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Messages = std::vector<std::pair<std::string, std::string>>;

// The time is fixed, so equal arguments give equal text and a second call can stand for a repeated
// message.
std::string State(bool smoke, bool hightemp, bool answered, double temperature = 21.5) {
  // std::to_string writes six decimals: 21.5 becomes "21.500000", and its first four characters
  // are "21.5".
  return std::string("{\"v\":1,\"time\":\"2026-12-18 10:00:00\",\"answered\":") + (answered ? "true" : "false") +
         ",\"temperature\":" + std::to_string(temperature).substr(0, 4) + ",\"smoke\":" + (smoke ? "true" : "false") +
         ",\"hightemp\":" + (hightemp ? "true" : "false") + "}";
}
// Answered, with neither smoke nor high temperature: the one mix of flags that gives the lamp
// "normal".
const std::string kNormal = State(false, false, true);

// A list of one alarm. The state text decides whether it counts as unacknowledged, and sounding is
// set apart from it, so tests can mix the two freely.
std::string Alarms(const std::string& kind, const std::string& state, bool sounding) {
  return "{\"v\":1,\"alarms\":[{\"id\":7,\"kind\":\"" + kind + "\",\"state\":\"" + state +
         "\",\"sounding\":" + (sounding ? "true" : "false") + "}]}";
}

// Drops what Heard() returns, so a mistyped message would pass unnoticed here; a test that cares
// checks ignored() or calls Heard() itself.
void Feed(SiteBoard& board, const Messages& messages) {
  for (const auto& [topic, payload] : messages) board.Heard(topic, payload);
}

// The board's answer in short: "full" or "part", then each station given as
// name:status[link/n=lamp ...] with its link alarms' count after '+'.
std::string Summary(const std::string& json) {
  // Text that does not parse comes back whole, so that a failed expectation shows it.
  cJSON* root = cJSON_Parse(json.c_str());
  if (!root) return "not JSON: " + json;
  std::string out = cJSON_IsTrue(cJSON_GetObjectItem(root, "full")) ? "full" : "part";
  const cJSON* station = nullptr;
  cJSON_ArrayForEach(station, cJSON_GetObjectItem(root, "stations")) {
    out += std::string(" ") + cJSON_GetObjectItem(station, "station")->valuestring + ":" +
           cJSON_GetObjectItem(station, "status")->valuestring + "[";
    const cJSON* cabinet = nullptr;
    // Starts anew for each station, so that spaces stand only between its cabinets.
    bool first = true;
    cJSON_ArrayForEach(cabinet, cJSON_GetObjectItem(station, "cabinets")) {
      out += std::string(first ? "" : " ") + cJSON_GetObjectItem(cabinet, "link")->valuestring + "/" +
             std::to_string(cJSON_GetObjectItem(cabinet, "cabinet")->valueint) + "=" +
             cJSON_GetObjectItem(cabinet, "lamp")->valuestring;
      first = false;
    }
    out += "]";
    const int link_alarms = cJSON_GetArraySize(cJSON_GetObjectItem(station, "alarms"));
    // Left out at zero, so "b:online[]" means no link alarms and "b:online[]+2" means two.
    if (link_alarms) out += "+" + std::to_string(link_alarms);
  }
  // The strings read above belong to the tree, so it is freed only once they are copied into out.
  cJSON_Delete(root);
  return out;
}

// Each row plays its messages on a fresh board and reads the whole of it. The order within a row
// matters: a state sent before "offline" still ends with the lamp offline, as the lamp is worked
// out when the board is read. Cabinets come by link and then number, so serial/3 stands before
// tcp/1.
TEST(SiteBoardTest, MessagesToBoard) {
  struct Case {
    const char* what;
    Messages messages;
    std::string board;  // Summary(Json(0))
  } cases[] = {
      {"empty", {}, "full"},
      {"a state before any status",
       {{"tarnplc/a/tcp/1/state", kNormal}},
       "full a:unknown[tcp/1=normal]"},
      {"lamps by the state: smoke first, then over-temperature, then no reply",
       {{"tarnplc/a/status", "online"},
        {"tarnplc/a/tcp/1/state", State(true, true, true)},
        {"tarnplc/a/tcp/2/state", State(false, true, true)},
        {"tarnplc/a/tcp/3/state", State(false, false, false)},
        {"tarnplc/a/serial/3/state", kNormal}},
       "full a:online[serial/3=normal tcp/1=smoke tcp/2=hightemp tcp/3=no_reply]"},
      {"alarms without a state: unknown",
       {{"tarnplc/a/status", "online"}, {"tarnplc/a/tcp/5/alarms", Alarms("not_answering", "active_unacked", true)}},
       "full a:online[tcp/5=unknown]"},
      {"an offline station's every lamp offline",
       {{"tarnplc/a/tcp/1/state", State(true, false, true)},
        {"tarnplc/a/tcp/2/state", kNormal},
        {"tarnplc/a/status", "offline"}},
       "full a:offline[tcp/1=offline tcp/2=offline]"},
      {"online again",
       {{"tarnplc/a/status", "offline"}, {"tarnplc/a/tcp/1/state", kNormal}, {"tarnplc/a/status", "online"}},
       "full a:online[tcp/1=normal]"},
      {"stations by name, each link's alarms with the station",
       {{"tarnplc/b/status", "online"},
        {"tarnplc/a/status", "online"},
        {"tarnplc/b/tcp/alarms", Alarms("link_lost", "active_unacked", true)},
        {"tarnplc/b/serial/alarms", Alarms("link_lost", "cleared_unacked", false)}},
       "full a:online[] b:online[]+2"},
      {"a cleared state with the cabinet's alarms left: unknown",
       {{"tarnplc/a/tcp/1/state", kNormal},
        {"tarnplc/a/tcp/1/alarms", Alarms("smoke", "cleared_unacked", false)},
        {"tarnplc/a/tcp/1/state", ""}},
       "full a:unknown[tcp/1=unknown]"},
      {"a cabinet cleared of all it held is gone",
       {{"tarnplc/a/status", "online"},
        {"tarnplc/a/tcp/1/state", kNormal},
        {"tarnplc/a/tcp/2/state", kNormal},
        {"tarnplc/a/tcp/1/state", ""}},
       "full a:online[tcp/2=normal]"},
      {"a station cleared of all it held is gone",
       {{"tarnplc/a/status", "online"},
        {"tarnplc/a/info", "{\"v\":1,\"station\":\"a\",\"version\":\"1.0.0\",\"remote\":null}"},
        {"tarnplc/a/tcp/alarms", Alarms("link_lost", "active_unacked", true)},
        {"tarnplc/a/tcp/1/state", kNormal},
        {"tarnplc/b/status", "offline"},
        {"tarnplc/a/tcp/1/state", ""},
        {"tarnplc/a/tcp/alarms", ""},
        {"tarnplc/a/info", ""},
        {"tarnplc/a/status", ""}},
       "full b:offline[]"},
      {"a cleared topic of a station never heard of",
       {{"tarnplc/z/status", ""}, {"tarnplc/z/tcp/1/state", ""}},
       "full"},
  };
  for (const Case& c : cases) {
    SiteBoard board;
    Feed(board, c.messages);
    // Version 0 asks for everything, which is why each expected text begins with "full", even for
    // an empty board.
    EXPECT_EQ(Summary(board.Json(0)), c.board) << c.what;
    // Clearing a topic that holds nothing is still a good message, so the row with the unknown
    // station expects 0 as well.
    EXPECT_EQ(board.ignored(), 0u) << c.what;
  }
}

// The messages fail at different steps: some at the topic's levels, some at the station, link or
// cabinet, others at the payload. Many of the topics would pass the broker filters, so the board
// has to refuse them by itself.
TEST(SiteBoardTest, IgnoresWhatIsNotAsTheReadmeSays) {
  // A well-formed object of version 1 whose padding alone fills the limit, so its size is the only
  // ground for refusing it.
  const std::string big = "{\"v\":1,\"pad\":\"" + std::string(SiteBoard::kMaxPayload, 'x') + "\"}";
  const Messages bad = {
      {"other/a/status", "online"},
      {"tarnplc/a b/status", "online"},
      {"tarnplc//status", "online"},
      {"tarnplc/a/status/x", "online"},
      {"tarnplc/a/command", "{\"v\":1}"},
      {"tarnplc/a/modbus/1/state", kNormal},
      {"tarnplc/a/command/alarms", Alarms("smoke", "active_unacked", true)},
      {"tarnplc/a/tcp/0/state", kNormal},
      {"tarnplc/a/tcp/248/state", kNormal},
      {"tarnplc/a/tcp/01/state", kNormal},
      {"tarnplc/a/tcp/1/history", kNormal},
      {"tarnplc/a/tcp/1/state/x", kNormal},
      {"tarnplc/a/status", "maybe"},
      {"tarnplc/a/status", "Online"},
      {"tarnplc/a/tcp/1/state", "not json"},
      {"tarnplc/a/tcp/1/state", "{\"v\":1"},
      {"tarnplc/a/tcp/1/state", "[1,2]"},
      {"tarnplc/a/tcp/1/state", "{\"v\":2,\"smoke\":true}"},
      {"tarnplc/a/tcp/1/state", "{\"smoke\":true}"},
      {"tarnplc/a/tcp/1/state", big},
      {"tarnplc/a/info", "\"a\""},
      {"tarnplc/a/tcp/1/alarms", "{\"v\":1,\"alarms\":{}}"},
      {"tarnplc/a/tcp/1/alarms", "{\"v\":1,\"alarms\":[1]}"},
      {"tarnplc/a/tcp/alarms", "{\"v\":1}"},
  };
  SiteBoard board;
  for (const auto& [topic, payload] : bad) EXPECT_FALSE(board.Heard(topic, payload)) << topic << " " << payload;
  // Each message counts exactly once, whichever check refused it.
  EXPECT_EQ(board.ignored(), bad.size());
  // Still 0, because a refused message never gets as far as the code that stamps changes.
  EXPECT_EQ(board.version(), 0u);
  EXPECT_EQ(Summary(board.Json(0)), "full");
  // A good message after them is taken as ever.
  EXPECT_TRUE(board.Heard("tarnplc/a/tcp/1/state", kNormal));
  // No status was ever taken, not even from the bad status messages, so the station shows as
  // unknown while its cabinet has a lamp.
  EXPECT_EQ(Summary(board.Json(0)), "full a:unknown[tcp/1=normal]");
}

TEST(SiteBoardTest, NoStationBeyondTheLimit) {
  SiteBoard board;
  // Fills the board to the brim with s0 to s999; ASSERT stops at the first refusal, as the rest
  // would mean nothing on a board not yet full.
  for (size_t n = 0; n < SiteBoard::kMaxStations; ++n) {
    ASSERT_TRUE(board.Heard("tarnplc/s" + std::to_string(n) + "/status", "online"));
  }
  EXPECT_FALSE(board.Heard("tarnplc/more/status", "online"));
  // The limit is tested before an entry is made, so the refused station leaves no trace.
  EXPECT_FALSE(board.Has("more"));
  EXPECT_EQ(board.ignored(), 1u);
  // The stations on the board go on as ever.
  EXPECT_TRUE(board.Heard("tarnplc/s7/tcp/1/state", kNormal));
}

// Follows one board through a run of versions, each step asking from the version noted before it.
// The steps build on one another, so a message added or moved shifts what later ones expect.
TEST(SiteBoardTest, OnlyWhatChangedSinceAVersion) {
  SiteBoard board;
  Feed(board, {{"tarnplc/a/status", "online"},
               {"tarnplc/a/tcp/1/state", kNormal},
               {"tarnplc/a/tcp/2/state", kNormal},
               {"tarnplc/b/status", "online"},
               {"tarnplc/b/serial/1/state", kNormal}});
  // Five messages, each a change of its own, bring the version to 5; tcp/1 was stamped 2 and tcp/2
  // was stamped 3.
  const uint64_t v1 = board.version();
  // Asking from the current version gives no stations, since only stamps above it count.
  EXPECT_EQ(Summary(board.Json(v1)), "part");

  // One cabinet changes: its station alone, with that cabinet alone.
  board.Heard("tarnplc/a/tcp/2/state", State(true, false, true));
  // The change stamps station a and tcp/2 with 6, above v1; tcp/1 stays at 2 and is left out.
  EXPECT_EQ(Summary(board.Json(v1)), "part a:online[tcp/2=smoke]");
  const uint64_t v2 = board.version();
  EXPECT_GT(v2, v1);

  // What repeats the board (a broker's retained messages after a reconnect) changes nothing.
  Feed(board, {{"tarnplc/a/status", "online"}, {"tarnplc/a/tcp/2/state", State(true, false, true)}});
  // The state is built afresh from the same arguments, so it is the content that is compared.
  EXPECT_EQ(board.version(), v2);

  // The station's own fields come without its cabinets; its status with every lamp.
  board.Heard("tarnplc/b/tcp/alarms", Alarms("link_lost", "active_unacked", true));
  // The brackets are empty although b has a cabinet: serial/1 was stamped 5, below v2, which is 6.
  EXPECT_EQ(Summary(board.Json(v2)), "part b:online[]+1");
  const uint64_t v3 = board.version();
  board.Heard("tarnplc/a/status", "offline");
  // Both cabinets come although no state arrived, because their lamps follow the station's status.
  EXPECT_EQ(Summary(board.Json(v3)), "part a:offline[tcp/1=offline tcp/2=offline]");

  // A page of another run, or older than a removal, gets everything.
  EXPECT_EQ(Summary(board.Json(board.version() + 5)).substr(0, 4), "full");
  const uint64_t v4 = board.version();
  // serial/1 held only a state, so clearing it removes the cabinet; b stays for its status and
  // link alarm.
  board.Heard("tarnplc/b/serial/1/state", "");
  // The removal is version 9 and v4 is 8, so this page must start again, or it would go on showing
  // serial/1.
  EXPECT_EQ(Summary(board.Json(v4)), "full a:offline[tcp/1=offline tcp/2=offline] b:online[]+1");
  // A page already at the removal's version has seen it and goes back to partial answers.
  EXPECT_EQ(Summary(board.Json(board.version())), "part");
}

// Compares the exact text, so the order of keys and stations counts too. The inputs are picked to
// be altered on the way: a link alarm naming link "x" comes out with "tcp" from its topic, the
// spaces in the state vanish, and a remote that is no https address turns into null.
TEST(SiteBoardTest, TheBoardsJson) {
  SiteBoard board;
  Feed(board, {{"tarnplc/a/status", "online"},
               {"tarnplc/a/info",
                "{\"v\":1,\"station\":\"站 A\",\"version\":\"1.2.3\",\"remote\":\"https://10.0.0.5:8443/\"}"},
               {"tarnplc/a/tcp/alarms", "{\"v\":1,\"alarms\":[{\"id\":3,\"kind\":\"link_lost\",\"link\":\"x\"}]}"},
               {"tarnplc/a/tcp/4/state", "{ \"v\": 1, \"smoke\": false, \"answered\": true, \"temperature\": 20 }"},
               {"tarnplc/a/tcp/4/alarms", "{\"v\":1,\"alarms\":[{\"id\":9,\"kind\":\"smoke\"}]}"},
               {"tarnplc/b/info", "{\"v\":1,\"station\":\"b\",\"version\":null,\"remote\":\"javascript:alert(1)\"}"}});
  // Six messages, each a change, give version 6. The state has no "hightemp", which reads as
  // false, so the lamp is normal.
  EXPECT_EQ(board.Json(0),
            "{\"version\":6,\"full\":true,\"ignored\":0,\"stations\":["
            "{\"station\":\"a\",\"name\":\"站 A\",\"status\":\"online\",\"remote\":\"https://10.0.0.5:8443/\","
            "\"version\":\"1.2.3\",\"alarms\":[{\"id\":3,\"kind\":\"link_lost\",\"link\":\"tcp\"}],"
            "\"cabinets\":[{\"link\":\"tcp\",\"cabinet\":4,\"lamp\":\"normal\",\"state\":{\"v\":1,\"smoke\":false,"
            "\"answered\":true,\"temperature\":20},\"alarms\":[{\"id\":9,\"kind\":\"smoke\"}]}]},"
            "{\"station\":\"b\",\"name\":\"b\",\"status\":\"unknown\",\"remote\":null,\"version\":null,"
            "\"alarms\":[],\"cabinets\":[]}]}");
}

// The stations differ in one thing each: a is sounding and unacknowledged, b only unacknowledged,
// c has its alarm on the link, d is acknowledged and silent, and e has no alarms at all.
TEST(SiteBoardTest, WhomSilenceAndAcknowledgementGoTo) {
  SiteBoard board;
  Feed(board, {{"tarnplc/a/tcp/1/alarms", Alarms("smoke", "active_unacked", true)},
               {"tarnplc/b/tcp/1/alarms", Alarms("smoke", "active_unacked", false)},
               {"tarnplc/c/tcp/alarms", Alarms("link_lost", "cleared_unacked", true)},
               {"tarnplc/d/tcp/1/alarms", Alarms("hightemp", "active_acked", false)},
               {"tarnplc/e/tcp/1/state", kNormal}});
  // c is found through its link's alarms, so both places are searched.
  EXPECT_EQ(board.Sounding(), (std::vector<std::string>{"a", "c"}));
  // c counts although its alarm has cleared, because "cleared_unacked" still waits for an
  // acknowledgement.
  EXPECT_EQ(board.Unacknowledged(), (std::vector<std::string>{"a", "b", "c"}));
  // Acknowledged and silent at last: no longer anyone's.
  Feed(board, {{"tarnplc/a/tcp/1/alarms", Alarms("smoke", "active_acked", false)}, {"tarnplc/c/tcp/alarms", ""}});
  // The new list replaces a's old one, flags included, and the empty payload removes c's.
  EXPECT_EQ(board.Sounding(), std::vector<std::string>{});
  EXPECT_EQ(board.Unacknowledged(), std::vector<std::string>{"b"});
  // A station is known by anything it holds, so a state without alarms is enough.
  EXPECT_TRUE(board.Has("e"));
  EXPECT_FALSE(board.Has("f"));
}

}  // namespace
