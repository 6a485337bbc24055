/*
 * Runs SetPlcClock against recording masters and checks two things for each request: the reply's
 * summed status and the exact writes logged for the RTU or TCP engine. The cases cover the block
 * layout of each selection, the narrowing of values to sixteen bits, failed writes, and requests
 * refused before anything is sent.
 */
#include <gtest/gtest.h>

#include "device/recording_master.h"
#include "device/handlers.h"

namespace {

using Lines = std::vector<std::string>;
using ClockTest = DeviceTest;

const char kDate[] =
    R"("year_set":2020,"month_set":3,"mday_set":28,"hour_set":10,"min_set":20,"sec_set":30)";

std::string Request(const char* protocol, const std::string& date = kDate) {
  // The protocol goes in unquoted, so an argument must bring its own JSON quotes; a bare 2 becomes
  // a number.
  return std::string(R"({"cmd":"rtc_set","slave_id":1,"protocol":)") + protocol + "," + date + "}";
}

TEST_F(ClockTest, EachSelectionWritesItsClockBlock) {
  struct {
    const char* protocol;
    Lines lines;
  } cases[] = {
      {RK_485, {"rtu multi s1 @70 n6 07E40003001C000A0014001E"}},
      {RK_TCP, {"tcp multi s1 @70 n6 07E40003001C000A0014001E"}},
      {SIEMES_485, {"rtu multi s1 @650 n6 07E40003001C000A0014001E", "rtu write s1 f6 @19 =1"}},
      {SIEMES_TCP,
       {"tcp write s1 f6 @650 =2020", "tcp write s1 f6 @651 =3", "tcp write s1 f6 @652 =28",
        "tcp write s1 f6 @653 =10", "tcp write s1 f6 @654 =20", "tcp write s1 f6 @655 =30",
        "tcp write s1 f6 @19 =1"}},
  };
  // The hex block is the date in register order, high byte first: 07E4 is 2020, 001C is 28 and
  // 001E is 30.
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(Run(SetPlcClock, Request(c.protocol)), R"({"op":"rtc_set","res":0})");
    EXPECT_EQ(log, c.lines) << c.protocol;
  }
}

TEST_F(ClockTest, ValuesAreWrittenAsGivenInSixteenBits) {
  // Nothing is range-checked: -1 becomes FFFF, 65536 wraps to 0000 and 59.9 is cut to 59 (3B). The
  // weekday member is ignored.
  Run(SetPlcClock,
      Request(RK_485, R"("year_set":20,"month_set":13,"mday_set":-1,"hour_set":65536,)"
                      R"("min_set":0,"sec_set":59.9,"wday_set":3)"));
  EXPECT_EQ(log, Lines{"rtu multi s1 @70 n6 0014000DFFFF00000000003B"});
}

TEST_F(ClockTest, StepStatusSumsEveryWrite) {
  rtu.script = {{144, {}}, {}};
  EXPECT_EQ(Run(SetPlcClock, Request(SIEMES_485)), R"({"op":"rtc_set","res":144})");
  // Six single writes and the apply write each fail with -4, which sums to -28.
  for (int i = 0; i < 7; ++i) tcp.script.push_back({modbus_status::kNoReply, {}});
  EXPECT_EQ(Run(SetPlcClock, Request(SIEMES_TCP)), R"({"op":"rtc_set","res":-28})");
  EXPECT_EQ(log.size(), 9u);  // a failed block does not stop the command write
}

TEST_F(ClockTest, RefusedRequestsSendNothing) {
  const std::string requests[] = {
      Request("2"),
      Request("\"RK-PLC-485 \""),
      std::string(R"({"cmd":"rtc_set","slave_id":1,)") + kDate + "}",
      // A missing or non-number field would set a made-up clock.
      Request(RK_485, R"("year_set":2020,"month_set":3,"mday_set":28,"hour_set":10,"min_set":20)"),
      Request(RK_485,
              R"("year_set":"2020","month_set":3,"mday_set":28,"hour_set":10,"min_set":20,"sec_set":1)"),
  };
  for (const std::string& request : requests) {
    EXPECT_EQ(Run(SetPlcClock, request), R"({"op":"rtc_set","res":-8})") << request;
  }
  EXPECT_TRUE(log.empty());
}

}  // namespace
