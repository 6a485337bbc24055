/*
 * Checks the switch, weekday and coil handlers through the reply they give and the exact
 * transactions they log. Requests differ in protocol, which picks both the engine (rtu or tcp at
 * the start of a log line) and the family's way of writing: function 5 on coils for the RK texts,
 * function 6 on registers for the SIEMES ones. Scripted answers are used up in order, and an
 * engine with an empty script reports success. Refused requests are recognised by a log that stays
 * empty.
 */
#include <gtest/gtest.h>

#include "device/recording_master.h"
#include "device/handlers.h"

namespace {

using Lines = std::vector<std::string>;

// The last two fields hold the tail of the expected log line, from the function code on; the test
// puts engine and slave in front. 65280 is 0xFF00, the Modbus value that turns a coil on.
struct SwitchCase {
  const char* cmd;
  DeviceHandler handler;
  const char* rk_write;
  const char* siemes_write;
};

const SwitchCase kSwitches[] = {
    {"estop", SwitchCommandHandler<kEstop>, "f5 @1135 =65280", "f6 @12 =1"},
    {"autostart", SwitchCommandHandler<kAutostart>, "f5 @1052 =65280", "f6 @13 =1"},
    {"autostop", SwitchCommandHandler<kAutostop>, "f5 @1053 =65280", "f6 @13 =2"},
    {"setmode_auto", SwitchCommandHandler<kSetmodeAuto>, "f5 @1048 =65280", "f6 @10 =1"},
    {"setmode_manual", SwitchCommandHandler<kSetmodeManual>, "f5 @1048 =0", "f6 @10 =0"},
    {"set_tmren", SwitchCommandHandler<kSetTmrEnable>, "f5 @1058 =65280", "f6 @11 =1"},
    {"set_tmrdis", SwitchCommandHandler<kSetTmrDisable>, "f5 @1058 =0", "f6 @11 =0"},
};

using SwitchTest = DeviceTest;

TEST_F(SwitchTest, EachCommandWritesItsFamilysPointOverEitherLink) {
  for (const SwitchCase& c : kSwitches) {
    const std::string head = std::string(R"({"cmd":")") + c.cmd + R"(","slave_id":1,"protocol":)";
    const std::string ok = std::string(R"({"op":")") + c.cmd + R"(","res":"success"})";
    struct {
      const char* protocol;
      std::string line;
    } links[] = {
        {RK_485, std::string("rtu write s1 ") + c.rk_write},
        {RK_TCP, std::string("tcp write s1 ") + c.rk_write},
        {SIEMES_485, std::string("rtu write s1 ") + c.siemes_write},
        {SIEMES_TCP, std::string("tcp write s1 ") + c.siemes_write},
    };
    for (const auto& link : links) {
      log.clear();
      EXPECT_EQ(Run(c.handler, head + link.protocol + "}"), ok);
      EXPECT_EQ(log, Lines{link.line}) << c.cmd << " " << link.protocol;
    }
  }
}

TEST_F(SwitchTest, FailedWriteAnswersFail) {
  // A nonzero status becomes the word fail; the number 133 itself does not reach the reply.
  rtu.script = {{133, {}}};
  EXPECT_EQ(Run(SwitchCommandHandler<kEstop>, R"({"cmd":"estop","slave_id":1,"protocol":"RK-PLC-485"})"),
            R"({"op":"estop","res":"fail"})");
}

TEST_F(SwitchTest, NoUsableProtocolSendsNothing) {
  const char* requests[] = {
      R"({"cmd":"estop","slave_id":1})",
      R"({"cmd":"estop","slave_id":1,"protocol":3})",
      R"({"cmd":"estop","slave_id":1,"protocol":"rk-plc-485"})",
  };
  for (const char* request : requests) {
    EXPECT_EQ(Run(SwitchCommandHandler<kEstop>, request), R"({"op":"estop","res":"fail"})");
  }
  EXPECT_TRUE(log.empty());
}

// An absent or non-numeric slave_id does not stop the write, which then goes to slave 0. 257 is
// 0x101, so its low byte addresses slave 1.
TEST_F(SwitchTest, SlaveAddressIsLowEightBitsOrZero) {
  struct {
    const char* slave;
    const char* line;
  } cases[] = {
      {"", "rtu write s0 f5 @1135 =65280"},
      {R"(,"slave_id":"1")", "rtu write s0 f5 @1135 =65280"},
      {R"(,"slave_id":257)", "rtu write s1 f5 @1135 =65280"},
  };
  for (const auto& c : cases) {
    log.clear();
    Run(SwitchCommandHandler<kEstop>,
        std::string(R"({"cmd":"estop","protocol":"RK-PLC-485")") + c.slave + "}");
    EXPECT_EQ(log, Lines{c.line}) << c.slave;
  }
}

TEST_F(SwitchTest, WeekdayStepPulsesPausesAndReadsBack) {
  // One answer each for the pulse, its release and the read-back; the pause takes none. Bytes 0
  // and 3 make weekday 3.
  rtu.script = {{}, {}, {0, {0, 3}}};
  EXPECT_EQ(Run(StepTimerWeekdayHandler<WeekdayDirection::kUp>,
                R"({"cmd":"tmr_wday_up","slave_id":1,"protocol":"RK-PLC-485"})"),
            R"({"op":"tmr_wday_up","res":"success","tmr_wday":3})");
  EXPECT_EQ(log, (Lines{"rtu write s1 f5 @1054 =65280", "pause 100", "rtu write s1 f5 @1054 =0",
                        "rtu read s1 f3 @66 n1 cap128"}));

  log.clear();
  tcp.script = {{}, {}, {0, {0xFF, 0xFF}}};
  EXPECT_EQ(Run(StepTimerWeekdayHandler<WeekdayDirection::kDown>,
                R"({"cmd":"tmr_wday_down","slave_id":1,"protocol":)" SIEMES_TCP "}"),
            R"({"op":"tmr_wday_down","res":"success","tmr_wday":65535})");
  EXPECT_EQ(log, (Lines{"tcp write s1 f6 @15 =2", "pause 100", "tcp write s1 f6 @15 =0",
                        "tcp read s1 f3 @25 n1 cap128"}));

  log.clear();
  // The rtu script was used up by the first step, so these transactions succeed by default and
  // only the log is compared.
  Run(StepTimerWeekdayHandler<WeekdayDirection::kDown>,
      R"({"cmd":"tmr_wday_down","slave_id":1,"protocol":"RK-PLC-485"})");
  EXPECT_EQ(log, (Lines{"rtu write s1 f5 @1055 =65280", "pause 100", "rtu write s1 f5 @1055 =0",
                        "rtu read s1 f3 @66 n1 cap128"}));
}

TEST_F(SwitchTest, WeekdayStepResultAndReadBackAreSeparate) {
  const std::string request = R"({"cmd":"tmr_wday_up","slave_id":1,"protocol":"SIEMES-PLC-485"})";
  DeviceHandler up = StepTimerWeekdayHandler<WeekdayDirection::kUp>;
  // The statuses add up to -4 + 134 + 0 = 130, so res is fail, but the weekday depends on the
  // read's status alone and is still shown.
  rtu.script = {{-4, {}}, {134, {}}, {0, {0, 2}}};  // writes fail, read succeeds
  EXPECT_EQ(Run(up, request), R"({"op":"tmr_wday_up","res":"fail","tmr_wday":2})");
  // Both writes succeed here, yet the read's -3 makes the sum nonzero, and without a read value
  // tmr_wday is left out.
  rtu.script = {{}, {}, {-3, {}}};  // read fails
  EXPECT_EQ(Run(up, request), R"({"op":"tmr_wday_up","res":"fail"})");

  log.clear();
  EXPECT_EQ(Run(up, R"({"cmd":"tmr_wday_up","slave_id":1,"protocol":"x"})"),
            R"({"op":"tmr_wday_up","res":"fail"})");
  EXPECT_TRUE(log.empty());  // no transaction and no pause
}

// On the RK texts both numbers are cut to 8 bits and the coil is 1000 + 2 * n, plus 1 for off.
// Output 2 gives 1004 or 1005, 300 becomes 44 and gives 1088, 256 becomes 0 and gives 1000, and a
// coil_val of 257 becomes 1, which is on. The SIEMES texts keep 16 bits, so 257 is not 1 there and
// writes 2, off.
TEST_F(SwitchTest, CoilWriteAddressesTheOutput) {
  struct {
    const char* protocol;
    const char* members;
    const char* line;
  } cases[] = {
      {RK_485, R"("coil_num":2,"coil_val":0)", "rtu write s1 f5 @1005 =65280"},
      {RK_485, R"("coil_num":2,"coil_val":1)", "rtu write s1 f5 @1004 =65280"},
      {RK_485, R"("coil_num":2,"coil_val":257)", "rtu write s1 f5 @1004 =65280"},
      {RK_TCP, R"("coil_num":300,"coil_val":1)", "tcp write s1 f5 @1088 =65280"},
      {RK_TCP, R"("coil_num":300,"coil_val":0)", "tcp write s1 f5 @1089 =65280"},
      {RK_485, R"("coil_num":256,"coil_val":1)", "rtu write s1 f5 @1000 =65280"},
      {SIEMES_485, R"("coil_num":2,"coil_val":0)", "rtu write s1 f6 @2 =2"},
      {SIEMES_485, R"("coil_num":2,"coil_val":1)", "rtu write s1 f6 @2 =1"},
      {SIEMES_TCP, R"("coil_num":2,"coil_val":257)", "tcp write s1 f6 @2 =2"},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(Run(RunCoilWrite, std::string(R"({"cmd":"coil_write","slave_id":1,"protocol":)") +
                                    c.protocol + "," + c.members + "}"),
              R"({"op":"coil_write","res":0})");
    EXPECT_EQ(log, Lines{c.line}) << c.protocol << c.members;
  }
}

TEST_F(SwitchTest, CoilWriteReportsStatusAndRefusals) {
  // Unlike the switch commands, coil_write passes the status on as a number.
  rtu.script = {{133, {}}};
  EXPECT_EQ(Run(RunCoilWrite,
                R"({"cmd":"coil_write","slave_id":1,"protocol":"RK-PLC-485","coil_num":0,"coil_val":1})"),
            R"({"op":"coil_write","res":133})");
  log.clear();
  struct {
    const char* request;
    int res;
  } refusals[] = {
      // No selection: nothing sent, and never reported as a success.
      {R"({"cmd":"coil_write","slave_id":1,"coil_num":0,"coil_val":1})", -1},
      {R"({"cmd":"coil_write","slave_id":1,"protocol":"rk-plc-485","coil_num":0,"coil_val":1})", -1},
      // No output or value to switch.
      {R"({"cmd":"coil_write","slave_id":1,"protocol":"RK-PLC-485","coil_val":1})", -8},
      {R"({"cmd":"coil_write","slave_id":1,"protocol":"SIEMES-PLC-485","coil_num":0,"coil_val":"1"})", -8},
  };
  // The selection is judged first and gives -1 when there is none; with one, an absent coil_num or
  // a coil_val sent as text gives -8.
  for (const auto& r : refusals) {
    EXPECT_EQ(Run(RunCoilWrite, r.request),
              std::string(R"({"op":"coil_write","res":)") + std::to_string(r.res) + "}");
  }
  EXPECT_TRUE(log.empty());
}

}  // namespace
