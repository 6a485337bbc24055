/*
 * Checks the two set-point handlers by the transactions they send and the reply text they give. A
 * test fills an engine's script when it needs more than plain success, passes a request to Run,
 * then compares the reply and the log that both engines share. Each transaction takes one answer
 * from the front of the script. The log grows from one Run to the next, so tests that compare it
 * case by case clear it first.
 */
#include <gtest/gtest.h>

#include "device/recording_master.h"
#include "device/handlers.h"

namespace {

using Lines = std::vector<std::string>;
using SetpointTest = DeviceTest;

// The protocol is pasted in as raw JSON, so a text must bring its own quotes, while a bare 1
// becomes a number.
std::string WriteRequest(const char* protocol, const char* values) {
  return std::string(R"({"cmd":"temp_write","slave_id":1,"protocol":)") + protocol + "," + values +
         "}";
}
std::string ReadRequest(const char* protocol) {
  return std::string(R"({"cmd":"temp_read","slave_id":1,"protocol":)") + protocol + "}";
}

const char kValues[] = R"("temp_acon":28,"temp_acoff":24,"temp_stop":45)";

TEST_F(SetpointTest, WritesInHandlingOrder) {
  struct {
    const char* protocol;
    Lines lines;
  } cases[] = {
      {RK_485, {"rtu multi s1 @1200 n1 001C", "rtu multi s1 @1202 n1 0018", "rtu multi s1 @1204 n1 002D"}},
      {RK_TCP, {"tcp multi s1 @1200 n1 001C", "tcp multi s1 @1202 n1 0018", "tcp multi s1 @1204 n1 002D"}},
      {SIEMES_485, {"rtu write s1 f6 @1501 =28", "rtu write s1 f6 @1502 =24", "rtu write s1 f6 @1500 =45"}},
      {SIEMES_TCP, {"tcp write s1 f6 @1501 =28", "tcp write s1 f6 @1502 =24", "tcp write s1 f6 @1500 =45"}},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(Run(WriteTemperatureSetpoints, WriteRequest(c.protocol, kValues)),
              R"({"op":"temp_write","res":0})");
    EXPECT_EQ(log, c.lines) << c.protocol;
  }
  log.clear();
  // Values lose their fraction and keep 16 bits: -1 goes out as FFFF, 65536 as 0000, and 45.7 as
  // 45, which is 002D.
  Run(WriteTemperatureSetpoints,
      WriteRequest(RK_485, R"("temp_acon":-1,"temp_acoff":65536,"temp_stop":45.7)"));
  EXPECT_EQ(log, (Lines{"rtu multi s1 @1200 n1 FFFF", "rtu multi s1 @1202 n1 0000",
                        "rtu multi s1 @1204 n1 002D"}));
}

TEST_F(SetpointTest, WriteSumsStatusesAndRunsEveryWrite) {
  rtu.script = {{-1, {}}, {-1, {}}, {-1, {}}};
  EXPECT_EQ(Run(WriteTemperatureSetpoints, WriteRequest(RK_485, kValues)),
            R"({"op":"temp_write","res":-3})");
  tcp.script = {{}, {134, {}}, {}};
  EXPECT_EQ(Run(WriteTemperatureSetpoints, WriteRequest(SIEMES_TCP, kValues)),
            R"({"op":"temp_write","res":134})");
  // Three writes on each engine, all still in the uncleared log: a failed write does not stop the
  // ones after it.
  EXPECT_EQ(log.size(), 6u);
}

TEST_F(SetpointTest, WriteRefusalsSendNothing) {
  const std::string requests[] = {
      WriteRequest("1", kValues),
      std::string(R"({"cmd":"temp_write","slave_id":1,)") + kValues + "}",
      WriteRequest(RK_485, R"("temp_acon":28,"temp_acoff":24)"),
      WriteRequest(SIEMES_485, R"("temp_acon":28,"temp_acoff":null,"temp_stop":45)"),
  };
  // A numeric or absent protocol and an absent or null set-point all give -8, and the good values
  // beside them are not written either.
  for (const std::string& request : requests) {
    EXPECT_EQ(Run(WriteTemperatureSetpoints, request), R"({"op":"temp_write","res":-8})")
        << request;
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(SetpointTest, ReadsBackInHandlingOrder) {
  // The high byte comes first and the result is unsigned, so FF FF reads as 65535, not -1.
  rtu.script = {{0, {0, 28}}, {0, {0, 24}}, {0, {0xFF, 0xFF}}};
  EXPECT_EQ(Run(ReadTemperatureSetpoints, ReadRequest(SIEMES_485)),
            R"({"temp_acon":28,"temp_acoff":24,"temp_stop":65535,"op":"temp_read","res":0})");
  EXPECT_EQ(log, (Lines{"rtu read s1 f3 @1501 n1 cap260", "rtu read s1 f3 @1502 n1 cap260",
                        "rtu read s1 f3 @1500 n1 cap260"}));
  log.clear();
  Run(ReadTemperatureSetpoints, ReadRequest(RK_TCP));
  EXPECT_EQ(log, (Lines{"tcp read s1 f3 @1200 n1 cap260", "tcp read s1 f3 @1202 n1 cap260",
                        "tcp read s1 f3 @1204 n1 cap260"}));
}

// The running sum stays nonzero after a failure: in the second case 0 + 131 + 0 keeps temp_stop
// out of the reply although its own read succeeds.
TEST_F(SetpointTest, ReadStopsReportingAtTheFirstFailure) {
  struct {
    std::deque<Answer> script;
    const char* reply;
  } cases[] = {
      {{{-4, {}}, {0, {0, 24}}, {0, {0, 45}}}, R"({"op":"temp_read","res":-4})"},
      {{{0, {0, 28}}, {131, {}}, {0, {0, 45}}}, R"({"temp_acon":28,"op":"temp_read","res":131})"},
      {{{-1, {}}, {-1, {}}, {-1, {}}}, R"({"op":"temp_read","res":-3})"},
  };
  for (auto& c : cases) {
    log.clear();
    rtu.script = c.script;
    EXPECT_EQ(Run(ReadTemperatureSetpoints, ReadRequest(RK_485)), c.reply);
    EXPECT_EQ(log.size(), 3u);  // every read ran
  }
}

TEST_F(SetpointTest, ReadWithoutSelectionSendsNothing) {
  EXPECT_EQ(Run(ReadTemperatureSetpoints, ReadRequest("1")), R"({"op":"temp_read","res":-8})");
  EXPECT_EQ(Run(ReadTemperatureSetpoints, ReadRequest("\"\"")), R"({"op":"temp_read","res":-8})");
  EXPECT_TRUE(log.empty());
}

}  // namespace
