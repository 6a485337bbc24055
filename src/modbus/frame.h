#ifndef TARNPLC_MODBUS_FRAME_H_
#define TARNPLC_MODBUS_FRAME_H_

#include <cstddef>
#include <cstdint>

// The receive area of a transaction, and the one its callers hand in for a
// read's data: room for the largest reply frame of either transport.
constexpr size_t kReplyArea = 260;

// The register at `data`, as every register travels: high byte first.
inline uint16_t RegisterAt(const uint8_t* data) {
  return static_cast<uint16_t>(data[0] << 8 | data[1]);
}

#endif  // TARNPLC_MODBUS_FRAME_H_
