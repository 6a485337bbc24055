/*
 * Checks Modbus TCP transactions against a scripted peer on a fake clock, then over real loopback
 * connections. The scripted tests queue replies, run a read or write through the master and
 * compare the status, the bytes sent, the destination and sometimes the clock. Transaction
 * identifiers come from the clock's whole seconds, so a test whose waits have moved the clock sets
 * it again before a request with a scripted reply. The link remembers between transactions whether
 * a late reply may still come, so the order of calls within a test decides whether a reply is
 * taken at once or only after waiting for a second one.
 */
#include "modbus/tcp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/link_fakes.h"
#include "link/loopback_server.h"
#include "link/tcp_link.h"
#include "modbus/master.h"

namespace {

using namespace modbus_status;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Holds one connected link to a scripted peer. The peer outlives each socket made for it, so its
// script and its record of sent frames carry over when the link connects again.
class TcpTest : public ::testing::Test {
 protected:
  TcpTest()
      : link_(clock_, {}, [this](uint32_t, uint16_t, int) {
          // Each connection gets a new socket on the same peer; address, port and time-out are
          // ignored.
          return std::make_unique<FakeTcpSocket>(peer_);
        }),
        master_(link_) {
    peer_->clock = &clock_;
    // The 999 ms show that the identifier is cut down to whole seconds, not rounded: 258999 / 1000
    // gives 258, which is 0x0102.
    clock_.now_ms = 0x0102 * 1000 + 999;  // transaction identifier 01 02
    EXPECT_TRUE(link_.Connect("127.0.0.1"));
  }

  // Declaration order matters: the link is built on the clock, its socket factory uses the peer,
  // and the master is built on the link.
  FakeClock clock_;
  std::shared_ptr<FakeTcpPeer> peer_ = std::make_shared<FakeTcpPeer>();
  TcpLink link_;
  TcpMaster master_;
};

TEST_F(TcpTest, ReadFrameAndReply) {
  // The length field's 5 counts the unit, the function, the byte count and two data bytes, so the
  // whole reply is 6 + 5 = 11 bytes.
  peer_->Reply({0x01, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x03, 0x02, 0xAB, 0xCD});
  uint8_t dest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Slave 9 does not show in the frame: byte 6 goes out as unit 0, the default route. Address 1200
  // is 04 B0.
  EXPECT_EQ(master_.Read(9, 3, 1200, 1, dest, 4), kOk);
  ASSERT_EQ(peer_->sent.size(), 1u);
  EXPECT_EQ(peer_->sent[0],
            (Bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x06, 0x00, 0x03, 0x04, 0xB0, 0x00, 0x01}));
  // Only the two bytes of the one register read are written, though the capacity is 4.
  EXPECT_EQ(Bytes(dest, dest + 4), (Bytes{0xAB, 0xCD, 0xEE, 0xEE}));
}

TEST_F(TcpTest, TransactionIdentifierIsWholeSecondsOfTick) {
  EXPECT_EQ(TcpTransactionId(999), 0);
  // 65541 whole seconds do not fit in 16 bits and wrap to 65541 - 65536 = 5.
  EXPECT_EQ(TcpTransactionId(65536u * 1000 + 5 * 1000), 5);
  EXPECT_EQ(TcpTransactionId(0xFFFFFFFFu), static_cast<uint16_t>(0xFFFFFFFFu / 1000));
  // Two reads within the same second carry the same identifier.
  uint8_t dest[2];
  // No reply is scripted and the status is not looked at; only the identifier in the sent frame
  // counts. The clock is then set to the start of the same second, as waiting may have moved it.
  master_.Read(0, 1, 0, 8, dest, 1);
  clock_.now_ms = 0x0102 * 1000;
  master_.Read(0, 1, 0, 8, dest, 1);
  ASSERT_EQ(peer_->sent.size(), 2u);
  EXPECT_EQ(peer_->sent[0][0], 0x01);
  EXPECT_EQ(peer_->sent[0][1], 0x02);
  EXPECT_EQ(peer_->sent[1][1], 0x02);
}

TEST_F(TcpTest, JudgesReadReplies) {
  uint8_t request[kTcpShortFrame];
  BuildTcpShortFrame(0x0102, 3, 10, 1, request);
  const Bytes good = {0x01, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x03, 0x02, 0x00, 0x07};
  // A copy of the good reply with one byte changed, so that each case differs from it in a single
  // respect.
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Thirteen bytes where one register calls for eleven.
  Bytes longer = good;
  longer.insert(longer.end(), {0, 0});
  // For an empty reply, received is passed on as it stands: 0 is a closed connection, -1 a
  // time-out. The two give different statuses.
  struct Case {
    const char* what;
    Bytes reply;
    int received;  // -1: as long as the reply
    ModbusStatus status;
  } cases[] = {
      {"good", good, -1, kOk},
      {"other unit and length are accepted", with(6, 9), -1, kOk},
      {"length field ignored", with(5, 0x44), -1, kOk},
      {"other transaction", with(1, 0x03), -1, kBadReply},
      {"other function", with(7, 0x04), -1, kBadReply},
      {"two bytes long", longer, -1, kBadReply},
      {"two bytes short", Bytes(good.begin(), good.end() - 2), -1, kBadReply},
      {"exception", {0x01, 0x02, 0, 0, 0, 3, 0, 0x83, 0x02}, -1, 131},
      {"nine bytes, no exception", {0x01, 0x02, 0, 0, 0, 3, 0, 0x03, 0x02}, -1, kBadReply},
      {"closed", {}, 0, kNoReply},
      {"time-out", {}, -1, kBadReply},
  };
  for (const Case& c : cases) {
    int received = c.received == -1 && !c.reply.empty() ? static_cast<int>(c.reply.size())
                                                        : c.received;
    // A filler that none of the replies carries as data, so a write to the destination on a failed
    // read would show.
    uint8_t dest[2] = {0xEE, 0xEE};
    EXPECT_EQ(JudgeTcpRead(c.reply.data(), received, request, dest, 2), c.status) << c.what;
    if (c.status == kOk) {
      EXPECT_EQ(dest[1], 0x07) << c.what;
    } else {
      EXPECT_EQ(dest[0], 0xEE) << c.what << ": destination untouched";
    }
  }
}

TEST_F(TcpTest, WriteSingleWantsExactEcho) {
  // A write-single reply repeats its request, so these twelve bytes serve both as the good reply
  // and as the frame expected to be sent.
  const Bytes echo = {0x01, 0x02, 0, 0, 0, 6, 0, 0x06, 0x00, 0x0F, 0x00, 0x02};
  struct Case {
    Bytes reply;
    ModbusStatus status;
  } cases[] = {
      {echo, kOk},
      {{0x01, 0x03, 0, 0, 0, 6, 0, 0x06, 0x00, 0x0F, 0x00, 0x02}, kMismatch},  // transaction
      {{0x01, 0x02, 0, 0, 0, 6, 1, 0x06, 0x00, 0x0F, 0x00, 0x02}, kMismatch},  // unit
      {{0x01, 0x02, 0, 0, 0, 3, 0, 0x86, 0x03}, 134},
      {{0x01, 0x02, 0, 0, 0, 3, 0, 0x06, 0x03}, kBadReply},
      {{0x01, 0x02, 0, 0, 0, 7, 0, 0x06, 0x00, 0x0F, 0x00, 0x02, 0}, kBadReply},
  };
  // The cases share one link. The reply with another transaction identifier leaves a late reply
  // possible, so the case after it waits out its time-out for a second reply before its own is put
  // back and judged.
  for (const Case& c : cases) {
    clock_.now_ms = 0x0102 * 1000;  // waits for a reply move the clock on
    peer_->sent.clear();
    peer_->Reply(c.reply);
    EXPECT_EQ(master_.WriteSingle(1, 6, 15, 2), c.status);
    EXPECT_EQ(peer_->sent, (std::vector<Bytes>{echo}));
  }
  // The peer closes: the link connects again and sends the request once
  // more, which the fake peer, out of script, leaves unanswered.
  peer_->sent.clear();
  peer_->Close();
  EXPECT_EQ(master_.WriteSingle(1, 6, 15, 2), kBadReply);
  // Both frames are equal because the identifier is fixed before the exchange starts; sending
  // again does not take a new one.
  EXPECT_EQ(peer_->sent, (std::vector<Bytes>{echo, echo}));
}

TEST_F(TcpTest, WriteMultipleFramesAndLimits) {
  // Room for 128 registers, the largest count passed below.
  uint8_t data[2 * 128];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
  peer_->Reply({0x01, 0x02, 0, 0, 0, 6, 0, 0x10, 0x00, 0x64, 0x00, 0x20});
  EXPECT_EQ(master_.WriteMultiple(1, 100, 32, data), kOk);
  ASSERT_EQ(peer_->sent.size(), 1u);
  const Bytes& frame = peer_->sent[0];
  // 32 registers take 13 bytes up to and including the byte count, plus 64 of data. The length
  // field leaves out the first six bytes: 77 - 6 = 71.
  ASSERT_EQ(frame.size(), 77u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 13),
            (Bytes{0x01, 0x02, 0, 0, 0, 71, 0, 0x10, 0x00, 0x64, 0x00, 0x20, 64}));
  EXPECT_EQ(Bytes(frame.begin() + 13, frame.end()), Bytes(data, data + 64));

  // Acknowledges 33 registers (0x21) where 32 were written.
  peer_->Reply({0x01, 0x02, 0, 0, 0, 6, 0, 0x10, 0x00, 0x64, 0x00, 0x21});
  EXPECT_EQ(master_.WriteMultiple(1, 100, 32, data), kMismatch);

  peer_->sent.clear();
  // 124 is the first count above the limit of 123 registers. Over TCP this gives kBadReply, not
  // kTooMany.
  EXPECT_EQ(master_.WriteMultiple(1, 0, 124, data), kBadReply);
  EXPECT_EQ(master_.WriteMultiple(1, 0, 128, data), kBadReply);
  EXPECT_EQ(master_.WriteSingle(1, 16, 0, 1), kBadFunction);
  EXPECT_TRUE(peer_->sent.empty());
}

// After Disconnect the link does not connect again by itself, unlike after a close by the peer.
// The exchange gives 0, which reads and writes alike report as kNoReply.
TEST_F(TcpTest, ClosedLinkGivesNoReplyWithoutSending) {
  link_.Disconnect();
  uint8_t data[2] = {};
  EXPECT_EQ(master_.Read(1, 3, 0, 1, data, 2), kNoReply);
  EXPECT_EQ(master_.WriteSingle(1, 5, 0, 0xFF00), kNoReply);
  EXPECT_EQ(master_.WriteMultiple(1, 0, 1, data), kNoReply);
  EXPECT_TRUE(peer_->sent.empty());
}

// The first piece ends before the length field in bytes 4 and 5, so the frame's size is unknown
// until the second has come. Then 6 + 7 = 13 bytes are wanted, and the third piece completes them
// after 600 ms in all.
TEST_F(TcpTest, SplitReplyIsReceivedWhole) {
  peer_->Reply({0x01, 0x02, 0x00});
  peer_->Reply({0x00, 0x00, 0x07, 0x00, 0x03}, 300);
  peer_->Reply({0x04, 0x00, 0x01, 0x00, 0x02}, 300);
  uint8_t dest[4];
  EXPECT_EQ(master_.Read(1, 3, 0, 2, dest, 4), kOk);
  EXPECT_EQ(Bytes(dest, dest + 4), (Bytes{0, 1, 0, 2}));
}

TEST_F(TcpTest, LateReplyIsDiscardedBeforeTheNextRequest) {
  const Bytes reply = {0x01, 0x02, 0, 0, 0, 5, 0, 0x03, 0x02, 0x00, 0x07};
  peer_->Reply(reply, 2000);  // after the time-out
  uint8_t dest[2];
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kBadReply);
  // The late reply must really be pending here, or the rest of the test would prove nothing about
  // the discard.
  ASSERT_FALSE(peer_->waiting.empty());
  // The same identifier (same second): without the discard the late reply
  // would pass for this one's.
  clock_.now_ms = 0x0102 * 1000;
  Bytes fresh = reply;
  fresh[10] = 0x08;
  peer_->Reply(fresh);
  // The time-out left a late reply possible, so the fresh reply is set aside until the wait for
  // another ends, and is then put back.
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kOk);
  EXPECT_EQ(dest[1], 0x08);
}

TEST_F(TcpTest, AfterATimeOutTheLateReplyIsPassedOver) {
  // The replies differ only in their last byte, 5 or 7, which tells below which one was taken.
  const Bytes reply_a = {0x01, 0x02, 0, 0, 0, 5, 0, 0x03, 0x02, 0x00, 0x05};
  Bytes reply_b = reply_a;
  reply_b[10] = 0x07;
  uint8_t dest[2];
  peer_->TimeOut();
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kBadReply);

  // Same identifier (same second): the late reply, then this one's.
  clock_.now_ms = 0x0102 * 1000;
  peer_->Reply(reply_a, 100);
  peer_->Reply(reply_b, 50);
  EXPECT_EQ(master_.Read(1, 3, 1, 1, dest, 2), kOk);
  EXPECT_EQ(dest[1], 0x07);

  // Both in one segment.
  peer_->TimeOut();
  // The read before succeeded and so cleared the link's mark that a late reply may come; each part
  // below has to time out afresh to set it.
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kBadReply);
  clock_.now_ms = 0x0102 * 1000;
  Bytes both = reply_a;
  both.insert(both.end(), reply_b.begin(), reply_b.end());
  // The first 11 of the 22 bytes are taken out of the buffer and the second reply moves to its
  // front, where it is found whole without another receive.
  peer_->Reply(both);
  EXPECT_EQ(master_.Read(1, 3, 1, 1, dest, 2), kOk);
  EXPECT_EQ(dest[1], 0x07);

  // Another identifier: passed over at once.
  peer_->TimeOut();
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kBadReply);
  clock_.now_ms = 0x0103 * 1000;
  Bytes reply_c = reply_b;
  reply_c[1] = 0x03;
  peer_->Reply(reply_a);
  peer_->Reply(reply_c);
  EXPECT_EQ(master_.Read(1, 3, 1, 1, dest, 2), kOk);
  // Once a reply with another identifier has been dropped, the next matching one is taken without
  // waiting for a further reply.
  EXPECT_EQ(clock_.now_ms, 0x0103u * 1000) << "no wait";

  // Only one reply after a time-out: it is taken once the wait is over.
  peer_->TimeOut();
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kBadReply);
  clock_.now_ms = 0x0102 * 1000;
  peer_->Reply(reply_a);
  EXPECT_EQ(master_.Read(1, 3, 1, 1, dest, 2), kOk);
  EXPECT_EQ(dest[1], 0x05);

  // In step again: the next reply is taken at once.
  clock_.now_ms = 0x0102 * 1000;
  peer_->Reply(reply_b);
  EXPECT_EQ(master_.Read(1, 3, 1, 1, dest, 2), kOk);
  EXPECT_EQ(clock_.now_ms, 0x0102u * 1000);
}

// A late reply could only come on the old connection, so connecting again must clear the link's
// mark, or the first read would wait out its time-out.
TEST_F(TcpTest, ANewConnectionAwaitsNoLateReply) {
  const Bytes reply = {0x01, 0x02, 0, 0, 0, 5, 0, 0x03, 0x02, 0x00, 0x05};
  uint8_t dest[2];
  peer_->TimeOut();
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kBadReply);
  ASSERT_TRUE(link_.Connect("127.0.0.1"));
  clock_.now_ms = 0x0102 * 1000;
  peer_->Reply(reply);
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kOk);
  EXPECT_EQ(clock_.now_ms, 0x0102u * 1000) << "taken at once, without waiting for another";
}

TEST_F(TcpTest, TrickleBeyondTheTimeOutIsCutOff) {
  // The time-out runs from the sending of the request, not from the last bytes received: the
  // second piece gets only the time the first one left. Seven of eleven bytes count as a cut
  // reply.
  peer_->Reply({0x01, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00}, 1000);
  peer_->Reply({0x03, 0x02, 0x00, 0x07}, 1000);  // 2000 ms in all
  uint8_t dest[2];
  EXPECT_EQ(master_.Read(1, 3, 0, 1, dest, 2), kBadReply);
}

// The same transactions over a real loopback connection. The server answers
// each request with this reply under the request's transaction identifier.
const uint8_t kReply[11] = {0, 0, 0, 0, 0, 5, 0, 3, 2, 0x12, 0x34};

// The real clock decides the identifier, so it is copied from the request's first two bytes.
Bytes ReplyTo(const uint8_t* request, uint8_t value = 0x34) {
  Bytes reply(kReply, kReply + sizeof kReply);
  reply[0] = request[0];
  reply[1] = request[1];
  reply[10] = value;
  return reply;
}

TcpLinkOptions LoopbackOptions(uint16_t port, int io_timeout_ms = 1500) {
  TcpLinkOptions options;
  options.port = port;
  options.loopback_only = true;
  options.io_timeout_ms = io_timeout_ms;
  return options;
}

TEST(TcpLoopback, SplitReplyIsReceivedWhole) {
  LoopbackServer server([](int fd) {
    uint8_t request[kTcpShortFrame];
    if (!ReadExactly(fd, request, sizeof request)) return;
    Bytes reply = ReplyTo(request);
    // Pieces of 3, 5 and 3 bytes; the pauses let them arrive apart, and the first ends before the
    // length field.
    SendAll(fd, reply.data(), 3);
    std::this_thread::sleep_for(milliseconds(30));
    SendAll(fd, reply.data() + 3, 5);
    std::this_thread::sleep_for(milliseconds(30));
    SendAll(fd, reply.data() + 8, 3);
    ReadExactly(fd, request, 1);  // keep the connection until the client goes
  });
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port()));
  TcpMaster master(link);
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  uint8_t dest[2] = {};
  EXPECT_EQ(master.Read(1, 3, 0, 1, dest, 2), kOk);
  EXPECT_EQ(Bytes(dest, dest + 2), (Bytes{0x12, 0x34}));
  link.Disconnect();
}

TEST(TcpLoopback, LateReplyDoesNotAnswerTheNextRequest) {
  LoopbackServer server([](int fd) {
    uint8_t request[kTcpShortFrame];
    if (!ReadExactly(fd, request, sizeof request)) return;
    std::this_thread::sleep_for(milliseconds(300));  // after the client's time-out
    // The value 0x99 marks the stale reply, so taking it for the second request's would show in
    // the destination.
    Bytes stale = ReplyTo(request, 0x99);
    SendAll(fd, stale.data(), stale.size());
    if (!ReadExactly(fd, request, sizeof request)) return;
    Bytes reply = ReplyTo(request);
    SendAll(fd, reply.data(), reply.size());
    ReadExactly(fd, request, 1);
  });
  // The client gives up after 150 ms and then sleeps 300, so its second request leaves about 450
  // ms after the first, well after the stale reply sent at about 300.
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port(), 150));
  TcpMaster master(link);
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  uint8_t dest[2] = {};
  EXPECT_EQ(master.Read(1, 3, 0, 1, dest, 2), kBadReply);
  std::this_thread::sleep_for(milliseconds(300));  // the late reply is waiting now
  EXPECT_EQ(master.Read(1, 3, 0, 1, dest, 2), kOk);
  EXPECT_EQ(dest[1], 0x34);
  link.Disconnect();
}

TEST(TcpLoopback, SilentServerTimesOutAfterAboutTheReceiveTimeOut) {
  LoopbackServer server([](int fd) {
    uint8_t request[kTcpShortFrame];
    // Takes requests without answering and ends when the client disconnects.
    while (ReadExactly(fd, request, sizeof request)) {
    }
  });
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port()));
  TcpMaster master(link);
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  uint8_t dest[2];
  auto start = steady_clock::now();
  EXPECT_EQ(master.Read(1, 3, 0, 1, dest, 2), kBadReply);
  auto took = steady_clock::now() - start;
  // The lower bound leaves 50 ms for coarse timing, the upper one allows for a slow machine.
  EXPECT_GE(took, milliseconds(1450));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_TRUE(link.is_open()) << "a time-out does not change the link";
  link.Disconnect();
}

TEST(TcpLoopback, PeerThatClosesIsConnectedAgain) {
  LoopbackServer server([](int) {});
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port()));
  TcpMaster master(link);
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  // Gives the server's close time to reach the client before the read begins.
  std::this_thread::sleep_for(milliseconds(50));
  uint8_t dest[2];
  // The link connects again and sends once more; the listener takes that
  // connection but nobody serves it, so the read times out. The first send
  // may still go out on the closed connection; nothing may raise SIGPIPE.
  EXPECT_EQ(master.Read(1, 3, 0, 1, dest, 2), kBadReply);
}

}  // namespace
