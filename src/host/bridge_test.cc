/*
 * Checks the bridge in two ways: with a small table of stub handlers, where parsing, dispatch,
 * printing, roles, hooks and turns can be seen without any device, and with the program's own
 * table, where the rows themselves are checked. Most tests send a text through Run and compare the
 * whole CallResult, then what the hook recorded. The last test joins the real table, the gate, the
 * hook and a settings file in a temporary folder, and its calls depend on their order, since one
 * of them changes the cabinet count.
 */
#include "host/bridge.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/testing.h"
#include "command/encoding.h"
#include "history/events.h"
#include "host/commands.h"
#include "host/declared_cabinets.h"
#include "settings/settings.h"

namespace {

// The expected Chinese texts are converted from UTF-8 here, while the bridge spells out their GBK
// bytes, so a slip in either spelling shows up as a mismatch.
const std::string kParseError = "JS json error!";
const std::string kNoCmd = Utf8ToGbk("JS json没有cmd!");
const std::string kCmdNotText = Utf8ToGbk("JS json cmd不是string!");

Reply Ping(const cJSON*, Call&, Services&) { return Reply::Text("pong"); }
Reply First(const cJSON*, Call&, Services&) { return Reply::Text("first"); }
Reply Second(const cJSON*, Call&, Services&) { return Reply::Text("second"); }
Reply Silent(const cJSON*, Call&, Services&) { return Reply::None(); }
// A null tree is what cJSON_CreateObject gives when memory runs out; the bridge must turn it into
// no reply text.
Reply OutOfMemory(const cJSON*, Call&, Services&) { return Reply::Object(nullptr); }

Reply Notify(const cJSON*, Call& call, Services&) {
  call.notices.push_back("fread error");
  call.notices.push_back("fwrite error");
  return Reply::Text("done");
}

// A reply that holds every kind of value the printing rules name.
Reply Printed(const cJSON*, Call&, Services&) {
  // The tree is handed over through Reply::Object at the end, so nothing here deletes it.
  cJSON* reply = cJSON_CreateObject();
  cJSON_AddStringToObject(reply, "op", "printed");
  cJSON_AddStringToObject(reply, "lf", "a\nb");
  cJSON_AddStringToObject(reply, "esc", "\"\\/\b\f\r\t\x01\x1f");
  cJSON_AddStringToObject(reply, "gbk", "RK-PLC-\xCD\xF8\xBF\xDA");  // RK-PLC-网口
  cJSON_AddStringToObject(reply, "sp", " a b ");
  cJSON_AddNumberToObject(reply, "zero", 0);
  // Larger than a signed 32-bit int can hold, so it prints right only from the double cJSON keeps
  // beside its int; it must show neither exponent nor fraction.
  cJSON_AddNumberToObject(reply, "max", 4294967295.0);
  cJSON_AddNumberToObject(reply, "min", -2147483648.0);
  cJSON_AddNumberToObject(reply, "neg", -7);
  cJSON* nested = cJSON_AddObjectToObject(reply, "nested");
  cJSON_AddNumberToObject(nested, "x", 65535);
  cJSON* list = cJSON_AddArrayToObject(reply, "list");
  cJSON_AddItemToArray(list, cJSON_CreateString("COM1"));
  cJSON_AddItemToArray(list, cJSON_CreateString("COM2"));
  cJSON_AddStringToObject(reply, "res", "success");
  return Reply::Object(reply);
}

// "dup" stands twice with different handlers to show which row is taken. "switch" and "link" share
// Ping with "ping", so only the role can make their results differ.
const Command kTestTable[] = {
    {"ping", Ping, Role::kViewer},          {"dup", First, Role::kViewer},
    {"dup", Second, Role::kViewer},         {"silent", Silent, Role::kViewer},
    {"oom", OutOfMemory, Role::kViewer},    {"notify", Notify, Role::kViewer},
    {"printed", Printed, Role::kViewer},    {"switch", Ping, Role::kOperator},
    {"link", Ping, Role::kAdmin},
};

class BridgeTest : public ::testing::Test {
 protected:
  // Declared before the bridge, which keeps a reference to it. With polls left null, every stub
  // command takes a turn.
  Services services;
  Bridge bridge{services, kTestTable, sizeof kTestTable / sizeof kTestTable[0]};
};

// Nest(2, "1") gives [[1]].
std::string Nest(size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

struct Case {
  const char* name;
  std::string text;
  // nullopt expects no reply text at all, which is not the same as an empty string.
  std::optional<std::string> reply;
};

TEST_F(BridgeTest, AnswersEveryTextByTheRules) {
  // 1 << 20 is 1,048,576 characters, used below as a member, as an unterminated string and as a
  // command name.
  const std::string mib(1 << 20, 'x');
  // The explicit lengths keep the zero bytes inside the std::string. {"cmd":"ping"} is 14 bytes,
  // so 15 adds one zero byte and 22 adds a zero byte and "garbage". Run stops at the zero: in
  // front it leaves an empty text, behind the object a complete one, inside the value a string cut
  // off. The nesting cases lie on both sides of cJSON's default limit of 1000 levels: 900 arrays
  // inside one object make 901, while 5000 are rejected instead of recursing on.
  const Case cases[] = {
      {"plain", R"({"cmd":"ping"})", "pong"},
      {"name in capitals", R"({"CMD":"ping"})", "pong"},
      {"name in mixed case", R"({"cMd":"ping"})", "pong"},
      {"value in other case", R"({"cmd":"Ping"})", std::nullopt},
      {"value in capitals", R"({"cmd":"PING"})", std::nullopt},
      {"first cmd wins", R"({"cmd":"ping","cmd":"silent"})", "pong"},
      {"first cmd wins over case", R"({"Cmd":"silent","cmd":"ping"})", std::nullopt},
      {"first row of a name wins", R"({"cmd":"dup"})", "first"},
      {"unknown command", R"({"cmd":"nothing"})", std::nullopt},
      {"empty command", R"({"cmd":""})", std::nullopt},
      {"gbk command", "{\"cmd\":\"\xCD\xF8\xBF\xDA\"}", std::nullopt},
      {"prefix of a name", R"({"cmd":"pin"})", std::nullopt},
      {"longer than a name", R"({"cmd":"pingg"})", std::nullopt},
      {"cmd is a number", R"({"cmd":5})", kCmdNotText},
      {"cmd is null", R"({"cmd":null})", kCmdNotText},
      {"cmd is true", R"({"cmd":true})", kCmdNotText},
      {"cmd is an array", R"({"cmd":["ping"]})", kCmdNotText},
      {"cmd is an object", R"({"cmd":{"cmd":"ping"}})", kCmdNotText},
      {"cmd is a huge number", R"({"cmd":1e999})", kCmdNotText},
      {"no cmd", R"({"command":"ping"})", kNoCmd},
      {"empty object", "{}", kNoCmd},
      {"array holding cmd", R"(["cmd"])", kNoCmd},
      {"array holding object", R"([{"cmd":"ping"}])", kNoCmd},
      {"string root", R"("cmd")", kNoCmd},
      {"number root", "5", kNoCmd},
      {"null root", "null", kNoCmd},
      {"empty text", "", kParseError},
      {"only blanks", " \t\r\n", kParseError},
      {"cut off in object", R"({"cmd":"ping")", kParseError},
      {"cut off in string", R"({"cmd":"pi)", kParseError},
      {"single quotes", "{'cmd':'ping'}", kParseError},
      {"NaN member", R"({"cmd":"ping","n":NaN})", kParseError},
      {"Infinity member", R"({"cmd":"ping","n":Infinity})", kParseError},
      {"binary bytes", std::string("\xFF\xFE\x80\x01\x02", 5), kParseError},
      {"zero byte first", std::string("\0{\"cmd\":\"ping\"}", 15), kParseError},
      {"zero byte ends the text", std::string("{\"cmd\":\"ping\"}\0garbage", 22), "pong"},
      {"zero byte inside", std::string("{\"cmd\":\"ping\0\"}", 15), kParseError},
      {"stray text after", R"({"cmd":"ping"} trailing {[ garbage)", "pong"},
      {"leading control bytes", "\x01\x02\x1f {\"cmd\":\"ping\"}", "pong"},
      {"huge numbers", R"({"cmd":"ping","a":1e999,"b":-1e999,"c":123456789012345678901234567890})",
       "pong"},
      {"deep nesting within limit", R"({"cmd":"ping","x":)" + Nest(900, "1") + "}", "pong"},
      {"deep nesting beyond limit", R"({"cmd":"ping","x":)" + Nest(5000, "1") + "}", kParseError},
      {"only brackets", std::string(1 << 20, '['), kParseError},
      {"1 MiB member", R"({"cmd":"ping","pad":")" + mib + "\"}", "pong"},
      {"1 MiB unterminated", R"({"cmd":"ping","pad":")" + mib, kParseError},
      {"1 MiB command name", R"({"cmd":")" + mib + "\"}", std::nullopt},
      {"handler without reply", R"({"cmd":"silent"})", std::nullopt},
      {"reply object not created", R"({"cmd":"oom"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallResult result = bridge.Run(c.text);
    EXPECT_EQ(result.reply, c.reply);
    EXPECT_TRUE(result.notices.empty());
  }
}

TEST_F(BridgeTest, MissingArgumentIsAParseError) {
  // nullptr picks the pointer overload, because the one taking a string would need a user-defined
  // conversion.
  CallResult result = bridge.Run(nullptr);
  EXPECT_EQ(result.reply, kParseError);
}

TEST_F(BridgeTest, NoReplyDiffersFromEmptyReply) {
  // Both commands run their handler; only the kind of Reply it returns decides whether there is a
  // text.
  EXPECT_FALSE(bridge.Run(R"({"cmd":"silent"})").reply.has_value());
  EXPECT_TRUE(bridge.Run(R"({"cmd":"ping"})").reply.has_value());
}

TEST_F(BridgeTest, HandsOnNoticesInOrder) {
  // The handler pushes two notices into its Call, and Run moves that list into the result in the
  // same order. Each Run makes a new Call, so the ping that follows starts with an empty list.
  CallResult result = bridge.Run(R"({"cmd":"notify"})");
  EXPECT_EQ(result.reply, "done");
  EXPECT_EQ(result.notices, (std::vector<std::string>{"fread error", "fwrite error"}));
  // Notices belong to one call.
  EXPECT_TRUE(bridge.Run(R"({"cmd":"ping"})").notices.empty());
}

TEST_F(BridgeTest, PrintsWithoutWhitespaceInAddedOrder) {
  CallResult result = bridge.Run(R"({"cmd":"printed"})");
  ASSERT_TRUE(result.reply.has_value());
  EXPECT_EQ(*result.reply,
            "{\"op\":\"printed\",\"lf\":\"a\\nb\","
            "\"esc\":\"\\\"\\\\/\\b\\f\\r\\t\\u0001\\u001f\","
            "\"gbk\":\"RK-PLC-\xCD\xF8\xBF\xDA\",\"sp\":\" a b \","
            "\"zero\":0,\"max\":4294967295,\"min\":-2147483648,\"neg\":-7,"
            "\"nested\":{\"x\":65535},\"list\":[\"COM1\",\"COM2\"],\"res\":\"success\"}");
}

TEST_F(BridgeTest, HandsEveryCommandThatRanToTheHook) {
  // Holds copies, because the request tree is freed when Run returns and the reply belongs to the
  // result.
  struct Seen {
    std::string name;
    std::string member;
    std::optional<std::string> reply;
  };
  std::vector<Seen> seen;
  bridge.SetCallHook([&seen](const char* name, const cJSON* request, const std::optional<std::string>& reply,
                             const Caller&) {
    // "x" is missing from the second call; the lookup then gives null, cJSON_IsString is false for
    // null, and member stays empty.
    const cJSON* x = cJSON_GetObjectItem(request, "x");
    seen.push_back({name, cJSON_IsString(x) ? x->valuestring : "", reply});
  });
  bridge.Run(R"({"cmd":"ping","x":"a"})");
  bridge.Run(R"({"cmd":"silent"})");
  // Texts that name no command that ran are not handed on.
  bridge.Run("{");
  bridge.Run(R"({"x":"b"})");
  bridge.Run(R"({"cmd":"nope"})");
  // Five calls, two entries: the broken text, the missing "cmd" and the unknown name return before
  // the hook. ASSERT stops the test here, as the lines below index both entries.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "ping");
  EXPECT_EQ(seen[0].member, "a");
  EXPECT_EQ(seen[0].reply, "pong");
  EXPECT_EQ(seen[1].name, "silent");
  // A command without a reply still ran, so the hook hears of it, with nullopt as its reply.
  EXPECT_FALSE(seen[1].reply);
}

// Commands run one at a time in order of arrival, and while one runs or waits
// CallWaiting() says so (the scan gives way); a poll answered from the scan
// waits for no turn.
TEST(BridgeTurnsTest, CommandsTakeTurnsAndPollsFromTheScanDoNot) {
  // Static, because the member function of a local struct cannot use the test's automatic
  // variables.
  static std::atomic<bool> release{false};
  static std::atomic<int> running{0};
  struct Held {
    static Reply Run(const cJSON*, Call&, Services&) {
      // Counts the handlers inside at the same moment; it would reach 2 if the second command got
      // in before the first left.
      ++running;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --running;
      return Reply::Text("held");
    }
  };
  struct FromScan final : PollAnswers {
    Reply Answer(const cJSON*) override { return Reply::Text("from the scan"); }
  } scan;
  // The two flags on "poll" are reads_cabinet and from_scan. Its handler is Ping, so the scan
  // object below is never asked.
  const Command table[] = {{"held", Held::Run, Role::kViewer}, {"poll", Ping, Role::kViewer, true, true}};
  Services services;
  // from_scan frees a command from its turn only while polls is set; without this line "poll"
  // would queue behind "held".
  services.polls = &scan;
  Bridge bridge(services, table, 2);
  EXPECT_FALSE(bridge.CallWaiting());
  std::thread first([&] { bridge.Run(R"({"cmd":"held"})"); });
  std::thread second([&] { bridge.Run(R"({"cmd":"held"})"); });
  while (running == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The first command is inside its handler and holds the turn, so the count is at least 1 whether
  // or not the second has arrived yet.
  EXPECT_TRUE(bridge.CallWaiting());
  // Gives the second thread time to reach the lock; it must be waiting there, not running.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(running, 1) << "one command at a time";
  // A poll that took a turn would block here for good, since release is set only on the next line.
  EXPECT_EQ(bridge.Run(R"({"cmd":"poll"})").reply, "pong") << "the table's handler answers; it waits for no turn";
  // Stays true, so the second command passes straight through once it gets the turn.
  release = true;
  first.join();
  second.join();
  // Both threads have been joined, so each increment of the count has met its decrement.
  EXPECT_FALSE(bridge.CallWaiting());
}

// A caller runs what its role covers; anything else is neither started nor
// run nor handed to the hooks, and the result names the role it needs. The
// hook sees who ran each command.
TEST_F(BridgeTest, RunsOnlyWhatTheCallersRoleCovers) {
  std::vector<std::string> log;
  // The account and the address are written into the line, so the comparison below also proves
  // that Run hands the caller on unchanged.
  bridge.SetCallHook([&log](const char* name, const cJSON*, const std::optional<std::string>&, const Caller& caller) {
    log.push_back(std::string("done ") + name + " " + caller.account + "@" + caller.address);
  });
  const Caller viewer{Role::kViewer, "vera", "192.0.2.7"};
  const Caller operator_{Role::kOperator, "otto", "192.0.2.8"};
  // A null caller stands for a call that names none, and refused is the role the result must
  // report; nullopt means the command runs.
  struct Case {
    const Caller* caller;
    const char* cmd;
    std::optional<Role> refused;
  } cases[] = {
      {&viewer, "ping", std::nullopt},      {&viewer, "switch", Role::kOperator},
      {&viewer, "link", Role::kAdmin},      {&operator_, "switch", std::nullopt},
      {&operator_, "link", Role::kAdmin},   {nullptr, "link", std::nullopt},  // the station
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " as " + (c.caller ? c.caller->account : "station"));
    // Emptied for each case, so that a refused command must leave the log empty.
    log.clear();
    // The second form leaves the argument out instead of passing a station caller, so the default
    // Caller itself is under test.
    CallResult result = c.caller ? bridge.Run(std::string("{\"cmd\":\"") + c.cmd + "\"}", *c.caller)
                                 : bridge.Run(std::string("{\"cmd\":\"") + c.cmd + "\"}");
    EXPECT_EQ(result.refused, c.refused);
    if (c.refused) {
      EXPECT_FALSE(result.reply);
      EXPECT_TRUE(log.empty());
    } else {
      EXPECT_EQ(result.reply, "pong");
      // The station has an empty account, so its entry starts at the "@", followed by the UTF-8
      // bytes of Caller::kHere.
      const std::string who = c.caller ? c.caller->account + "@" + c.caller->address : "@\xE6\x9C\xAC\xE6\x9C\xBA";
      EXPECT_EQ(log, (std::vector<std::string>{std::string("done ") + c.cmd + " " + who}));
    }
  }
}

// Every command names the least role that may run it: an account's role,
// never none (a row written without it) and never the station alone.
TEST(CommandTable, EveryCommandNamesTheRoleItNeeds) {
  for (size_t i = 0; i < kCommandCount; ++i) {
    const Role role = kCommands[i].role;
    EXPECT_TRUE(role == Role::kViewer || role == Role::kOperator || role == Role::kAdmin) << kCommands[i].name;
  }
}

// Rows arrive with their modules; whatever is in the table keeps the order in
// which the page's commands are dispatched, with no name twice.
TEST(CommandTable, FollowsTheDispatchOrder) {
  const std::vector<std::string> order = {
      "read_menu",   "write_menu",   "beep",         "com_open",      "com_close",
      "tcp_connect", "tcp_disconnect", "get_data",   "com_find",      "estop",
      "autostart",   "autostop",     "setmode_auto", "setmode_manual", "set_tmren",
      "set_tmrdis",  "tmr_wday_up",  "tmr_wday_down", "coil_write",   "rtc_set",
      "temp_write",  "temp_read",    "tmr_write",    "tmr_read"};
  // Stops the test before the three fixed rows are read from a shorter table.
  ASSERT_GE(kCommandCount, 3u);
  EXPECT_STREQ(kCommands[0].name, "read_menu");
  EXPECT_STREQ(kCommands[1].name, "write_menu");
  EXPECT_STREQ(kCommands[2].name, "beep");
  size_t next = 0;
  for (size_t i = 0; i < kCommandCount; ++i) {
    SCOPED_TRACE(kCommands[i].name);
    EXPECT_NE(kCommands[i].handler, nullptr);
    // The search starts behind the last match, so names absent from the table are skipped, but a
    // repeated or earlier one is not found. With "read_menu" matched at 0, next is 1, and a second
    // "read_menu" would run to the end.
    auto at = std::find(order.begin() + next, order.end(), kCommands[i].name);
    // Must be an ASSERT: going on with at == end would set next one past the end, and the next
    // search would start outside the vector.
    ASSERT_NE(at, order.end()) << "unknown, repeated or out of order";
    next = static_cast<size_t>(at - order.begin()) + 1;
  }
}

// The history says of every command whether and how it keeps it; a command
// added here with no word there would go unrecorded unnoticed.
TEST(CommandTable, EveryCommandIsRecordedOrMarkedNotRecorded) {
  // Walks the table itself, so a new row is checked without a change to this test.
  for (size_t i = 0; i < kCommandCount; ++i) {
    EXPECT_TRUE(RecordingOf(kCommands[i].name))
        << kCommands[i].name << ": neither recorded nor marked as not recorded in history/events.cc";
  }
}

// A page reads only the declared cabinets: the count stored in "config"
// (read without making the file) and as the settings calls tell it since.
// A read of another cabinet is held back before anything is sent: no reply
// text, and no hook hears of it (no history, no watch, no alarm); the station
// and the other commands are not held back.
TEST(DeclaredCabinets, HoldsBackReadsOfCabinetsOutsideTheCount) {
  TempFolder folder;
  EXPECT_EQ(DeclaredCabinets::Stored(folder.path()), 1) << "the defaults' count";
  EXPECT_TRUE(folder.Entries().empty()) << "no config made";
  // Pairs of the stored number and the count in force: 2 stays 2, 0 is raised to 1 and 300 is cut
  // to 8.
  for (const auto& [stored, count] : std::vector<std::pair<uint16_t, int>>{{2, 2}, {0, 1}, {300, 8}}) {
    // Starts from the defaults, so that only the count differs between the records.
    MenuSettings record = MenuSettings::Defaults();
    record.devqty_sel = stored;
    std::vector<std::string> notices;
    ASSERT_TRUE(WriteSettingsFile(folder.path(), record, notices));
    EXPECT_EQ(DeclaredCabinets(DeclaredCabinets::Stored(folder.path())).count(), count) << stored;
  }

  Services services;
  // The program's own table, with no link or engine set up. Device commands that pass the gate
  // still give a reply text, which is all the cases below look at.
  Bridge bridge(services);
  // Starts at 2 whatever the file says; the loop above left 300 stored in the folder.
  DeclaredCabinets declared(2);
  bridge.SetGate([&declared](const Command& c, const cJSON* r) { return declared.Admits(c, r); });
  std::vector<std::string> heard;
  bridge.SetCallHook([&heard, &declared](const char* name, const cJSON* request,
                                         const std::optional<std::string>& reply, const Caller&) {
    // The bridge does not tell the count about a change itself; this hook does, after each command
    // that ran, so the next call's gate already sees it.
    declared.CallAnswered(name, request, reply);
    heard.push_back(name);
  });
  // Requests are GBK like the replies, so the protocol name is converted before it goes into the
  // JSON text.
  const std::string tcp = Utf8ToGbk(R"("protocol":"RK-PLC-网口")");
  struct Case {
    std::string call;
    bool runs;
  };
  // The order matters. Cabinet 3 is held back while the count is 2, "write_menu" raises it to 3,
  // and the same "tmr_read" then runs while cabinet 4 is still held back. 258 is 256 + 2, so a
  // gate that looked at the low byte alone would take it for cabinet 2.
  const std::vector<Case> cases = {
      {R"({"cmd":"get_data",)" + tcp + R"(,"slave_id":2})", true},
      {R"({"cmd":"get_data",)" + tcp + R"(,"slave_id":9})", false},
      {R"({"cmd":"get_data",)" + tcp + R"(,"slave_id":200})", false},
      {R"({"cmd":"get_data",)" + tcp + R"(,"slave_id":258})", false},  // 2 on the wire's byte
      {R"({"cmd":"temp_read",)" + tcp + R"(,"slave_id":3})", false},
      {R"({"cmd":"tmr_read",)" + tcp + R"(,"slave_id":3})", false},
      {R"({"cmd":"estop",)" + tcp + R"(,"slave_id":9})", true},  // an operator's command, not a viewer's read
      {R"({"cmd":"write_menu","devqty_sel":3})", true},
      {R"({"cmd":"tmr_read",)" + tcp + R"(,"slave_id":3})", true},
      {R"({"cmd":"get_data",)" + tcp + R"(,"slave_id":4})", false},
  };
  // "write_menu" stores its settings here, and not in the default ".", the folder the test was
  // started in.
  services.workdir = folder.path();
  for (const Case& c : cases) {
    heard.clear();
    CallResult result = bridge.Run(c.call);  // the station's: held back too
    EXPECT_EQ(result.reply.has_value(), c.runs) << c.call;
    // One entry for a command that ran, none for one held back: the gate returns before the
    // handler and the hook.
    EXPECT_EQ(heard.size(), c.runs ? 1u : 0u) << c.call;
  }
  // Came from the "write_menu" among the cases, through the hook.
  EXPECT_EQ(declared.count(), 3);
  // Called directly with a null request, so the new count can come only from "devqty_sel" in the
  // reply text: 3 falls to 1.
  declared.CallAnswered("read_menu", nullptr, std::string(R"({"devqty_sel":1,"res":"success","op":"read_menu"})"));
  EXPECT_EQ(declared.count(), 1);
}

}  // namespace
