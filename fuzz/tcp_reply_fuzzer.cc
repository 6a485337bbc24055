// Any bytes a Modbus TCP server may send back to any request: the judges
// alone (any count, time-outs and closed connections included), and the whole
// transaction over the TCP link, segments reassembled and late replies passed
// over. Besides the
// sanitizers, it checks that a status is one the transaction may give and
// that a read never writes past min(N, capacity) bytes of its destination.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/wire_feed.h"
#include "link/tcp_link.h"
#include "modbus/status.h"
#include "modbus/tcp.h"
#include "modbus/transaction.h"

namespace {

using namespace modbus_status;

constexpr uint8_t kCanary = 0x5A;

bool IsException(ModbusStatus s) { return s >= 128 && s <= 255; }

void CheckRead(ModbusStatus s) {
  if (!(s == kOk || s == kNoReply || s == kBadReply || IsException(s))) std::abort();
}

void CheckWrite(ModbusStatus s) {
  if (!(s == kOk || s == kNoReply || s == kMismatch || s == kBadReply || s == kBadFunction ||
        IsException(s))) {
    std::abort();
  }
}

void CheckDestination(const uint8_t* dest, size_t size, size_t filled) {
  for (size_t i = filled; i < size; ++i) {
    if (dest[i] != kCanary) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Header: function, address (2), count/value (2), capacity, tick (2), then
  // the server's side of the connection.
  if (size < 8) return 0;
  uint8_t function = data[0];
  uint16_t address = static_cast<uint16_t>(data[1] << 8 | data[2]);
  uint16_t value = static_cast<uint16_t>(data[3] << 8 | data[4]);
  uint16_t capacity = data[5];
  uint32_t tick = static_cast<uint32_t>(data[6] << 8 | data[7]) * 1000u;
  const uint8_t* wire = data + 8;
  size_t wire_size = std::min<size_t>(size - 8, kReplyArea);

  // The judges on the raw bytes, with every count the link may give: the
  // bytes received, none (closed), or a failure.
  std::unique_ptr<uint8_t[]> reply(new uint8_t[wire_size + 1]);
  if (wire_size > 0) std::memcpy(reply.get(), wire, wire_size);
  uint16_t transaction = TcpTransactionId(tick);
  uint8_t request[kMaxRequestFrame];
  BuildTcpShortFrame(transaction, function, address, value, request);
  uint8_t echo[kMaxRequestFrame];
  ExpectedEcho(kTcpFraming, transaction, request, echo);
  uint8_t dest[256];
  for (int received : {static_cast<int>(wire_size), 0, -1}) {
    std::memset(dest, kCanary, sizeof dest);
    ModbusStatus s = JudgeTcpRead(reply.get(), received, request, dest, capacity);
    CheckRead(s);
    if (s == kOk && received < 9) std::abort();
    CheckDestination(dest, sizeof dest, s == kOk ? std::min<size_t>(reply[8], capacity) : 0);
    CheckWrite(JudgeWrite(kTcpFraming, echo, reply.get(), received));
  }

  // The whole transactions, the reply arriving in segments.
  FuzzClock clock;
  clock.Advance(static_cast<int>(tick));
  WireFeed feed(data + 8, size - 8);
  TcpLinkOptions options;
  options.loopback_only = true;
  TcpLink link(clock, options, [&feed, &clock](uint32_t, uint16_t, int) -> std::unique_ptr<TcpSocket> {
    return std::make_unique<FeedTcpSocket>(&feed, &clock);
  });
  if (!link.Connect("127.0.0.1")) std::abort();
  std::memset(dest, kCanary, sizeof dest);
  ModbusStatus s = TcpRead(link, function, address, value, dest, capacity);
  CheckRead(s);
  CheckDestination(dest, sizeof dest, capacity);
  s = TcpWriteSingle(link, function, address, value);
  CheckWrite(s);
  if ((function != 5 && function != 6) != (s == kBadFunction)) std::abort();
  uint16_t count = value % 131;
  uint8_t registers[2 * 130];
  std::memset(registers, function, sizeof registers);
  s = TcpWriteMultiple(link, address, count, registers);
  CheckWrite(s);
  if (count > kMaxWriteRegisters && s != kBadReply) std::abort();
  return 0;
}
