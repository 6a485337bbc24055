#include "modbus/tcp.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "link/tcp_link.h"

namespace {

using namespace modbus_status;

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// MBAP header: transaction, protocol 0, length, unit 0.
void PutHeader(uint8_t* frame, uint16_t transaction, uint16_t length) {
  Put16(frame, transaction);
  Put16(frame + 2, 0);
  Put16(frame + 4, length);
  frame[6] = 0;
}

bool IsException(const uint8_t* reply, int received) {
  return received == 9 && (reply[7] & 0x80) != 0;
}

uint16_t TransactionNow(TcpLink& link) { return TcpTransactionId(link.clock().TickMs()); }

}  // namespace

uint16_t TcpTransactionId(uint32_t tick_ms) { return static_cast<uint16_t>(tick_ms / 1000); }

size_t BuildTcpShortFrame(uint16_t transaction, uint8_t function, uint16_t address,
                          uint16_t value, uint8_t* frame) {
  PutHeader(frame, transaction, 6);
  frame[7] = function;
  Put16(frame + 8, address);
  Put16(frame + 10, value);
  return kTcpShortFrame;
}

size_t BuildTcpWriteMultiple(uint16_t transaction, uint16_t start, uint16_t count,
                             const uint8_t* data, uint8_t* frame) {
  size_t bytes = 2u * count;
  BuildTcpShortFrame(transaction, 16, start, count, frame);
  Put16(frame + 4, static_cast<uint16_t>(7 + bytes));
  frame[12] = static_cast<uint8_t>(bytes);
  if (bytes > 0) std::memcpy(frame + 13, data, bytes);
  return 13 + bytes;
}

void ExpectedTcpWriteMultipleReply(const uint8_t* request, uint8_t* expected) {
  std::memcpy(expected, request, kTcpShortFrame);
  Put16(expected + 4, 6);
}

ModbusStatus JudgeTcpRead(const uint8_t* reply, int received, const uint8_t* request,
                          uint8_t* dest, uint16_t capacity) {
  if (received == 0) return kNoReply;
  if (received >= 9 && received == reply[8] + 9) {
    if (reply[0] != request[0] || reply[1] != request[1] || reply[7] != request[7]) {
      return kBadReply;
    }
    size_t n = std::min<size_t>(reply[8], capacity);
    if (n > 0) std::memcpy(dest, reply + 9, n);
    return kOk;
  }
  if (IsException(reply, received)) return reply[7];
  return kBadReply;
}

ModbusStatus JudgeTcpWrite(const uint8_t* reply, int received, const uint8_t* expected) {
  if (received == static_cast<int>(kTcpShortFrame)) {
    return std::memcmp(reply, expected, kTcpShortFrame) == 0 ? kOk : kMismatch;
  }
  if (IsException(reply, received)) return reply[7];
  if (received == 0) return kNoReply;
  return kBadReply;
}

ModbusStatus TcpRead(TcpLink& link, uint8_t function, uint16_t start, uint16_t count,
                     uint8_t* dest, uint16_t capacity) {
  uint8_t request[kTcpShortFrame] = {};
  size_t size = BuildTcpShortFrame(TransactionNow(link), function, start, count, request);
  uint8_t reply[kTcpReplyArea];
  int received = link.Exchange(request, static_cast<uint16_t>(size), reply, sizeof reply);
  return JudgeTcpRead(reply, received, request, dest, capacity);
}

ModbusStatus TcpWriteSingle(TcpLink& link, uint8_t function, uint16_t address, uint16_t value) {
  if (function != 5 && function != 6) return kBadFunction;
  uint8_t request[kTcpShortFrame] = {};
  size_t size = BuildTcpShortFrame(TransactionNow(link), function, address, value, request);
  uint8_t reply[kTcpReplyArea];
  int received = link.Exchange(request, static_cast<uint16_t>(size), reply, sizeof reply);
  return JudgeTcpWrite(reply, received, request);
}

ModbusStatus TcpWriteMultiple(TcpLink& link, uint16_t start, uint16_t count,
                              const uint8_t* data) {
  if (count > kTcpMaxWriteRegisters) return kBadReply;
  uint8_t request[kTcpMaxFrame] = {};
  size_t size = BuildTcpWriteMultiple(TransactionNow(link), start, count, data, request);
  uint8_t expected[kTcpShortFrame];
  ExpectedTcpWriteMultipleReply(request, expected);
  uint8_t reply[kTcpReplyArea];
  int received = link.Exchange(request, static_cast<uint16_t>(size), reply, sizeof reply);
  return JudgeTcpWrite(reply, received, expected);
}
