/*
 * Runs Transact over both framings with an exchange that answers from a script, and checks the
 * status, the bytes copied and whether a request went out. Framed wraps a PDU with the framing's
 * own put_header and seal, and Script loads it into a ScriptedExchange. The table tests loop over
 * kLinks, so one table covers RTU and TCP, with a new exchange for each case so that nothing
 * carries over between rows.
 */
#include "modbus/transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "modbus/framing.h"

namespace {

using namespace modbus_status;
using Bytes = std::vector<uint8_t>;

// Hands back one scripted reply and keeps the request frames it was given.
class ScriptedExchange : public ModbusExchange {
 public:
  // The script is copied even when received gives another count, so in a row with 0 or -1 the
  // count alone decides.
  int Exchange(const uint8_t* request, size_t size, uint8_t* reply) override {
    sent.emplace_back(request, request + size);
    std::copy(script.begin(), script.end(), reply);
    return received == kAsScripted ? static_cast<int>(script.size()) : received;
  }

  // A mark, not a length: it must differ from any count a test wants returned as it stands.
  static constexpr int kAsScripted = 1000;
  Bytes script;
  int received = kAsScripted;
  std::vector<Bytes> sent;
};

// Each framing with the id its requests carry and another one.
struct Link {
  const char* name;
  const Framing* framing;
  uint16_t id;
  uint16_t other_id;
};
// The TCP ids differ in the low byte alone, so a comparison of just the high byte would not tell
// them apart.
const Link kLinks[] = {
    {"rtu", &kRtuFraming, 1, 2},
    {"tcp", &kTcpFraming, 0x0102, 0x0103},
};

// A reply PDU in the framing's header and trailer.
Bytes Framed(const Framing& framing, uint16_t id, const Bytes& pdu) {
  Bytes frame(framing.header + pdu.size() + framing.trailer);
  // Header, PDU, then seal, as in BuildRequest, because the seal is given all the bytes before the
  // trailer.
  framing.put_header(frame.data(), id, pdu.size());
  std::copy(pdu.begin(), pdu.end(), frame.begin() + static_cast<long>(framing.header));
  framing.seal(frame.data(), framing.header + pdu.size());
  return frame;
}

// What a row of the tables gives the exchange: the PDU framed under the
// request's id or the other one, or a bare count (0 nothing, -1 a failure).
struct Reply {
  Bytes pdu;
  bool other_sender = false;
  int received = ScriptedExchange::kAsScripted;
};

void Script(ScriptedExchange& exchange, const Link& link, const Reply& reply) {
  exchange.script = Framed(*link.framing, reply.other_sender ? link.other_id : link.id, reply.pdu);
  exchange.received = reply.received;
}

TEST(Transaction, JudgesReadRepliesAlikeExceptWhereTheLinksDiffer) {
  // The short row claims 4 data bytes but brings 2, and the long one claims 2 but brings 4;
  // neither has the length of a normal reply or an exception, so both end as kBadReply. An
  // exception is recognised without comparing senders, hence 131 for either id.
  struct Case {
    const char* what;
    Reply reply;
    ModbusStatus rtu, tcp;
  } cases[] = {
      {"data", {{0x03, 0x02, 0x00, 0x07}}, kOk, kOk},
      {"exception", {{0x83, 0x02}}, 131, 131},
      {"exception from another sender", {{0x83, 0x02}, true}, 131, 131},
      {"two bytes, no exception", {{0x03, 0x02}}, kBadReply, kBadReply},
      {"two bytes long", {{0x03, 0x02, 0x00, 0x07, 0x00, 0x00}}, kBadReply, kBadReply},
      {"two bytes short", {{0x03, 0x04, 0x00, 0x07}}, kBadReply, kBadReply},
      {"nothing came", {{}, false, 0}, kNoReply, kNoReply},
      {"the link failed", {{}, false, -1}, kBadReply, kBadReply},
      // The differences: an RTU reply names its slave, a TCP one its
      // transaction.
      {"another sender", {{0x03, 0x02, 0x00, 0x07}, true}, kMismatch, kBadReply},
      {"another function", {{0x04, 0x02, 0x00, 0x07}}, kWrongFunction, kBadReply},
      // Its length fits a normal reply with no data, so it is judged as one.
      {"exception without a code", {{0x83, 0x00}}, kWrongFunction, kBadReply},
  };
  for (const Link& link : kLinks) {
    for (const Case& c : cases) {
      ScriptedExchange exchange;
      Script(exchange, link, c.reply);
      // One byte more than the reply's data, so a copy beyond the count of 2 would show in the
      // last 0xEE.
      uint8_t dest[3] = {0xEE, 0xEE, 0xEE};
      ModbusStatus want = link.framing == &kRtuFraming ? c.rtu : c.tcp;
      EXPECT_EQ(Transact(*link.framing, link.id, ReadRequest(3, 10, 1), exchange, dest, 3), want)
          << link.name << ": " << c.what;
      Bytes expected_dest = want == kOk ? Bytes{0x00, 0x07, 0xEE} : Bytes{0xEE, 0xEE, 0xEE};
      EXPECT_EQ(Bytes(dest, dest + 3), expected_dest) << link.name << ": " << c.what;
    }
  }
}

TEST(Transaction, ReadCopiesAtMostCapacity) {
  for (const Link& link : kLinks) {
    ScriptedExchange exchange;
    Script(exchange, link, {{0x01, 0x04, 0x11, 0x22, 0x33, 0x44}});
    uint8_t dest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The reply brings 4 data bytes for 32 bits, but capacity is 2: the copy is cut short and the
    // status is still kOk.
    EXPECT_EQ(Transact(*link.framing, link.id, ReadRequest(1, 0, 32), exchange, dest, 2), kOk);
    EXPECT_EQ(Bytes(dest, dest + 4), (Bytes{0x11, 0x22, 0xEE, 0xEE})) << link.name;
  }
}

TEST(Transaction, JudgesWriteRepliesAgainstTheEcho) {
  const uint8_t registers[4] = {0x00, 0x1C, 0x00, 0x18};
  const ModbusRequest single = WriteSingleRequest(6, 15, 2);
  const ModbusRequest multiple = WriteMultipleRequest(100, 2, registers);
  // An echo is compared together with its header, so another sender gives kMismatch over both
  // links, unlike for reads. A sixth PDU byte is too long for an echo and no exception, which
  // makes it kBadReply instead.
  struct Case {
    const char* what;
    const ModbusRequest* request;
    Reply reply;
    ModbusStatus status;
  } cases[] = {
      {"single echoed", &single, {{0x06, 0x00, 0x0F, 0x00, 0x02}}, kOk},
      // The echo of a write-multiple has only the function, start and count;
      // over TCP its length field is that of the shorter reply.
      {"multiple echoed", &multiple, {{0x10, 0x00, 0x64, 0x00, 0x02}}, kOk},
      {"other value", &single, {{0x06, 0x00, 0x0F, 0x00, 0x03}}, kMismatch},
      {"other count", &multiple, {{0x10, 0x00, 0x64, 0x00, 0x01}}, kMismatch},
      {"echo from another sender", &single, {{0x06, 0x00, 0x0F, 0x00, 0x02}, true}, kMismatch},
      {"exception", &single, {{0x86, 0x03}}, 134},
      {"two bytes, no exception", &multiple, {{0x10, 0x03}}, kBadReply},
      {"one byte long", &single, {{0x06, 0x00, 0x0F, 0x00, 0x02, 0x00}}, kBadReply},
      {"nothing came", &single, {{}, false, 0}, kNoReply},
      {"the link failed", &multiple, {{}, false, -1}, kBadReply},
  };
  for (const Link& link : kLinks) {
    for (const Case& c : cases) {
      ScriptedExchange exchange;
      Script(exchange, link, c.reply);
      EXPECT_EQ(Transact(*link.framing, link.id, *c.request, exchange, nullptr, 0), c.status)
          << link.name << ": " << c.what;
    }
  }
}

TEST(Transaction, CrcIsCheckedFirstOverRtu) {
  ScriptedExchange exchange;
  Script(exchange, kLinks[0], {{0x03, 0x02, 0x00, 0x07}, true});
  // Over RTU the last byte belongs to the CRC. Without the flipped bit this reply would give
  // kMismatch for its sender, and the next one for its value 3 instead of 2, so kBadCrc shows the
  // order of the checks.
  exchange.script.back() ^= 1;
  uint8_t dest[2];
  EXPECT_EQ(Transact(kRtuFraming, 1, ReadRequest(3, 0, 1), exchange, dest, 2), kBadCrc);
  Script(exchange, kLinks[0], {{0x06, 0x00, 0x0F, 0x00, 0x03}});
  exchange.script.back() ^= 1;
  EXPECT_EQ(Transact(kRtuFraming, 1, WriteSingleRequest(6, 15, 2), exchange, nullptr, 0), kBadCrc);
}

TEST(Transaction, RefusesUnsentWhatDoesNotFit) {
  uint8_t registers[2 * 124] = {};
  struct Case {
    const char* what;
    ModbusRequest request;
    ModbusStatus rtu, tcp;  // 0: sent
  } cases[] = {
      {"124 registers", WriteMultipleRequest(0, 124, registers), kTooMany, kBadReply},
      {"write-single of function 16", WriteSingleRequest(16, 0, 1), kOk, kBadFunction},
      {"123 registers", WriteMultipleRequest(0, 123, registers), kOk, kOk},
  };
  for (const Link& link : kLinks) {
    for (const Case& c : cases) {
      ScriptedExchange exchange;
      ModbusStatus refused = link.framing == &kRtuFraming ? c.rtu : c.tcp;
      // The script is empty, so a request that is sent gets 0 bytes and kNoReply; for those rows
      // just the number of frames is checked, and kOk in the table means sent.
      ModbusStatus status = Transact(*link.framing, link.id, c.request, exchange, nullptr, 0);
      if (refused != kOk) {
        EXPECT_EQ(status, refused) << link.name << ": " << c.what;
        EXPECT_TRUE(exchange.sent.empty()) << link.name << ": " << c.what;
      } else {
        EXPECT_EQ(exchange.sent.size(), 1u) << link.name << ": " << c.what;
      }
    }
  }
}

}  // namespace
