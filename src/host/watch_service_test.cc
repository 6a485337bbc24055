#include "host/watch_service.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "command/call.h"
#include "modbus/status.h"

namespace {

// Cabinets that answer at once: 2 smoke, 3 over-temperature, 4 both, 5 off
// the line, 6 refusing every read; the others normal.
class Cabinets : public ModbusMaster {
 public:
  ModbusStatus Read(uint8_t slave, uint8_t function, uint16_t, uint16_t, uint8_t* dest, uint16_t) override {
    if (slave == 5) return modbus_status::kNoReply;
    if (slave == 6) return 0x80 | function;
    dest[0] = slave == 3 || slave == 4;       // coil 1136
    dest[1] = slave == 2 || slave == 4 ? 2 : 0;  // coil 1145
    return modbus_status::kOk;
  }
  ModbusStatus WriteSingle(uint8_t, uint8_t, uint16_t, uint16_t) override { return 0; }
  ModbusStatus WriteMultiple(uint8_t, uint16_t, uint16_t, const uint8_t*) override { return 0; }
};

void Feed(WatchService& watch, const std::string& request, const std::optional<std::string>& reply) {
  JsonPtr parsed(cJSON_Parse(request.c_str()));
  ASSERT_TRUE(parsed) << request;
  const char* name = cJSON_GetObjectItem(parsed.get(), "cmd")->valuestring;
  watch.CallStarts(name, parsed.get());
  watch.CallAnswered(name, parsed.get(), reply);
}

// The "state" of each cabinet in the JSON, in order, and "active".
std::string States(WatchService& watch) {
  JsonPtr root(cJSON_Parse(watch.Json().c_str()));
  std::string states = cJSON_IsTrue(cJSON_GetObjectItem(root.get(), "active")) ? "active" : "resting";
  const cJSON* cabinet;
  cJSON_ArrayForEach(cabinet, cJSON_GetObjectItem(root.get(), "cabinets")) {
    states += std::string(" ") + cJSON_GetObjectItem(cabinet, "state")->valuestring;
  }
  return states;
}

const char kPoll[] = R"({"cmd":"get_data","protocol":"RK-PLC-485","slave_id":1})";
const char kPollReply[] = R"({"ret":"data","Y1":0,"smoke":0,"hightemp_alarm":1,"temp":26})";

TEST(WatchServiceTest, FollowsThePagesCallsAndShowsEachCabinet) {
  Cabinets cabinets;
  WatchService watch(cabinets, SystemClock::Instance(), nullptr);
  watch.Start([] { return false; });
  Feed(watch, R"({"cmd":"read_menu"})", std::string(R"({"protocol_sel":1,"devqty_sel":7,"res":"success"})"));
  Feed(watch, kPoll, std::string(kPollReply));
  const std::string expected = "active hightemp smoke hightemp both silent unknown normal";
  for (int i = 0; i < 100 && States(watch) != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(States(watch), expected);

  // The page leaves RS-485, or closes the port: the watch rests.
  const std::string tcp_poll = R"({"cmd":"get_data","protocol":"RK-PLC-)" "\xCD\xF8\xBF\xDA" R"(","slave_id":1})";
  for (const std::string& leave : {tcp_poll, std::string(R"({"cmd":"com_close","protocol":"RK-PLC-485"})")}) {
    Feed(watch, kPoll, std::string(kPollReply));
    EXPECT_EQ(States(watch).substr(0, 6), "active") << leave;
    Feed(watch, leave, std::string("{}"));
    EXPECT_EQ(States(watch).substr(0, 7), "resting") << leave;
  }
  // The count the page stores.
  Feed(watch, R"({"cmd":"write_menu","devqty_sel":2})", std::string("{}"));
  EXPECT_EQ(States(watch), "resting hightemp smoke");
  watch.Stop();
}

// A clock the test sets; the watch's pauses take no time.
class SetClock : public Clock {
 public:
  int64_t TickMs() override { return now; }
  void SleepMs(int) override {}
  std::atomic<int64_t> now{0};
};

// What the watch last saw of a cabinet is shown only while it is recent: no
// check for longer than a silent cabinet's turn and more (the page stopped
// polling, the clock past 2^31 ms), and the strip shows it unknown.
TEST(WatchServiceTest, AnOldStateIsUnknown) {
  Cabinets cabinets;
  SetClock clock;
  clock.now = 25LL * 24 * 3600 * 1000;  // 25 days since the machine started
  WatchService watch(cabinets, clock, nullptr);
  watch.Start([] { return false; });
  watch.SetCount(3);
  Feed(watch, kPoll, std::string(kPollReply));
  const std::string expected = "active hightemp smoke hightemp";
  for (int i = 0; i < 100 && States(watch) != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(States(watch), expected);
  clock.now += kStaleMs;
  EXPECT_EQ(States(watch), "resting hightemp smoke hightemp");
  clock.now += 1;
  EXPECT_EQ(States(watch), "resting unknown unknown unknown") << watch.Json();
  watch.Stop();
}

}  // namespace
