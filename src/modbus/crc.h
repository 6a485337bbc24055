#ifndef TARNPLC_MODBUS_CRC_H_
#define TARNPLC_MODBUS_CRC_H_

#include <cstdint>

// CRC-16 of Modbus over serial line (initial 0xFFFF, no final inversion).
// On the wire the result goes low byte first.
uint16_t ModbusCrc16(const uint8_t* data, uint16_t size);

#endif  // TARNPLC_MODBUS_CRC_H_
