/*
 * Checks RTU transactions down to the exact bytes sent, the number of polls and the length of each
 * pause, on a fake clock and a fake serial port. A test scripts what successive polls find, runs a
 * transaction, then compares the status with what the device and the clock recorded. The link
 * remembers between transactions when it last heard a byte and whether a late reply may still
 * come, so the order of calls within a test matters. Many tests therefore clear the recorded
 * sleeps, reads or writes before the call they measure.
 */
#include "modbus/rtu.h"

#include <gtest/gtest.h>

#include "link/link_fakes.h"
#include "link/serial_link.h"
#include "modbus/crc.h"
#include "modbus/master.h"

namespace {

using namespace modbus_status;

// Takes the frame by value, so callers can pass a literal or keep their own bytes unchanged. The
// CRC is appended low byte first, as it travels.
Bytes WithCrc(Bytes frame) {
  uint16_t crc = ModbusCrc16(frame.data(), static_cast<uint16_t>(frame.size()));
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

// The plain bit-by-bit form of the same CRC, to check the tables against.
uint16_t BitwiseCrc(const Bytes& data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

TEST(ModbusCrc16, MatchesPublishedFrameAndBitwiseForm) {
  EXPECT_EQ(WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}),
            (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
  Bytes data;
  for (int i = 0; i < 300; ++i) {
    // The data grows by one byte a round, so every length from 1 to 300 is compared. As 37 is odd,
    // the first 256 rounds run through every byte value.
    data.push_back(static_cast<uint8_t>(i * 37 + 11));
    ASSERT_EQ(ModbusCrc16(data.data(), static_cast<uint16_t>(data.size())), BitwiseCrc(data));
  }
  // With no bytes the CRC stays at its initial value, and the null pointer must not be read.
  EXPECT_EQ(ModbusCrc16(nullptr, 0), 0xFFFF);
}

// The members are built in the order declared: the link takes the clock and the ports, and the
// master takes the link, so those two have to stay ahead of it. The device is shared with the fake
// ports, which lets a test script it and inspect it while the link has it open.
class RtuTest : public ::testing::Test {
 protected:
  RtuTest() : link_(clock_, {}, ports_.Factory()), master_(link_) {
    device_ = ports_.Add("P");
    EXPECT_TRUE(link_.Open("P"));
  }
  // Scripts the polls: chunk i is what poll i finds.
  void Polls(std::initializer_list<Bytes> chunks) { device_->script.assign(chunks); }

  FakeClock clock_;
  FakeSerialPorts ports_;
  SerialLink link_;
  RtuMaster master_;
  std::shared_ptr<FakeSerialDevice> device_;
};

TEST_F(RtuTest, ReadSendsExactFrameAndCollectsReply) {
  Bytes reply = WithCrc({0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD});
  Polls({reply});
  // The 0xEE filler shows which bytes the read left alone: the reply carries four data bytes, so
  // the last four must survive.
  uint8_t dest[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(master_.Read(1, 3, 0, 10, dest, 8), kOk);
  ASSERT_EQ(device_->written.size(), 1u);
  EXPECT_EQ(device_->written[0], (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
  EXPECT_EQ(device_->purges, 1);
  EXPECT_EQ(Bytes(dest, dest + 8), (Bytes{0x12, 0x34, 0xAB, 0xCD, 0xEE, 0xEE, 0xEE, 0xEE}));
  // One pause before the reply is seen, four empty polls after it.
  EXPECT_EQ(clock_.sleeps, (std::vector<int>{5, 5, 5, 5, 5}));
}

TEST_F(RtuTest, ReadCopiesAtMostCapacity) {
  Bytes data = {0x01, 0x03, 20};
  for (int i = 0; i < 20; ++i) data.push_back(static_cast<uint8_t>(i + 1));
  // The reply is whole and valid with 20 data bytes, but the capacity is 4. The surplus is dropped
  // without an error, and the two filler bytes behind the room must stay.
  Polls({WithCrc(data)});
  uint8_t dest[6] = {0, 0, 0, 0, 0xEE, 0xEE};
  EXPECT_EQ(master_.Read(1, 3, 0, 10, dest, 4), kOk);
  EXPECT_EQ(Bytes(dest, dest + 6), (Bytes{1, 2, 3, 4, 0xEE, 0xEE}));
}

// Judges byte runs directly, without polling. The cases also fix the order of the checks: a
// five-byte exception is recognised before CRC and slave are looked at, then the length must fit
// the byte count, then the CRC, then the slave. An exception's status is its function byte, so
// 0x83 gives 131 whatever the exception code is.
TEST_F(RtuTest, JudgesReadReplies) {
  Bytes good = WithCrc({0x01, 0x03, 0x02, 0x00, 0x07});
  Bytes bad_crc = good;
  bad_crc.back() ^= 1;
  Bytes other_slave_bad_crc = bad_crc;
  other_slave_bad_crc[0] = 2;
  struct Case {
    const char* what;
    Bytes reply;
    ModbusStatus status;
  } cases[] = {
      {"good", good, kOk},
      {"corrupted crc", bad_crc, kBadCrc},
      {"crc checked before the slave", other_slave_bad_crc, kBadCrc},
      {"other slave", WithCrc({0x02, 0x03, 0x02, 0x00, 0x07}), kMismatch},
      {"other function", WithCrc({0x01, 0x04, 0x02, 0x00, 0x07}), kWrongFunction},
      {"exception, any crc", {0x01, 0x83, 0x02, 0x00, 0x00}, 131},
      {"exception from another slave", {0x09, 0x83, 0x02, 0x12, 0x34}, 131},
      {"five bytes, no exception", {0x01, 0x03, 0x02, 0x00, 0x00}, kBadReply},
      {"two bytes short", WithCrc({0x01, 0x03, 0x04, 0x00, 0x07}), kBadReply},
      {"two bytes long", WithCrc({0x01, 0x03, 0x00, 0x00, 0x07}), kBadReply},
      {"one byte", {0x01}, kBadReply},
  };
  for (const Case& c : cases) {
    uint8_t dest[2] = {0xEE, 0xEE};
    EXPECT_EQ(JudgeRtuRead(c.reply.data(), c.reply.size(), 1, 3, dest, 2), c.status) << c.what;
    if (c.status != kOk) {
      EXPECT_EQ(dest[0], 0xEE) << c.what << ": destination untouched";
    }
  }
}

TEST_F(RtuTest, FrameEndsAfterFourEmptyPollsNotThree) {
  Bytes reply = WithCrc({0x01, 0x03, 0x02, 0x00, 0x07});
  Bytes head(reply.begin(), reply.begin() + 3), tail(reply.begin() + 3, reply.end());
  uint8_t dest[2];

  Polls({{}, head, {}, {}, {}, tail});  // a gap of three empty polls
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kOk);
  // Two polls up to the head, three empty ones, one that finds the tail, then the four that end
  // the frame: ten in all. The tail sets the idle count back to zero, so the earlier three do not
  // count toward the end.
  EXPECT_EQ(clock_.sleeps.size(), 2u + 3u + 1u + 4u);

  Polls({head, {}, {}, {}, {}, tail});  // a gap of four: the head is judged alone
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kBadReply);
  EXPECT_FALSE(device_->script.empty()) << "the tail is never read";
}

// The page host's engine: a reply ends as soon as it is as long as it says.
class RtuKnownLengthTest : public RtuTest {
 protected:
  // Shares the link with master_, and so also its record of the last byte heard.
  RtuMaster known_{link_, kRtuTiming, RtuFrameEnd::kKnownLength};
};

// The sleeps tell how each reply ended. A read of one register announces 5 + 2 = 7 bytes, so a
// sound reply costs a single 5 ms poll. A wrong CRC, an eighth byte or a missing one falls back to
// silence, which adds four empty polls. The split read shows that an empty poll inside a frame
// does not end it.
TEST_F(RtuKnownLengthTest, ReplyEndsAtItsLengthWhenItsCrcChecksElseOnSilence) {
  Bytes read = WithCrc({0x01, 0x03, 0x02, 0x00, 0x07});
  Bytes bad_crc = read;
  bad_crc.back() ^= 1;
  Bytes longer = read;
  longer.push_back(0x55);
  enum Op { kRead, kWriteSingle, kWriteMultiple };
  struct Case {
    const char* what;
    Op op;
    std::vector<Bytes> polls;
    ModbusStatus status;
    std::vector<int> sleeps;
  } cases[] = {
      {"read", kRead, {read}, kOk, {5}},
      {"read split over polls", kRead, {{}, Bytes(read.begin(), read.begin() + 3), {}, Bytes(read.begin() + 3, read.end())}, kOk, {5, 5, 5, 5}},
      {"exception", kRead, {WithCrc({0x01, 0x83, 0x02})}, 131, {5}},
      {"write-single echo", kWriteSingle, {WithCrc({0x01, 0x06, 0x00, 0x10, 0x00, 0x2A})}, kOk, {5}},
      {"write-multiple echo", kWriteMultiple, {WithCrc({0x01, 0x10, 0x00, 0x10, 0x00, 0x01})}, kOk, {100, 10}},
      {"bad CRC at its length: silence", kRead, {bad_crc}, kBadCrc, {5, 5, 5, 5, 5}},
      {"more than its length: silence", kRead, {longer}, kBadReply, {5, 5, 5, 5, 5}},
      {"cut short: silence", kRead, {Bytes(read.begin(), read.end() - 1)}, kBadReply, {5, 5, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    // A reply that ended at its last byte makes the next request wait out the frame gap. Without
    // this idle time that pause would show up in the next case's sleeps.
    clock_.now_ms += 1000;  // the line idle since the last case
    clock_.sleeps.clear();
    device_->script.assign(c.polls.begin(), c.polls.end());
    uint8_t data[2] = {0, 1};
    ModbusStatus status = c.op == kRead          ? known_.Read(1, 3, 0, 1, data, 2)
                          : c.op == kWriteSingle ? known_.WriteSingle(1, 6, 0x10, 0x2A)
                                                 : known_.WriteMultiple(1, 0x10, 1, data);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(clock_.sleeps, c.sleeps) << c.what;
  }
}

// The gap is 5 ms, counted from the poll that found the last byte. After 2 ms of idle time the
// request waits the remaining 3, and from 5 ms on it does not wait at all.
TEST_F(RtuKnownLengthTest, NextRequestWaitsThreeAndAHalfCharactersAfterTheLastByte) {
  Bytes read = WithCrc({0x01, 0x03, 0x02, 0x00, 0x07});
  struct Case {
    int idle_ms;
    std::vector<int> sleeps;  // any wait before the request, then the poll that finds the reply
  } cases[] = {{0, {5, 5}}, {2, {3, 5}}, {5, {5}}, {60, {5}}};
  for (const Case& c : cases) {
    uint8_t dest[2];
    Polls({read});
    // This first read only sets the time of the last byte; its own sleeps are cleared before the
    // second is measured.
    EXPECT_EQ(known_.Read(1, 3, 0, 1, dest, 2), kOk);
    clock_.now_ms += c.idle_ms;
    clock_.sleeps.clear();
    Polls({read});
    EXPECT_EQ(known_.Read(1, 3, 0, 1, dest, 2), kOk);
    EXPECT_EQ(clock_.sleeps, c.sleeps) << c.idle_ms;
  }
}

TEST_F(RtuTest, SilentSlaveGivesNoReplyAfterFiftyPolls) {
  uint8_t dest[2];
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kNoReply);
  // 250 ms without a reply at 5 ms a poll makes 50 polls.
  EXPECT_EQ(device_->reads, 50);
  EXPECT_EQ(clock_.TotalSleptMs(), 250);
  clock_.sleeps.clear();
  // After the silence the line is first awaited quiet (50 polls), then the
  // write waits 100 ms and gives up after 50 polls of its own.
  EXPECT_EQ(master_.WriteMultiple(1, 0, 1, dest), kNoReply);
  // The quiet wait runs at the pace of the new request, here 10 ms a poll, so its 50 polls take
  // 500 ms and the whole call 1100 ms.
  EXPECT_EQ(clock_.TotalSleptMs(), 50 * 10 + 100 + 50 * 10);
}

TEST_F(RtuTest, LateAnswerIsNotTakenForTheNextRequest) {
  Bytes late = WithCrc({0x01, 0x03, 0x02, 0x00, 0x05});
  Bytes own = WithCrc({0x01, 0x03, 0x02, 0x00, 0x07});
  uint8_t dest[2];
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kNoReply);

  // The silent slave's answer comes while the line is awaited quiet: it is
  // thrown away, and the request goes out after 50 quiet polls.
  std::vector<Bytes> script = {{}, late};
  // The first look finds nothing and the first quiet poll finds the late answer, which starts the
  // count again. The resize adds 50 empty chunks after it, just enough for the request to go out,
  // so the own reply is met only by the poll that follows.
  script.resize(2 + 50);
  script.push_back(own);
  device_->script.assign(script.begin(), script.end());
  device_->written.clear();
  device_->reads = 0;
  EXPECT_EQ(master_.Read(1, 3, 1, 1, dest, 2), kOk);
  // Both answers would pass as a reply to this request, so only the data byte tells them apart: 5
  // is the late one, 7 the own.
  EXPECT_EQ(dest[1], 0x07);
  ASSERT_EQ(device_->written.size(), 1u);
  EXPECT_EQ(device_->reads, 2 + 50 + 1 + 4) << "the late one, 50 quiet polls, then the own reply";

  // In step again: the next request goes out at once.
  clock_.sleeps.clear();
  Polls({own});
  EXPECT_EQ(master_.Read(1, 3, 1, 1, dest, 2), kOk);
  // One poll finds the reply and four end it; a quiet wait would have added more, so the good
  // reply has cleared the late-reply mark.
  EXPECT_EQ(clock_.sleeps.size(), 5u);
}

TEST_F(RtuTest, ShortNoReplyTimeGivesUpSoonerButTheLineIsAwaitedQuietAsUsual) {
  const RtuTiming brief = {/*settle_ms=*/0, /*poll_ms=*/5, /*no_reply_ms=*/30};
  uint8_t dest[1];
  EXPECT_EQ(RtuRead(link_, 2, 1, 0, 8, dest, 1, brief), kNoReply);
  // 30 ms at 5 ms a poll gives up after 6 polls.
  EXPECT_EQ(device_->reads, 6);

  // Slave 2 answers late, while the line is awaited quiet before the next
  // brief request: its answer is thrown away and the line must stay quiet
  // for the usual 50 polls, not the brief request's 6.
  std::vector<Bytes> script = {WithCrc({0x02, 0x01, 0x01, 0x01})};
  script.resize(1 + 50);
  script.push_back(WithCrc({0x03, 0x01, 0x01, 0x05}));
  device_->script.assign(script.begin(), script.end());
  device_->reads = 0;
  EXPECT_EQ(RtuRead(link_, 3, 1, 0, 8, dest, 1, brief), kOk);
  EXPECT_EQ(dest[0], 0x05);
  // The late answer is found by the first look, before any pause, so no idle time is credited and
  // the full 50 quiet polls follow. Then come the own reply and the four empty polls that end it.
  EXPECT_EQ(device_->reads, 1 + 50 + 1 + 4);
}

// Each case leaves a request unanswered, lets time pass and counts the reads of the next request.
// Idle time is credited in whole polls: 240 ms / 5 ms = 48 of the 50 needed, so two remain. If the
// first look finds bytes, nothing is credited, however long the line stood.
TEST_F(RtuTest, IdleTimeAfterASilenceCountsTowardTheQuietLine) {
  const RtuTiming brief = {/*settle_ms=*/0, /*poll_ms=*/5, /*no_reply_ms=*/100};
  Bytes own = WithCrc({0x01, 0x01, 0x01, 0x05});
  uint8_t dest[1];
  struct Case {
    uint32_t idle_ms;
    bool late_reply_meanwhile;
    int reads;  // the first look, quiet polls, the reply and its end
  } cases[] = {
      {300, false, 1 + 1 + 4},       // quiet long enough: the request goes out at once
      {240, false, 1 + 2 + 1 + 4},   // nearly: the rest of it (48 polls passed)
      {300, true, 1 + 50 + 1 + 4},   // something came meanwhile: the usual wait
  };
  for (const Case& c : cases) {
    device_->script.clear();
    EXPECT_EQ(RtuRead(link_, 2, 1, 0, 8, dest, 1, brief), kNoReply);
    clock_.now_ms += c.idle_ms;
    std::vector<Bytes> script = {c.late_reply_meanwhile ? WithCrc({0x02, 0x01, 0x01, 0x01}) : Bytes{}};
    // Places the own reply right behind the quiet polls expected for the case. Were it any
    // earlier, the quiet wait would swallow it as a late answer.
    script.resize(1 + (c.late_reply_meanwhile ? 50 : c.idle_ms < 250 ? 2 : 0));
    script.push_back(own);
    device_->script.assign(script.begin(), script.end());
    device_->reads = 0;
    EXPECT_EQ(master_.Read(1, 1, 0, 8, dest, 1), kOk) << c.idle_ms;
    EXPECT_EQ(dest[0], 0x05);
    EXPECT_EQ(device_->reads, c.reads) << c.idle_ms << " " << c.late_reply_meanwhile;
  }
}

TEST_F(RtuTest, ChatteringLineIsAwaitedOnlyForABoundedTime) {
  uint8_t dest[2];
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kNoReply);
  // More noise than the quiet wait can use up: it gives up after 4 * 50 = 200 polls, and the rest
  // is still arriving when the reply is collected.
  std::vector<Bytes> noise(400, Bytes{0x55});
  device_->script.assign(noise.begin(), noise.end());
  device_->written.clear();
  clock_.sleeps.clear();
  EXPECT_NE(master_.Read(1, 3, 0, 1, dest, 2), kOk);
  EXPECT_EQ(device_->written.size(), 1u) << "the request still goes out";
  // 200 polls of waiting and at most 400 of collecting, at 5 ms each, put the bound at 3000 ms.
  EXPECT_LE(clock_.TotalSleptMs(), 200 * 5 + 400 * 5);
}

TEST_F(RtuTest, NoPortAtOnceWithoutTraffic) {
  link_.Close();
  SerialLink never_opened(clock_, {}, ports_.Factory());
  RtuMaster other(never_opened);
  // The link was closed and now fails to open, so the loop below covers a link that has lost its
  // port as well as one that never had any.
  EXPECT_FALSE(link_.Open("missing"));
  uint8_t data[2] = {};
  for (ModbusMaster* m : {static_cast<ModbusMaster*>(&master_), static_cast<ModbusMaster*>(&other)}) {
    EXPECT_EQ(m->Read(1, 3, 0, 1, data, 2), kNoPort);
    EXPECT_EQ(m->WriteSingle(1, 6, 0, 1), kNoPort);
    EXPECT_EQ(m->WriteMultiple(1, 0, 1, data), kNoPort);
  }
  EXPECT_TRUE(device_->written.empty());
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(RtuTest, WriteSingleWantsExactEcho) {
  Bytes request = {0x01, 0x05, 0x03, 0xE8, 0xFF, 0x00};
  // The bytes sent and the reply wanted are the same frame, so echo serves as both. Address 1000
  // is 0x03E8 in it.
  Bytes echo = WithCrc(request);
  Bytes bad_crc = echo;
  bad_crc[7] ^= 0x10;
  struct Case {
    Bytes reply;
    ModbusStatus status;
  } cases[] = {
      {echo, kOk},
      {WithCrc({0x01, 0x05, 0x03, 0xE8, 0x00, 0x00}), kMismatch},  // only the value differs
      {bad_crc, kBadCrc},
      {{0x01, 0x85, 0x04, 0x00, 0x00}, 133},
      {{0x01, 0x05, 0x04, 0x00, 0x00}, kBadReply},
      {WithCrc({0x01, 0x05, 0x03, 0xE8, 0xFF, 0x00, 0x00}), kBadReply},
  };
  // The request must go out exactly once whatever the reply: a bad echo changes the status but
  // does not lead to a second try.
  for (const Case& c : cases) {
    device_->written.clear();
    Polls({c.reply});
    EXPECT_EQ(master_.WriteSingle(1, 5, 1000, 0xFF00), c.status);
    EXPECT_EQ(device_->written, (std::vector<Bytes>{echo}));
  }
}

TEST_F(RtuTest, WriteMultipleFramesAndLimits) {
  // Room for 128 registers, so even the largest refused count below has real data behind it.
  uint8_t data[2 * 128];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);

  Polls({WithCrc({0x07, 0x10, 0x01, 0x00, 0x00, 0x7B})});
  EXPECT_EQ(master_.WriteMultiple(7, 256, 123, data), kOk);
  ASSERT_EQ(device_->written.size(), 1u);
  const Bytes& frame = device_->written[0];
  // 7 bytes of header, 2 * 123 = 246 of data and 2 of CRC make 255.
  ASSERT_EQ(frame.size(), 255u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 7), (Bytes{0x07, 0x10, 0x01, 0x00, 0x00, 0x7B, 246}));
  EXPECT_EQ(Bytes(frame.begin() + 7, frame.end() - 2), Bytes(data, data + 246));
  EXPECT_EQ(WithCrc(Bytes(frame.begin(), frame.end() - 2)), frame);
  // 100 ms after sending, then 10 ms polls.
  EXPECT_EQ(clock_.sleeps, (std::vector<int>{100, 10, 10, 10, 10, 10}));

  // One register more would make 7 + 248 + 2 = 257 bytes, and 128 registers are 256 data bytes,
  // too many for the one-byte count. Both are refused before anything is sent or slept.
  for (uint16_t count : {124, 128}) {
    device_->written.clear();
    clock_.sleeps.clear();
    EXPECT_EQ(master_.WriteMultiple(7, 0, count, data), kTooMany);
    EXPECT_TRUE(device_->written.empty());
    EXPECT_TRUE(clock_.sleeps.empty());
  }
}

// A write-multiple collects into 32 bytes, so 40 - 32 = 8 stay with the device. Once the area is
// full, further polls have no room left, count as empty and end the frame.
TEST_F(RtuTest, WriteMultipleReadsIntoThirtyTwoBytes) {
  Bytes flood(40, 0x55);
  Polls({flood});
  uint8_t data[2] = {0, 1};
  EXPECT_EQ(master_.WriteMultiple(1, 0, 1, data), kBadReply);
  EXPECT_EQ(device_->waiting.size(), 8u) << "bytes beyond the area stay unread";
}

TEST_F(RtuTest, StaleInputIsPurgedBeforeEachRequest) {
  // Put in the device directly, not in the script, so it is there before the request goes out. It
  // would pass as a good reply to this very read, so kNoReply shows that the purge removed it.
  device_->waiting = WithCrc({0x01, 0x03, 0x02, 0x00, 0x07});  // a late reply
  uint8_t dest[2];
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kNoReply);
  EXPECT_EQ(device_->purges, 1);
}

}  // namespace
