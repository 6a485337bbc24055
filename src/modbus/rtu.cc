#include "modbus/rtu.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "link/serial_link.h"
#include "modbus/crc.h"
#include "modbus/frame.h"

namespace {

using namespace modbus_status;

// Receive areas, zeroed before each poll; bytes beyond them are never read.
constexpr size_t kWriteMultipleArea = 32;

// A frame ends after this many empty polls in a row that follow data; a slave
// that sent nothing is given up after kGiveUpPolls.
constexpr int kEndOfFramePolls = 4;
constexpr int kGiveUpPolls = 50;

void PutCrc(uint8_t* frame, size_t size) {
  uint16_t crc = ModbusCrc16(frame, static_cast<uint16_t>(size));
  frame[size] = static_cast<uint8_t>(crc);
  frame[size + 1] = static_cast<uint8_t>(crc >> 8);
}

bool CrcMatches(const uint8_t* frame, size_t total) {
  uint16_t crc = ModbusCrc16(frame, static_cast<uint16_t>(total - 2));
  return frame[total - 2] == static_cast<uint8_t>(crc) &&
         frame[total - 1] == static_cast<uint8_t>(crc >> 8);
}

bool IsException(const uint8_t* reply, size_t total) {
  return total == 5 && (reply[1] & 0x80) != 0;
}

// Polls the port: a pause, then a read of what has arrived into the room left.
// Returns the bytes of one frame, 0 when the slave stayed silent.
size_t CollectFrame(SerialLink& link, int pause_ms, uint8_t* area, size_t room) {
  size_t total = 0;
  int idle = 0;
  for (;;) {
    link.clock().SleepMs(pause_ms);
    size_t got = link.Receive(area + total, room - total);
    if (got > 0) {
      total += got;
      idle = 0;
      continue;
    }
    ++idle;
    if (total > 0 && idle >= kEndOfFramePolls) return total;
    if (total == 0 && idle >= kGiveUpPolls) return 0;
  }
}

// After a request that got no reply, the slave may still be answering it, and
// an RTU frame does not say which request it answers. So before the next
// request the line must first stay quiet for as long as a reply may take
// (the give-up time), and whatever arrives meanwhile is thrown away. A line
// that never falls quiet is given up on after four times that.
void AwaitQuietLine(SerialLink& link, int pause_ms) {
  uint8_t sink[64];
  int quiet = 0;
  for (int polls = 0; quiet < kGiveUpPolls && polls < 4 * kGiveUpPolls; ++polls) {
    link.clock().SleepMs(pause_ms);
    quiet = link.Receive(sink, sizeof sink) > 0 ? 0 : quiet + 1;
  }
}

// Sends a request under the lock held by the caller and collects the reply.
size_t Transact(SerialLink& link, const uint8_t* request, size_t size, int wait_ms, int pause_ms,
                uint8_t* area, size_t room) {
  if (link.late_reply_possible()) AwaitQuietLine(link, pause_ms);
  link.Send(request, size);  // a failed write shows as silence
  if (wait_ms > 0) link.clock().SleepMs(wait_ms);
  std::memset(area, 0, room);
  size_t total = CollectFrame(link, pause_ms, area, room);
  link.set_late_reply_possible(total == 0);
  return total;
}

}  // namespace

size_t BuildRtuShortFrame(uint8_t slave, uint8_t function, uint16_t address, uint16_t value,
                          uint8_t* frame) {
  frame[0] = slave;
  frame[1] = function;
  frame[2] = static_cast<uint8_t>(address >> 8);
  frame[3] = static_cast<uint8_t>(address);
  frame[4] = static_cast<uint8_t>(value >> 8);
  frame[5] = static_cast<uint8_t>(value);
  PutCrc(frame, 6);
  return kRtuShortFrame;
}

size_t BuildRtuWriteMultiple(uint8_t slave, uint16_t start, uint16_t count, const uint8_t* data,
                             uint8_t* frame) {
  size_t bytes = 2u * count;
  BuildRtuShortFrame(slave, 16, start, count, frame);
  frame[6] = static_cast<uint8_t>(bytes);
  if (bytes > 0) std::memcpy(frame + 7, data, bytes);
  PutCrc(frame, 7 + bytes);
  return 9 + bytes;
}

ModbusStatus JudgeRtuRead(const uint8_t* reply, size_t total, uint8_t slave, uint8_t function,
                          uint8_t* dest, uint16_t capacity) {
  if (total >= 5 && total == static_cast<size_t>(reply[2]) + 5) {
    if (!CrcMatches(reply, total)) return kBadCrc;
    if (reply[0] != slave) return kMismatch;
    if (reply[1] != function) return kWrongFunction;
    size_t n = std::min<size_t>(reply[2], capacity);
    if (n > 0) std::memcpy(dest, reply + 3, n);
    return kOk;
  }
  if (IsException(reply, total)) return reply[1];
  return kBadReply;
}

ModbusStatus JudgeRtuWrite(const uint8_t* reply, size_t total, const uint8_t* request) {
  if (total == 8) {
    if (!CrcMatches(reply, total)) return kBadCrc;
    return std::memcmp(reply, request, 6) == 0 ? kOk : kMismatch;
  }
  if (IsException(reply, total)) return reply[1];
  return kBadReply;
}

ModbusStatus RtuRead(SerialLink& link, uint8_t slave, uint8_t function, uint16_t start,
                     uint16_t count, uint8_t* dest, uint16_t capacity) {
  if (!link.is_open()) return kNoPort;
  std::lock_guard<std::mutex> hold(link.lock());
  uint8_t request[kRtuShortFrame];
  size_t size = BuildRtuShortFrame(slave, function, start, count, request);
  uint8_t reply[kReplyArea];
  size_t total = Transact(link, request, size, 0, 5, reply, sizeof reply);
  if (total == 0) return kNoReply;
  return JudgeRtuRead(reply, total, slave, function, dest, capacity);
}

ModbusStatus RtuWriteSingle(SerialLink& link, uint8_t slave, uint8_t function, uint16_t address,
                            uint16_t value) {
  if (!link.is_open()) return kNoPort;
  std::lock_guard<std::mutex> hold(link.lock());
  uint8_t request[kRtuShortFrame];
  size_t size = BuildRtuShortFrame(slave, function, address, value, request);
  uint8_t reply[kReplyArea];
  size_t total = Transact(link, request, size, 0, 5, reply, sizeof reply);
  if (total == 0) return kNoReply;
  return JudgeRtuWrite(reply, total, request);
}

ModbusStatus RtuWriteMultiple(SerialLink& link, uint8_t slave, uint16_t start, uint16_t count,
                              const uint8_t* data) {
  if (!link.is_open()) return kNoPort;
  std::lock_guard<std::mutex> hold(link.lock());
  if (count > kRtuMaxWriteRegisters) return kTooMany;
  uint8_t request[kRtuMaxFrame];
  size_t size = BuildRtuWriteMultiple(slave, start, count, data, request);
  uint8_t reply[kWriteMultipleArea];
  size_t total = Transact(link, request, size, 100, 10, reply, sizeof reply);
  if (total == 0) return kNoReply;
  return JudgeRtuWrite(reply, total, request);
}
