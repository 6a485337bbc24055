#ifndef TARNPLC_MODBUS_STATUS_H_
#define TARNPLC_MODBUS_STATUS_H_

#include <cstdint>

// The result of one Modbus transaction: 0 success, negative local failures,
// 1 a read answered with another function, 128..255 an exception reply's
// function byte. Local failures and exceptions share this one space.
using ModbusStatus = int16_t;

namespace modbus_status {
constexpr ModbusStatus kOk = 0;
constexpr ModbusStatus kNoPort = -1;       // no serial port open; nothing sent
constexpr ModbusStatus kBadCrc = -3;       // expected length, CRC wrong
constexpr ModbusStatus kNoReply = -4;      // nothing arrived
constexpr ModbusStatus kMismatch = -5;     // other slave, or wrong write echo
constexpr ModbusStatus kTooMany = -6;      // RTU write of >123 registers; nothing sent
constexpr ModbusStatus kBadFunction = -7;  // TCP write-single with fn not 5/6
constexpr ModbusStatus kBadReply = -8;     // unexpected length or shape
constexpr ModbusStatus kWrongFunction = 1; // read reply with another function
}  // namespace modbus_status

// Whether the slave answered the request: its values, or an exception.
inline bool Replied(ModbusStatus status) {
  return status == modbus_status::kOk || (status >= 0x80 && status <= 0xFF);
}

// Adds statuses as the multi-transaction commands do: signed 16-bit values
// added in 16 bits.
inline ModbusStatus AddStatus(ModbusStatus sum, ModbusStatus status) {
  return static_cast<ModbusStatus>(static_cast<uint16_t>(sum) + static_cast<uint16_t>(status));
}

#endif  // TARNPLC_MODBUS_STATUS_H_
