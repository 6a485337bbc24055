// Any bytes a slave may send back to any RTU request: the judges alone, and
// the whole transaction through the serial link's polling. Besides the
// sanitizers, it checks that a status is one the transaction may give and
// that a read never writes past min(N, capacity) bytes of its destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/wire_feed.h"
#include "link/serial_link.h"
#include "modbus/framing.h"
#include "modbus/rtu.h"
#include "modbus/status.h"
#include "modbus/transaction.h"

namespace {

using namespace modbus_status;

constexpr uint8_t kCanary = 0xA5;

bool IsException(ModbusStatus s) { return s >= 128 && s <= 255; }

void CheckRead(ModbusStatus s) {
  if (!(s == kOk || s == kBadCrc || s == kNoReply || s == kMismatch || s == kBadReply ||
        s == kWrongFunction || IsException(s))) {
    std::abort();
  }
}

void CheckWrite(ModbusStatus s) {
  if (!(s == kOk || s == kBadCrc || s == kNoReply || s == kMismatch || s == kBadReply ||
        s == kTooMany || IsException(s))) {
    std::abort();
  }
}

// The destination's bytes beyond what an Ok read may fill keep the canary.
void CheckDestination(ModbusStatus s, const uint8_t* dest, size_t size, size_t filled) {
  size_t from = s == kOk ? filled : 0;
  for (size_t i = from; i < size; ++i) {
    if (dest[i] != kCanary) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Header: slave, function, address (2), count/value (2), capacity, then the
  // slave's side of the line.
  if (size < 7) return 0;
  uint8_t slave = data[0];
  uint8_t function = data[1];
  uint16_t address = static_cast<uint16_t>(data[2] << 8 | data[3]);
  uint16_t value = static_cast<uint16_t>(data[4] << 8 | data[5]);
  uint16_t capacity = data[6];
  const uint8_t* wire = data + 7;
  size_t wire_size = size - 7;

  // The judges on the raw bytes, copied so that any read past them is caught.
  std::unique_ptr<uint8_t[]> reply(new uint8_t[wire_size + 1]);
  if (wire_size > 0) std::memcpy(reply.get(), wire, wire_size);
  uint8_t dest[256];
  std::memset(dest, kCanary, sizeof dest);
  ModbusStatus s = JudgeRtuRead(reply.get(), wire_size, slave, function, dest, capacity);
  CheckRead(s);
  if (s == kOk && wire_size < 5) std::abort();
  CheckDestination(s, dest, sizeof dest, s == kOk ? std::min<size_t>(reply[2], capacity) : 0);

  uint8_t request[kMaxRequestFrame];
  BuildRequest(kRtuFraming, slave, WriteSingleRequest(function, address, value), request);
  uint8_t echo[kMaxRequestFrame];
  ExpectedEcho(kRtuFraming, slave, request, echo);
  CheckWrite(JudgeWrite(kRtuFraming, echo, reply.get(), static_cast<int>(wire_size)));

  // The whole transactions, the bytes arriving in pieces between polls.
  FuzzClock clock;
  WireFeed feed(wire, wire_size);
  SerialLink link(clock, {}, [&feed](const std::string&, PortOpenError*) -> std::unique_ptr<SerialPort> {
    return std::make_unique<FeedSerialPort>(&feed);
  });
  if (!link.Open("fuzz")) std::abort();
  std::memset(dest, kCanary, sizeof dest);
  s = RtuRead(link, slave, function, address, value, dest, capacity, kRtuTiming);
  CheckRead(s);
  CheckDestination(s, dest, sizeof dest, capacity);
  CheckWrite(RtuWriteSingle(link, slave, function, address, value, kRtuTiming));
  // Up to 130 registers: over the limit must be refused, not sent.
  uint16_t count = value % 131;
  uint8_t registers[2 * 130];
  std::memset(registers, slave, sizeof registers);
  s = RtuWriteMultiple(link, slave, address, count, registers, kRtuWriteMultipleTiming);
  CheckWrite(s);
  if ((count > kMaxWriteRegisters) != (s == kTooMany)) std::abort();
  return 0;
}
