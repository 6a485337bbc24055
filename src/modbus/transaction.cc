/*
 * Carries out one Modbus transaction from request to verdict, taking what differs by transport
 * from a Framing. Transact refuses what may not be sent, has BuildRequest lay out the frame, hands
 * it to the exchange and passes the reply to JudgeRead or JudgeWrite. A read reply is measured by
 * its own byte count, a write reply by the echo that ExpectedEcho derives from the request. A
 * reply without the normal length goes to JudgeOther. No state outlives a call.
 */
#include "modbus/transaction.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace modbus_status;

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// An exception reply: the function with its high bit set and one code byte.
bool IsException(const Framing& framing, const uint8_t* reply, size_t total) {
  // The length is tested first, so the function byte is read only when it has arrived.
  return total == framing.header + 2 + framing.trailer && (reply[framing.header] & 0x80) != 0;
}

// What is left once a reply is not the normal one.
ModbusStatus JudgeOther(const Framing& framing, const uint8_t* reply, size_t total) {
  // The function byte itself is the status: a refused function 3 comes back as 0x83, that is 131.
  if (IsException(framing, reply, total)) return reply[framing.header];
  return kBadReply;
}

}  // namespace

ModbusRequest ReadRequest(uint8_t function, uint16_t start, uint16_t count) {
  return {ModbusOp::kRead, function, start, count, nullptr};
}

ModbusRequest WriteSingleRequest(uint8_t function, uint16_t address, uint16_t value) {
  return {ModbusOp::kWriteSingle, function, address, value, nullptr};
}

ModbusRequest WriteMultipleRequest(uint16_t start, uint16_t count, const uint8_t* data) {
  return {ModbusOp::kWriteMultiple, 16, start, count, data};
}

bool SameSender(const Framing& framing, const uint8_t* reply, const uint8_t* request) {
  return std::memcmp(reply, request, framing.sender_size) == 0;
}

size_t BuildRequest(const Framing& framing, uint16_t id, const ModbusRequest& request,
                    uint8_t* frame) {
  uint8_t* pdu = frame + framing.header;
  pdu[0] = request.function;
  Put16(pdu + 1, request.address);
  Put16(pdu + 3, request.value);
  size_t pdu_size = kEchoPdu;
  if (request.op == ModbusOp::kWriteMultiple) {
    // Two registers make 4 data bytes and a PDU of 10; the limit of 123 makes 246, which still
    // fits the one count byte.
    size_t bytes = 2u * request.value;
    pdu[5] = static_cast<uint8_t>(bytes);
    if (bytes > 0) std::memcpy(pdu + 6, request.data, bytes);
    pdu_size = 6 + bytes;
  }
  // The seal is given header and PDU together, so both must be complete before it.
  framing.put_header(frame, id, pdu_size);
  size_t size = framing.header + pdu_size;
  framing.seal(frame, size);
  return size + framing.trailer;
}

void ExpectedEcho(const Framing& framing, uint16_t id, const uint8_t* request, uint8_t* echo) {
  // Rebuilt, not copied: a write-multiple's request PDU is longer than its echo, and the header
  // may state the length.
  framing.put_header(echo, id, kEchoPdu);
  std::memcpy(echo + framing.header, request + framing.header, kEchoPdu);
}

ModbusStatus JudgeRead(const Framing& framing, const uint8_t* request, const uint8_t* reply,
                       int received, uint8_t* dest, uint16_t capacity) {
  if (received == 0) return kNoReply;
  if (received < 0) return kBadReply;
  size_t total = static_cast<size_t>(received);
  const size_t head = framing.header + 2;  // then N data bytes and the trailer
  // The first test ensures that the count byte has arrived before the second reads it.
  if (total >= head + framing.trailer && total == head + reply[head - 1] + framing.trailer) {
    // Damaged bytes cannot name a sender or function, so integrity comes before both.
    if (!framing.intact(reply, total)) return kBadCrc;
    if (!SameSender(framing, reply, request)) return framing.other_sender;
    if (reply[framing.header] != request[framing.header]) return framing.wrong_function;
    size_t n = std::min<size_t>(reply[head - 1], capacity);
    if (n > 0) std::memcpy(dest, reply + head, n);
    return kOk;
  }
  return JudgeOther(framing, reply, total);
}

ModbusStatus JudgeWrite(const Framing& framing, const uint8_t* echo, const uint8_t* reply,
                        int received) {
  if (received == 0) return kNoReply;
  if (received < 0) return kBadReply;
  size_t total = static_cast<size_t>(received);
  const size_t echo_size = framing.header + kEchoPdu;
  if (total == echo_size + framing.trailer) {
    if (!framing.intact(reply, total)) return kBadCrc;
    return std::memcmp(reply, echo, echo_size) == 0 ? kOk : kMismatch;
  }
  return JudgeOther(framing, reply, total);
}

ModbusStatus Transact(const Framing& framing, uint16_t id, const ModbusRequest& request,
                      ModbusExchange& exchange, uint8_t* dest, uint16_t capacity) {
  // Must come before BuildRequest: frame has room for 123 registers, and more would be written
  // past its end.
  if (request.op == ModbusOp::kWriteMultiple && request.value > kMaxWriteRegisters) {
    return framing.too_many;
  }
  if (request.op == ModbusOp::kWriteSingle && framing.write_single_5_or_6_only &&
      request.function != 5 && request.function != 6) {
    return kBadFunction;
  }
  uint8_t frame[kMaxRequestFrame] = {};
  size_t size = BuildRequest(framing, id, request, frame);
  uint8_t reply[kReplyArea];
  int received = exchange.Exchange(frame, size, reply);
  if (request.op == ModbusOp::kRead) {
    return JudgeRead(framing, frame, reply, received, dest, capacity);
  }
  uint8_t echo[kMaxRequestFrame];
  ExpectedEcho(framing, id, frame, echo);
  return JudgeWrite(framing, echo, reply, received);
}
