/*
 * Runs the two schedule handlers against recording engines and compares the exact reply text and
 * the exact log of pauses and Modbus calls. Scripted answers are used up in call order, and a call
 * without one succeeds, so a script has to list an entry for each call before the one it wants to
 * fail. The request and answer helpers give neighbouring registers different values, so a swapped
 * or shifted register shows up in the comparison. The log keeps growing across runs, which is why
 * tests with several runs clear it in between.
 */
#include <gtest/gtest.h>

#include "device/recording_master.h"
#include "device/handlers.h"

namespace {

using Lines = std::vector<std::string>;
using ScheduleTest = DeviceTest;

// Spelled out again here rather than shared with the handler, so that a changed order there makes
// these tests fail.
const char* const kParts[] = {"onhour", "onmin", "offhour", "offmin"};

// A "tmr_write" request whose time member k holds k + 1; `enables` and
// `extra` are appended as they are.
std::string WriteRequest(const char* protocol, const std::string& enables,
                         int skip_time = -1) {
  // The protocol is pasted in as raw JSON: a text needs its own quotes, and a bare 4 becomes a
  // number.
  std::string r = std::string(R"({"cmd":"tmr_write","slave_id":1,"protocol":)") + protocol;
  for (int k = 0; k < 32; ++k) {
    // The default of -1 matches no k, so nothing is skipped.
    if (k == skip_time) continue;
    r += ",\"t" + std::to_string(k / 4 + 1) + "_" + kParts[k % 4] + "\":" + std::to_string(k + 1);
  }
  return r + enables + "}";
}

std::string BlockHex() {
  // The values 1 to 32 as four hex digits per register, high byte first: 0001 up to 0020, 128
  // characters in all.
  std::string hex;
  char byte[8];
  for (int k = 0; k < 32; ++k) {
    std::snprintf(byte, sizeof byte, "%04X", k + 1);
    hex += byte;
  }
  return hex;
}

// Starts with a comma because it follows the last time member. It covers the odd inputs: t5_en is
// missing and t7_en is a text, and both must count as 0, while 1 and 7 are neither 0 nor 65280.
const char kEnables[] =
    R"(,"t1_en":65280,"t2_en":0,"t3_en":1,"t4_en":7,"t6_en":65280,"t7_en":"1","t8_en":65280)";

TEST_F(ScheduleTest, WriteRkStepsAndPauses) {
  // Nothing is scripted, so all steps succeed. The write to 1056 must appear twice, once after the
  // times and once after the enables.
  EXPECT_EQ(Run(WriteTimerSchedule, WriteRequest(RK_485, kEnables)),
            R"({"op":"tmr_write","res":0,"res1":0,"res2":0,"res3":0})");
  // Enable values go to the coils unchanged; missing or non-number ones as 0.
  EXPECT_EQ(log, (Lines{"pause 100", "rtu multi s1 @30 n32 " + BlockHex(),
                        "rtu write s1 f5 @1056 =65280", "pause 200",
                        "rtu write s1 f5 @1160 =65280", "rtu write s1 f5 @1161 =0",
                        "rtu write s1 f5 @1162 =1", "rtu write s1 f5 @1163 =7",
                        "rtu write s1 f5 @1164 =0", "rtu write s1 f5 @1165 =65280",
                        "rtu write s1 f5 @1166 =0", "rtu write s1 f5 @1167 =65280",
                        "rtu write s1 f5 @1056 =65280", "pause 200"}));
}

TEST_F(ScheduleTest, WriteSiemesOverTcpAsSingleWrites) {
  Run(WriteTimerSchedule, WriteRequest(SIEMES_TCP, kEnables));
  Lines expected = {"pause 100"};
  for (int k = 0; k < 32; ++k) {
    // One write per time register, 450 to 481, in block order.
    expected.push_back("tcp write s1 f6 @" + std::to_string(450 + k) + " =" + std::to_string(k + 1));
  }
  expected.push_back("tcp write s1 f6 @16 =1");
  expected.push_back("pause 200");
  // 0xFF00 becomes 1 in the registers; other values stay.
  const int enables[] = {1, 0, 1, 7, 0, 1, 0, 1};
  for (int s = 0; s < 8; ++s) {
    expected.push_back("tcp write s1 f6 @" + std::to_string(482 + s) + " =" +
                       std::to_string(enables[s]));
  }
  expected.push_back("tcp write s1 f6 @16 =1");
  expected.push_back("pause 200");
  EXPECT_EQ(log, expected);
  // 32 times, 8 enables and 2 writes to register 16 make 42, plus 3 pauses.
  EXPECT_EQ(log.size(), 42u + 3u);
}

TEST_F(ScheduleTest, WriteSiemesOverSerialAndRkOverTcpAsOneBlock) {
  Run(WriteTimerSchedule, WriteRequest(SIEMES_485, ""));
  EXPECT_EQ(log[1], "rtu multi s1 @450 n32 " + BlockHex());
  EXPECT_EQ(log[2], "rtu write s1 f6 @16 =1");
  // One block, 8 enables and 2 closing writes make 11 calls, plus 3 pauses.
  EXPECT_EQ(log.size(), 14u);
  log.clear();
  Run(WriteTimerSchedule, WriteRequest(RK_TCP, ""));
  EXPECT_EQ(log[1], "tcp multi s1 @30 n32 " + BlockHex());
  EXPECT_EQ(log.size(), 14u);
}

TEST_F(ScheduleTest, WriteStepStatusesSumTheirFailures) {
  // The block fails; one enable write gets an exception; the rest succeed.
  rtu.script = {{-3, {}}, {}, {}, {}, {133, {}}};
  // The answers go to the block, the write to 1056 and then the enables, so 133 lands on the third
  // enable. The sum -3 + 133 gives 130.
  EXPECT_EQ(Run(WriteTimerSchedule, WriteRequest(RK_485, "")),
            R"({"op":"tmr_write","res":130,"res1":-3,"res2":133,"res3":0})");
  EXPECT_EQ(log.size(), 14u);  // the enables step ran after a failed times step
  log.clear();
  // One answer for each of the 11 writes: the block and its closing write give -2, the 8 enables
  // and theirs give -9.
  for (int i = 0; i < 11; ++i) rtu.script.push_back({-1, {}});
  EXPECT_EQ(Run(WriteTimerSchedule, WriteRequest(SIEMES_485, "")),
            R"({"op":"tmr_write","res":-11,"res1":-2,"res2":-9,"res3":0})");
}

TEST_F(ScheduleTest, WriteRefusals) {
  // Without a text "protocol": no reply text, after the first pause.
  EXPECT_EQ(Run(WriteTimerSchedule, WriteRequest("4", "")), "<none>");
  EXPECT_EQ(log, Lines{"pause 100"});

  // An unknown text, or a missing or non-number time, sends nothing.
  const std::string unsent[] = {
      WriteRequest("\"SIEMES\"", ""),
      WriteRequest(RK_485, "", 0),
      WriteRequest(SIEMES_TCP, "", 31),
      WriteRequest(RK_485, R"(,"t3_onmin":"05")", 9),
  };
  // Member 9 is t3_onmin, since 9 / 4 + 1 is 3 and 9 % 4 is 1; the last request leaves out the
  // number and supplies a text instead.
  for (const std::string& request : unsent) {
    log.clear();
    EXPECT_EQ(Run(WriteTimerSchedule, request),
              R"({"op":"tmr_write","res":-16,"res1":-8,"res2":-8,"res3":0})");
    // The pauses remain although nothing is sent, but the later two are 100 instead of 200.
    EXPECT_EQ(log, (Lines{"pause 100", "pause 100", "pause 100"})) << request;
  }
}

std::string ReadRequest(const char* protocol) {
  return std::string(R"({"cmd":"tmr_read","slave_id":1,"protocol":)") + protocol + "}";
}

// Register values as a read's data bytes.
Answer Registers(int first, int count, int (*value)(int)) {
  // Puts the high byte first: 450 becomes 0x01, 0xC2. The value function receives the register
  // address, not an index, and being a plain function pointer it takes only lambdas without
  // captures.
  Answer a;
  for (int r = first; r < first + count; ++r) {
    a.data.push_back(static_cast<uint8_t>(value(r) >> 8));
    a.data.push_back(static_cast<uint8_t>(value(r)));
  }
  return a;
}

// Ends with a comma, so the caller has to append at least one more member.
std::string TimeMembers(int (*value)(int k)) {
  std::string text;
  for (int k = 0; k < 32; ++k) {
    text += "\"t" + std::to_string(k / 4 + 1) + "_" + kParts[k % 4] + "\":" +
            std::to_string(value(k)) + ",";
  }
  return text;
}

TEST_F(ScheduleTest, ReadRkOverSerial) {
  auto times = [](int r) { return r - 30 + 100; };  // register 30 + k holds 100 + k
  rtu.script = {{}, Registers(30, 8, times), Registers(38, 8, times), Registers(46, 8, times),
                Registers(54, 8, times), {0, {0x05}}, {0, {0, 4}}};
  // The empty first answer belongs to the read request, the next four to the times. The byte 0x05
  // has bits 0 and 2 set, which enables slots 1 and 3.
  EXPECT_EQ(Run(ReadTimerSchedule, ReadRequest(RK_485)),
            "{" + TimeMembers([](int k) { return 100 + k; }) +
                R"("t1_en":1,"t2_en":0,"t3_en":1,"t4_en":0,"t5_en":0,"t6_en":0,"t7_en":0,"t8_en":0,)"
                R"("tmr_wday":4,"op":"tmr_read","res1":0,"res2":0,"res":0})");
  // The capacity falls by 16 bytes per piece of 8 registers, from 260 to 212.
  EXPECT_EQ(log, (Lines{"pause 100", "rtu write s1 f5 @1057 =65280", "pause 100",
                        "rtu read s1 f3 @30 n8 cap260", "rtu read s1 f3 @38 n8 cap244",
                        "rtu read s1 f3 @46 n8 cap228", "rtu read s1 f3 @54 n8 cap212",
                        "rtu read s1 f1 @1160 n8 cap260", "pause 100", "pause 100",
                        "rtu read s1 f3 @66 n1 cap260"}));
}

TEST_F(ScheduleTest, ReadSiemesOverSerialOverlapsItsReads) {
  auto memory = [](int r) { return r; };  // each register holds its own address
  rtu.script = {{},
                Registers(450, 8, memory),
                Registers(458, 16, memory),
                Registers(466, 16, memory),
                Registers(474, 16, memory),  // also reaches the enable registers
                Registers(482, 8, [](int r) { return r == 483 ? 2 : r == 482 ? 1 : 0; }),
                {0, {0, 1}}};
  // The piece at 474 lands at byte 48 and brings 32 bytes, so registers 482 to 489 fall behind the
  // 64 bytes of times and must not show up among them. Register 483 holds 2 to show that register
  // enables are reported whole, not cut to one bit.
  EXPECT_EQ(Run(ReadTimerSchedule, ReadRequest(SIEMES_485)),
            "{" + TimeMembers([](int k) { return 450 + k; }) +
                R"("t1_en":1,"t2_en":2,"t3_en":0,"t4_en":0,"t5_en":0,"t6_en":0,"t7_en":0,"t8_en":0,)"
                R"("tmr_wday":1,"op":"tmr_read","res1":0,"res2":0,"res":0})");
  EXPECT_EQ(log, (Lines{"pause 100", "rtu write s1 f6 @16 =2", "pause 100",
                        "rtu read s1 f3 @450 n8 cap260", "rtu read s1 f3 @458 n16 cap244",
                        "rtu read s1 f3 @466 n16 cap228", "rtu read s1 f3 @474 n16 cap212",
                        "rtu read s1 f3 @482 n8 cap260", "pause 100", "pause 100",
                        "rtu read s1 f3 @25 n1 cap260"}));
}

TEST_F(ScheduleTest, ReadOverTcpIsOneTimesRead) {
  Run(ReadTimerSchedule, ReadRequest(RK_TCP));
  // The coil family reads its enables with function 1, the register family below with function 3.
  EXPECT_EQ(log, (Lines{"pause 100", "tcp write s1 f5 @1057 =65280", "pause 100",
                        "tcp read s1 f3 @30 n32 cap260", "tcp read s1 f1 @1160 n8 cap260",
                        "pause 100", "pause 100", "tcp read s1 f3 @66 n1 cap260"}));
  log.clear();
  Run(ReadTimerSchedule, ReadRequest(SIEMES_TCP));
  EXPECT_EQ(log, (Lines{"pause 100", "tcp write s1 f6 @16 =2", "pause 100",
                        "tcp read s1 f3 @450 n32 cap260", "tcp read s1 f3 @482 n8 cap260",
                        "pause 100", "pause 100", "tcp read s1 f3 @25 n1 cap260"}));
}

TEST_F(ScheduleTest, ReadPartialFailures) {
  auto times = [](int r) { return r - 30 + 100; };
  // The read command's failure does not count; the first times read fails.
  rtu.script = {{-4, {}}, {-4, {}}, Registers(38, 8, times), Registers(46, 8, times),
                Registers(54, 8, times), {0, {0xFF}}, {0, {0, 6}}};
  std::string reply = Run(ReadTimerSchedule, ReadRequest(RK_485));
  // Both scripted failures are -4, yet res is -4 and not -8, because the status of the read
  // request is dropped. The eight times of the failed piece stay 0.
  EXPECT_EQ(reply,
            "{" + TimeMembers([](int k) { return k < 8 ? 0 : 100 + k; }) +
                R"("t1_en":1,"t2_en":1,"t3_en":1,"t4_en":1,"t5_en":1,"t6_en":1,"t7_en":1,"t8_en":1,)"
                R"("tmr_wday":6,"op":"tmr_read","res1":-4,"res2":0,"res":-4})");

  // The enables read fails: no enables, the weekday still comes.
  tcp.script = {{}, {}, {129, {}}, {0, {0, 2}}};
  // The times read succeeds here but brings no data, so the times are 0 while res1 is 0 as well.
  EXPECT_EQ(Run(ReadTimerSchedule, ReadRequest(RK_TCP)),
            "{" + TimeMembers([](int) { return 0; }) +
                R"("tmr_wday":2,"op":"tmr_read","res1":0,"res2":129,"res":129})");

  // Nothing answers.
  for (int i = 0; i < 7; ++i) rtu.script.push_back({-1, {}});
  // Seven failures: the read request, which is not counted, four times pieces, the enables and the
  // weekday. That makes -4 - 1 - 1 = -6, and neither enables nor weekday appear.
  EXPECT_EQ(Run(ReadTimerSchedule, ReadRequest(SIEMES_485)),
            "{" + TimeMembers([](int) { return 0; }) +
                R"("op":"tmr_read","res1":-4,"res2":-1,"res":-6})");
}

TEST_F(ScheduleTest, ReadRefusals) {
  EXPECT_EQ(Run(ReadTimerSchedule, R"({"cmd":"tmr_read","slave_id":1})"), "<none>");
  EXPECT_EQ(log, Lines{"pause 100"});
  log.clear();
  // An unknown text reads nothing, so it reports nothing read and does not
  // pause for a PLC it never addressed.
  EXPECT_EQ(Run(ReadTimerSchedule, ReadRequest("\"RK-PLC-\"")),
            R"({"op":"tmr_read","res1":-8,"res2":-8,"res":-16})");
  // One pause, where a refused write has three.
  EXPECT_EQ(log, Lines{"pause 100"});
}

}  // namespace
