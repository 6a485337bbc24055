/*
 * Checks the "get_data" command from request to printed reply, with scripted answers standing in
 * for the cabinet and a log of the reads sent. The cases follow a poll's possible outcomes: a
 * short reply, an unmatched selection, a full decode, and failed reads with their fallback values.
 * The last tests pin the calendar text on its own. Scripted answers are used up in read order, so
 * each script has to list them in the order of the family's poll table.
 */
#include "device/live_status.h"

#include <gtest/gtest.h>

#include "device/recording_master.h"
#include "device/handlers.h"

namespace {

// Adds a helper that runs one poll and strips the time from the reply, since the clock's value
// changes between runs and would defeat an exact comparison.
class LiveStatusTest : public DeviceTest {
 protected:
  // The printed reply without "time", after checking its form.
  std::string Poll(const std::string& request) {
    std::string printed = Run(PollLiveStatus, request);
    cJSON* reply = cJSON_Parse(printed.c_str());
    // "ret" must be the first member and "time" the second; the check walks the list rather than
    // looking the names up, so a change of order fails.
    EXPECT_STREQ(reply->child->string, "ret");
    const cJSON* time = reply->child->next;
    EXPECT_STREQ(time->string, "time");
    EXPECT_EQ(std::string(time->valuestring).size(), 25u);
    EXPECT_EQ(std::string(time->valuestring).back(), '\n');
    cJSON_DeleteItemFromObject(reply, "time");
    char* text = cJSON_PrintUnformatted(reply);
    // Copied before the printed buffer is freed.
    std::string result = text;
    cJSON_free(text);
    cJSON_Delete(reply);
    return result;
  }

  // An answer with status 0, which is success, carrying these data bytes.
  static Answer Bytes(std::vector<uint8_t> data) { return {0, std::move(data)}; }
};

// Y1 to Y8 and the measurements look the same whether the selection is unmatched or the reads
// failed, so both kinds of test share these two texts.
const char kAllY[] = R"("Y1":-1,"Y2":-1,"Y3":-1,"Y4":-1,"Y5":-1,"Y6":-1,"Y7":-1,"Y8":-1)";
const char kAllQuestion[] =
    R"("temp":"?","humi":"?","volt_u":"?","volt_v":"?","volt_w":"?","curr_u":"?","curr_v":"?","curr_w":"?","power":"?")";

TEST_F(LiveStatusTest, ShortReplyWithoutUsableSlaveOrProtocol) {
  // A slave id of 65536 is cut down to 0, and the string "1" is no usable id either. The last
  // request has a valid id but no protocol member at all.
  const char* requests[] = {
      R"({"cmd":"get_data"})",
      R"({"cmd":"get_data","slave_id":0,"protocol":"RK-PLC-485"})",
      R"({"cmd":"get_data","slave_id":65536,"protocol":"RK-PLC-485"})",
      R"({"cmd":"get_data","slave_id":"1","protocol":"RK-PLC-485"})",
      R"({"cmd":"get_data","slave_id":1})",
  };
  for (const char* request : requests) {
    EXPECT_EQ(Poll(request), R"({"ret":"data"})") << request;
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(LiveStatusTest, UnmatchedSelectionSendsNothing) {
  // Only "mode" and "smoke" appear between the outputs and the measurements. The clock, "comm",
  // "tmr_en", "hightemp_alarm" and "automanual" are left out here, whereas failed reads of a known
  // family leave out only the clock.
  const std::string expected =
      std::string(R"({"ret":"data",)") + kAllY + R"(,"mode":0,"smoke":0,)" + kAllQuestion + "}";
  // In each of these the protocol member is present, so the request passes the short-reply check
  // and fails only at the selection. The match is case-sensitive, and a number matches nothing.
  const char* requests[] = {
      R"({"cmd":"get_data","slave_id":1,"protocol":""})",
      R"({"cmd":"get_data","slave_id":1,"protocol":"rk-plc-485"})",
      R"({"cmd":"get_data","slave_id":1,"protocol":3})",
  };
  for (const char* request : requests) EXPECT_EQ(Poll(request), expected) << request;
  EXPECT_TRUE(log.empty());
}

TEST_F(LiveStatusTest, SeventeenReadsInOrderForEachFamily) {
  struct Read {
    unsigned function, start, count, capacity;
  };
  // Eight coils fit in one byte, hence capacity 1. The clock's seven registers need 14 of its 16
  // bytes, and power's two registers need all 4.
  const Read rk[] = {{1, 0, 8, 1},       {3, 70, 7, 16},     {1, 4072, 1, 4},  {1, 1137, 1, 4},
                     {1, 1058, 1, 4},    {1, 1145, 1, 4},    {1, 1136, 1, 4},  {1, 1048, 1, 4},
                     {3, 1004, 1, 4},    {3, 1014, 1, 4},    {3, 1022, 1, 4},  {3, 1032, 1, 4},
                     {3, 1042, 1, 4},    {3, 1058, 1, 4},    {3, 1068, 1, 4},  {3, 1078, 1, 4},
                     {3, 1086, 2, 4}};
  // Here several flags are holding registers (function 3) or discrete inputs (function 2) instead
  // of coils, so their decoding differs from the other family's too.
  const Read siemes[] = {{1, 0, 8, 1},    {3, 660, 7, 16},  {3, 17, 1, 4},   {2, 0, 1, 4},
                         {3, 11, 1, 4},   {2, 2, 1, 4},     {3, 18, 1, 4},   {3, 10, 1, 4},
                         {3, 1006, 1, 4}, {3, 1005, 1, 4},  {3, 1104, 1, 4}, {3, 1109, 1, 4},
                         {3, 1114, 1, 4}, {3, 1119, 1, 4},  {3, 1124, 1, 4}, {3, 1129, 1, 4},
                         {3, 1134, 2, 4}};
  struct Case {
    const char* request;
    const char* engine;
    unsigned slave;
    const Read* reads;
  } cases[] = {
      // 257 and 1.9 both address slave 1.
      {R"({"cmd":"get_data","slave_id":257,"protocol":)" RK_485 "}", "rtu", 1, rk},
      {R"({"cmd":"get_data","slave_id":1.9,"protocol":)" RK_TCP "}", "tcp", 1, rk},
      {R"({"cmd":"get_data","slave_id":2,"protocol":)" SIEMES_485 "}", "rtu", 2, siemes},
      {R"({"cmd":"get_data","slave_id":3,"protocol":)" SIEMES_TCP "}", "tcp", 3, siemes},
  };
  for (const Case& c : cases) {
    // The log is shared by both engines and grows across calls, so it is emptied before each case.
    log.clear();
    Poll(c.request);
    std::vector<std::string> expected;
    for (size_t i = 0; i < 17; ++i) {
      const Read& r = c.reads[i];
      expected.push_back(std::string(c.engine) + " read s" + std::to_string(c.slave) + " f" +
                         std::to_string(r.function) + " @" + std::to_string(r.start) + " n" +
                         std::to_string(r.count) + " cap" + std::to_string(r.capacity));
    }
    EXPECT_EQ(log, expected) << c.request;
  }
}

TEST_F(LiveStatusTest, DecodesEveryValueUnsigned) {
  // One answer per read, seventeen in all. The 0xFFFF values show that nothing is sign-extended:
  // "temp" reads 65535 rather than -1, and "power" 4294967295.
  rtu.script = {
      Bytes({0x81}),                                                     // Y1..Y8
      Bytes({0x07, 0xE4, 0, 3, 0, 28, 0, 10, 0, 20, 0, 30, 0, 6}),       // clock
      Bytes({1}), Bytes({0}), Bytes({3}), Bytes({1}), Bytes({0}), Bytes({1}),  // flags
      Bytes({0xFF, 0xFF}),                                               // temp
      Bytes({0, 50}), Bytes({0, 220}), Bytes({0, 221}), Bytes({0, 222}),
      Bytes({0, 5}), Bytes({0, 6}), Bytes({0, 7}),
      Bytes({0xFF, 0xFF, 0xFF, 0xFF}),                                   // power
  };
  EXPECT_EQ(Poll(R"({"cmd":"get_data","slave_id":1,"protocol":"RK-PLC-485"})"),
            R"({"ret":"data","Y1":1,"Y2":0,"Y3":0,"Y4":0,"Y5":0,"Y6":0,"Y7":0,"Y8":1,)"
            R"("year":2020,"month":3,"mday":28,"hour":10,"min":20,"sec":30,"wday":6,)"
            R"("comm":1,"mode":0,"tmr_en":3,"smoke":1,"hightemp_alarm":0,"automanual":1,)"
            R"("temp":65535,"humi":50,"volt_u":220,"volt_v":221,"volt_w":222,)"
            R"("curr_u":5,"curr_v":6,"curr_w":7,"power":4294967295})");
}

TEST_F(LiveStatusTest, SiemesFlagsInRegistersDecodeBothBytes) {
  // Bytes 1 and 0 make 256, and bytes 0 and 1 make 1. A decoder that took only the first byte
  // would report 1 for "comm" and 0 for "tmr_en".
  tcp.script = {Bytes({0}), Bytes(std::vector<uint8_t>(14, 0)),
                Bytes({1, 0}),   // comm register 0x0100
                Bytes({1}),      // mode input
                Bytes({0, 1}),   // tmr_en
                Bytes({0}),      // smoke input
                Bytes({0, 1}),   // hightemp_alarm
                Bytes({0, 0})};  // automanual
  // Fills the eight measurements from "temp" to "curr_w", so that the next answer lands on the
  // power read. There the high word 1 gives 65536; swapped words would give 1.
  for (int i = 0; i < 8; ++i) tcp.script.push_back(Bytes({0, 0}));
  tcp.script.push_back(Bytes({0, 1, 0, 0}));  // power 0x0001 0x0000
  std::string reply = Poll(R"({"cmd":"get_data","slave_id":1,"protocol":)" SIEMES_TCP "}");
  EXPECT_NE(reply.find(R"("comm":256,"mode":1,"tmr_en":1,"smoke":0,"hightemp_alarm":1,"automanual":0,)"),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find(R"("power":65536})"), std::string::npos) << reply;
}

TEST_F(LiveStatusTest, FailedReadsTakeTheFailureColumn) {
  // No steps are passed by the command, so a dead link does not end the poll early and all
  // seventeen answers are used.
  for (int i = 0; i < 17; ++i) rtu.script.push_back({modbus_status::kNoPort, {}});
  EXPECT_EQ(Poll(R"({"cmd":"get_data","slave_id":1,"protocol":"SIEMES-PLC-485"})"),
            std::string(R"({"ret":"data",)") + kAllY +
                R"(,"comm":0,"mode":0,"tmr_en":-1,"smoke":0,"hightemp_alarm":0,"automanual":-1,)" +
                kAllQuestion + "}");
  EXPECT_EQ(log.size(), 17u);  // every read ran
}

TEST_F(LiveStatusTest, MissingEngineCountsAsClosedLink) {
  // A known protocol with no engine still selects a family, so the reply carries the failed-read
  // values rather than the shorter unmatched set.
  engines.rtu = nullptr;
  engines.tcp = nullptr;
  const std::string failed =
      std::string(R"({"ret":"data",)") + kAllY +
      R"(,"comm":0,"mode":0,"tmr_en":-1,"smoke":0,"hightemp_alarm":0,"automanual":-1,)" +
      kAllQuestion + "}";
  EXPECT_EQ(Poll(R"({"cmd":"get_data","slave_id":1,"protocol":"RK-PLC-485"})"), failed);
  EXPECT_EQ(Poll(R"({"cmd":"get_data","slave_id":1,"protocol":)" SIEMES_TCP "}"), failed);
  EXPECT_TRUE(log.empty());
}

TEST_F(LiveStatusTest, OnlyTheClockMissingWhenItsReadFails) {
  // The first answer succeeds with no data, so its bytes stay zero and Y1 to Y8 read 0, not -1.
  // Reads past the end of the script also succeed with zeros, which leaves the clock as the only
  // failure.
  rtu.script = {Answer{}, Answer{131, {}}};  // the clock read gets an exception
  EXPECT_EQ(Poll(R"({"cmd":"get_data","slave_id":1,"protocol":"RK-PLC-485"})"),
            R"({"ret":"data","Y1":0,"Y2":0,"Y3":0,"Y4":0,"Y5":0,"Y6":0,"Y7":0,"Y8":0,)"
            R"("comm":0,"mode":0,"tmr_en":0,"smoke":0,"hightemp_alarm":0,"automanual":0,)"
            R"("temp":0,"humi":0,"volt_u":0,"volt_v":0,"volt_w":0,)"
            R"("curr_u":0,"curr_v":0,"curr_w":0,"power":0})");
}

TEST(CalendarTimeText, FixedWidthWithSpacePaddedDay) {
  std::tm t{};
  // The tm fields count years from 1900 and months from 0, so month 2 prints as "Mar". The weekday
  // is printed from tm_wday and is not worked out from the date.
  t.tm_year = 2020 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_wday = 6;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 1;
  EXPECT_EQ(CalendarTimeText(t), "Sat Mar  7 09:05:01 2020\n");
  // A two-digit day takes up the padding space, so the text keeps its length of 25.
  t.tm_mday = 28;
  t.tm_mon = 11;
  t.tm_wday = 1;
  t.tm_hour = 23;
  EXPECT_EQ(CalendarTimeText(t), "Mon Dec 28 23:05:01 2020\n");
}

TEST(CalendarTimeText, LocalTimeIsTwentyFiveCharacters) {
  // The current time varies, so only the length and the closing line feed can be checked.
  std::string text = LocalTimeText();
  EXPECT_EQ(text.size(), 25u);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
