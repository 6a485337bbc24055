/*
 * Checks the event rules from outside, through texts an operator would read. The deriver tests
 * build polls from maps of readable values, feed two or more to one EventDeriver and compare the
 * events as "kind text" strings. The command tests give CommandEvent raw request and reply texts
 * and compare the finished wording. Expected lists are ordered, so the order of events within one
 * poll is tested as well.
 */
#include "history/events.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Written as escaped bytes because the rest of this source is UTF-8. Requests carry the protocol
// in this form, while an event's source is expected in UTF-8.
const char kTcpGbk[] = "RK-PLC-\xCD\xF8\xBF\xDA";  // RK-PLC-网口

// A cabinet's live status, each value by its reply member's name: a number,
// or "?" for a value that could not be read.
using Values = std::map<std::string, std::string>;

// A cabinet that answered every read, with `changes` put over it.
Values Live(const Values& changes = {}) {
  // The starting point of most cases: output 1 and the air conditioner on, automatic and remote
  // mode on, both alarms and the timer off. Expected events follow from these values, so changing
  // one here changes what many cases mean.
  Values members = {
      {"Y1", "1"}, {"Y2", "0"}, {"Y3", "0"}, {"Y4", "0"}, {"Y5", "0"}, {"Y6", "0"}, {"Y7", "0"}, {"Y8", "1"},
      {"year", "2024"}, {"month", "5"}, {"mday", "1"}, {"hour", "8"}, {"min", "0"}, {"sec", "0"}, {"wday", "3"},
      {"comm", "1"}, {"mode", "1"}, {"tmr_en", "0"}, {"smoke", "0"}, {"hightemp_alarm", "0"},
      {"automanual", "1"}, {"temp", "26"}, {"humi", "55"}, {"volt_u", "220"}, {"volt_v", "220"},
      {"volt_w", "220"}, {"curr_u", "3"}, {"curr_v", "3"}, {"curr_w", "3"}, {"power", "1000"}};
  // Overwrites members already there, so a case names only what differs.
  for (const auto& [key, value] : changes) members[key] = value;
  return members;
}

// What a known selection with the cabinet out of reach reads.
Values Unreachable() {
  // The four flags without a failure mark read 0, just as a real "off" would; the -1 and "?" of
  // the others are what tells this poll from a quiet cabinet.
  Values failed = {{"comm", "0"}, {"mode", "0"}, {"tmr_en", "-1"}, {"smoke", "0"}, {"hightemp_alarm", "0"},
                   {"automanual", "-1"}};
  for (int n = 1; n <= 8; ++n) failed["Y" + std::to_string(n)] = "-1";
  for (const char* key : {"year", "month", "mday", "hour", "min", "sec", "wday", "temp", "humi", "volt_u",
                          "volt_v", "volt_w", "curr_u", "curr_v", "curr_w", "power"}) {
    failed[key] = "?";
  }
  // `failed` names each member Live has, so none of Live's good values remains. A single one left,
  // such as the temperature, would make the cabinet count as reached.
  return Live(failed);
}

// The defaults are the cabinet "RK-PLC-网口 设备1", which the pair cases expect as the source.
Poll PollOf(const Values& values, int64_t t_ms, int slave = 1, int protocol = 2) {
  Poll poll;
  poll.t_ms = t_ms;
  poll.protocol = protocol;
  poll.slave = slave;
  for (int f = 0; f < kFieldCount; ++f) {
    // Uses at(), so a field whose key is missing from the map throws instead of passing as unread.
    const std::string& value = values.at(kFieldKeys[f]);
    // "?" leaves the value empty, while "-1" is stored as a number. Both kinds of failure mark
    // thus reach the deriver as they do in a poll.
    if (value != "?") poll.values[f] = std::stoll(value);
  }
  return poll;
}

// Puts the kind's name before the text, so one string comparison checks both: "输出 第三路启动".
std::vector<std::string> Texts(const std::vector<Event>& events) {
  std::vector<std::string> texts;
  for (const Event& e : events) texts.push_back(std::string(EventKindName(e.kind)) + " " + e.text);
  return texts;
}

// Each case is a first poll that sets the known state and a second that is compared with it.
TEST(EventDeriverTest, PairsOfPolls) {
  struct Case {
    const char* what;
    Values before;
    Values after;
    std::vector<std::string> events;
  } cases[] = {
      {"nothing changed", Live(), Live(), {}},
      {"measurements and the clock are no events", Live(),
       Live({{"temp", "31"}, {"power", "1001"}, {"sec", "1"}}), {}},
      {"an output on", Live(), Live({{"Y3", "1"}}), {"输出 第三路启动"}},
      {"the air conditioner off", Live(), Live({{"Y8", "0"}}), {"输出 空调停止"}},
      {"two outputs at once", Live(), Live({{"Y1", "0"}, {"Y2", "1"}}), {"输出 第一路停止", "输出 第二路启动"}},
      {"smoke raised", Live(), Live({{"smoke", "1"}}), {"报警 烟雾报警"}},
      {"smoke cleared", Live({{"smoke", "1"}}), Live(), {"报警 烟雾报警解除"}},
      {"over-temperature raised", Live(), Live({{"hightemp_alarm", "1"}}), {"报警 超温报警"}},
      {"over-temperature cleared", Live({{"hightemp_alarm", "1"}}), Live(), {"报警 超温报警解除"}},
      {"manual mode", Live(), Live({{"automanual", "0"}}), {"模式 切换为手动模式"}},
      {"automatic mode", Live({{"automanual", "0"}}), Live(), {"模式 切换为自动模式"}},
      {"remote mode off", Live(), Live({{"mode", "0"}}), {"模式 远程模式关闭"}},
      {"timer enabled", Live(), Live({{"tmr_en", "1"}}), {"定时 时控使能启用"}},
      {"timer disabled", Live({{"tmr_en", "1"}}), Live(), {"定时 时控使能禁止"}},
      {"the cabinet out of reach: no alarm is cleared, no output switched", Live({{"smoke", "1"}, {"Y3", "1"}}),
       Unreachable(), {"通信 PLC通信中断"}},
      {"out of reach twice", Unreachable(), Unreachable(), {}},
      {"back after an unknown start: only the return", Unreachable(), Live({{"smoke", "1"}}),
       {"通信 PLC通信恢复"}},
      // Values a failed read leaves are no changes.
      {"an output read failed", Live({{"Y3", "1"}}), Live({{"Y1", "-1"}, {"Y2", "-1"}, {"Y3", "-1"},
        {"Y4", "-1"}, {"Y5", "-1"}, {"Y6", "-1"}, {"Y7", "-1"}, {"Y8", "-1"}}), {}},
      {"mode and timer reads failed", Live({{"tmr_en", "1"}}), Live({{"automanual", "-1"}, {"tmr_en", "-1"}}), {}},
      {"smoke 0 beside a failed read is no clearing", Live({{"smoke", "1"}, {"mode", "1"}}),
       Live({{"temp", "?"}, {"smoke", "0"}, {"mode", "0"}}), {}},
      {"smoke 0 beside a missing clock is no clearing", Live({{"hightemp_alarm", "1"}}),
       Live({{"year", "?"}, {"month", "?"}, {"mday", "?"}, {"hour", "?"}, {"min", "?"}, {"sec", "?"},
              {"wday", "?"}, {"hightemp_alarm", "0"}}), {}},
      // The page shows anything but 1 as no alarm; so do the events.
      {"a flag byte of 3 is no alarm", Live(), Live({{"smoke", "3"}}), {}},
  };
  // A new deriver for each case, so nothing learned in one case can add or hide an event in the
  // next.
  for (const Case& c : cases) {
    // Holds even where `before` has an alarm raised or is out of reach: without an earlier state
    // there is no change.
    EventDeriver deriver;
    EXPECT_TRUE(deriver.Next(PollOf(c.before, 1000)).empty()) << c.what << ": the first poll only learns";
    std::vector<Event> events = deriver.Next(PollOf(c.after, 2000));
    EXPECT_EQ(Texts(events), c.events) << c.what;
    for (const Event& e : events) {
      // Events carry the time of the poll that showed the change, not of the one before it.
      EXPECT_EQ(e.t_ms, 2000) << c.what;
      EXPECT_EQ(e.source, "RK-PLC-网口 设备1") << c.what;
    }
  }
}

// Follows one cabinet through a partial failure, an outage and its return, to show that the last
// good values outlive both.
TEST(EventDeriverTest, UnknownValuesAreSkippedNotForgotten) {
  EventDeriver deriver;
  // Sets the values that the poll at 4000 is compared with: output 3 on, no smoke.
  deriver.Next(PollOf(Live({{"Y3", "1"}, {"smoke", "0"}}), 1000));
  // Output 3's read fails, then the cabinet is out of reach; meanwhile output
  // 3 went off and the smoke alarm came.
  EXPECT_TRUE(deriver.Next(PollOf(Live({{"Y3", "-1"}, {"Y1", "-1"}}), 2000)).empty());
  // The clock and measurements still answered at 2000, so the cabinet counted as reached until
  // this poll, and the loss is reported here.
  EXPECT_EQ(Texts(deriver.Next(PollOf(Unreachable(), 3000))), std::vector<std::string>{"通信 PLC通信中断"});
  // Output 3 goes from the 1 of the first poll to 0, and smoke from 0 to 1. The link comes first,
  // then outputs, then alarms.
  EXPECT_EQ(Texts(deriver.Next(PollOf(Live({{"Y3", "0"}, {"smoke", "1"}}), 4000))),
            (std::vector<std::string>{"通信 PLC通信恢复", "输出 第三路停止", "报警 烟雾报警"}));
}

// Polls of two slaves alternate on one protocol, so only the slave number keeps their states
// apart.
TEST(EventDeriverTest, EachCabinetIsFollowedByItself) {
  EventDeriver deriver;
  deriver.Next(PollOf(Live(), 1000, 1));
  // Device 2 differs from device 1, and polling it is no change.
  EXPECT_TRUE(deriver.Next(PollOf(Live({{"Y3", "1"}, {"smoke", "1"}}), 2000, 2)).empty());
  // Same values as device 1 had at 1000. Were the state shared, device 2's output 3 and smoke
  // would appear to go off here.
  EXPECT_TRUE(deriver.Next(PollOf(Live(), 3000, 1)).empty());
  // Output 3 was already on in device 2's own last poll, so only the smoke, 1 then and 0 now, is a
  // change.
  EXPECT_EQ(Texts(deriver.Next(PollOf(Live({{"Y3", "1"}}), 4000, 2))),
            std::vector<std::string>{"报警 烟雾报警解除"});
}

// Checks and polls of one cabinet share a single state, so an alarm seen by one is not reported
// again by the other.
TEST(EventDeriverTest, WatchChecksFollowTheCabinetWithItsPolls) {
  EventDeriver deriver;
  auto check = [&](int64_t t, bool answered, std::optional<bool> smoke, std::optional<bool> hightemp) {
    // Protocol 1 and slave 5; the poll at the end must use the same pair to continue this state.
    std::vector<Event> events = deriver.Next(AlarmCheck{t, 1, 5, answered, smoke, hightemp});
    for (const Event& e : events) EXPECT_EQ(e.source, "RK-PLC-485 设备5");
    return Texts(events);
  };
  EXPECT_TRUE(check(1000, true, false, false).empty()) << "the first only learns";
  EXPECT_EQ(check(2000, true, true, false), std::vector<std::string>{"报警 烟雾报警"});
  // Unread alarms leave the stored values alone: smoke stays 1 from 2000 on. That is why the last
  // poll, with smoke 1 and over-temperature 0, reports only the second as cleared.
  EXPECT_EQ(check(3000, false, std::nullopt, std::nullopt), std::vector<std::string>{"通信 PLC通信中断"});
  // Back, with over-temperature; the smoke went unread (the PLC refused it).
  EXPECT_EQ(check(4000, true, std::nullopt, true),
            (std::vector<std::string>{"通信 PLC通信恢复", "报警 超温报警"}));
  // The operator shows cabinet 5: its poll goes on from what the watch saw.
  EXPECT_EQ(Texts(deriver.Next(PollOf(Live({{"smoke", "1"}, {"hightemp_alarm", "0"}}), 5000, 5, 1))),
            std::vector<std::string>{"报警 超温报警解除"});
}

TEST(ProtocolTest, PageValuesOfTheGbkTexts) {
  EXPECT_EQ(ProtocolValue("RK-PLC-485"), 1);
  EXPECT_EQ(ProtocolValue(kTcpGbk), 2);
  EXPECT_EQ(ProtocolValue("SIEMES-PLC-485"), 3);
  EXPECT_EQ(ProtocolValue("SIEMES-PLC-\xCD\xF8\xBF\xDA"), 4);
  // The match minds case; 0 stands for a protocol that is not known.
  EXPECT_EQ(ProtocolValue("rk-plc-485"), 0);
  EXPECT_EQ(ProtocolValue("RK-PLC-网口"), 0);  // UTF-8 is not what the bridge sees
}

// An unknown name gives nullopt, which is kept apart from kNotRecorded: the latter is a known
// command left out on purpose.
TEST(CommandEventTest, HowEachKindOfCommandIsKept) {
  struct Case {
    const char* name;
    std::optional<Recording> recording;
  } cases[] = {
      {"get_data", Recording::kPoll},           {"estop", Recording::kCommand},
      {"tcp_connect", Recording::kCommand},     {"write_menu", Recording::kNotRecorded},
      {"tmr_read", Recording::kNotRecorded},    {"no_such_command", std::nullopt},
      {"ESTOP", std::nullopt},  // names match with case, as in dispatch
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordingOf(c.name), c.recording) << c.name;
  }
}

// Covers numeric and string results, a reply that is not JSON, no reply at all, and commands that
// make no event. For tmr_write, slot 1 is listed because its enable value 65280 is not 0; slot 2
// has an hour but enable 0 and is left out.
TEST(CommandEventTest, CommandsWithTheirResults) {
  // A piece of JSON without braces, spliced into the requests that name a protocol.
  const std::string tcp = std::string("\"protocol\":\"") + kTcpGbk + "\"";
  struct Case {
    const char* name;
    std::string request;
    // nullopt is no reply, which reads "失败（无回复）". A reply that is not JSON is expected whole in
    // the text, converted from GBK.
    std::optional<std::string> reply;
    std::string text;  // "" for no event
  } cases[] = {
      {"coil_write", "{\"cmd\":\"coil_write\"," + tcp + ",\"coil_num\":2,\"coil_val\":1,\"slave_id\":1}",
       "{\"op\":\"coil_write\",\"res\":0}", "第三路启动：成功"},
      {"coil_write", "{\"cmd\":\"coil_write\"," + tcp + ",\"coil_num\":7,\"coil_val\":0,\"slave_id\":1}",
       "{\"op\":\"coil_write\",\"res\":-2}", "空调停止：失败（-2）"},
      {"estop", "{\"cmd\":\"estop\",\"slave_id\":1," + tcp + "}", "{\"op\":\"estop\",\"res\":\"success\"}",
       "紧急停止：成功"},
      {"setmode_manual", "{\"cmd\":\"setmode_manual\",\"slave_id\":1," + tcp + "}",
       "{\"op\":\"setmode_manual\",\"res\":\"fail\"}", "设置手动模式：失败（fail）"},
      {"tmr_wday_up", "{\"cmd\":\"tmr_wday_up\",\"slave_id\":1," + tcp + "}",
       "{\"op\":\"tmr_wday_up\",\"res\":\"success\",\"tmr_wday\":3}", "定时星期加一（星期3）：成功"},
      {"rtc_set", "{\"cmd\":\"rtc_set\"," + tcp + ",\"slave_id\":1,\"year_set\":2024,\"month_set\":5,"
       "\"mday_set\":1,\"hour_set\":8,\"min_set\":9,\"sec_set\":10}", "{\"op\":\"rtc_set\",\"res\":0}",
       "校准PLC时间 2024-05-01 08:09:10：成功"},
      {"temp_write", "{\"cmd\":\"temp_write\"," + tcp + ",\"slave_id\":1,\"temp_acon\":30,\"temp_acoff\":25,"
       "\"temp_stop\":45}", "{\"op\":\"temp_write\",\"res\":3}", "温度保存 空调开30℃ 空调关25℃ 关机45℃：失败（3）"},
      {"tmr_write", "{\"cmd\":\"tmr_write\"," + tcp + ",\"slave_id\":1,\"t1_onhour\":8,\"t1_onmin\":0,"
       "\"t1_offhour\":18,\"t1_offmin\":30,\"t2_onhour\":1,\"t1_en\":65280,\"t2_en\":0}",
       "{\"op\":\"tmr_write\",\"res\":0}", "定时保存 启用 第一组 08:00-18:30：成功"},
      {"tcp_connect", "{\"cmd\":\"tcp_connect\"," + tcp + ",\"ip\":\"127.0.0.1\"}",
       "{\"op\":\"tcp_connect\",\"res\":\"failed\"}", "网口连接 127.0.0.1：失败（failed）"},
      {"com_open", "{\"cmd\":\"com_open\",\"com_port\":\"/dev/ttyS0\"}",
       std::string("JS json\xC3\xBB\xD3\xD0protocol!"), "串口连接 /dev/ttyS0：失败（JS json没有protocol!）"},
      {"tcp_disconnect", "{\"cmd\":\"tcp_disconnect\"}", std::nullopt, "网口断开：失败（无回复）"},
      {"get_data", "{\"cmd\":\"get_data\"}", "{}", ""},
      {"read_menu", "{\"cmd\":\"read_menu\"}", "{}", ""},
      {"temp_read", "{\"cmd\":\"temp_read\"}", "{}", ""},
  };
  for (const Case& c : cases) {
    std::optional<Event> event = CommandEvent(5000, c.name, c.request, c.reply);
    // Such commands must give no event even though their reply is there.
    if (c.text.empty()) {
      EXPECT_FALSE(event) << c.name;
      continue;
    }
    // Stops the test here if there is no event, as the lines below dereference it.
    ASSERT_TRUE(event) << c.name;
    EXPECT_EQ(event->text, c.text) << c.name;
    EXPECT_EQ(event->kind, EventKind::kCommand);
    EXPECT_EQ(event->t_ms, 5000);
  }
  // Reuses the first case, whose request names both protocol and slave, to check the source the
  // loop leaves out.
  std::optional<Event> switched = CommandEvent(0, "coil_write", cases[0].request, cases[0].reply);
  EXPECT_EQ(switched->source, "RK-PLC-网口 设备1");
  // This request has neither protocol nor slave, so both parts of the cabinet's name are missing.
  EXPECT_EQ(CommandEvent(0, "tcp_disconnect", "{\"cmd\":\"tcp_disconnect\"}", "{}")->source, "");
}

}  // namespace
