#ifndef TARNPLC_MODBUS_RTU_H_
#define TARNPLC_MODBUS_RTU_H_

#include <cstddef>
#include <cstdint>

#include "modbus/status.h"

class SerialLink;

// Modbus RTU transactions over the serial link. Each one is complete in
// itself: it holds the link's lock from building the request until the status
// is decided, and never retries.
ModbusStatus RtuRead(SerialLink& link, uint8_t slave, uint8_t function, uint16_t start,
                     uint16_t count, uint8_t* dest, uint16_t capacity);
ModbusStatus RtuWriteSingle(SerialLink& link, uint8_t slave, uint8_t function, uint16_t address,
                            uint16_t value);
// data holds 2 * count bytes, each register high byte first.
ModbusStatus RtuWriteMultiple(SerialLink& link, uint8_t slave, uint16_t start, uint16_t count,
                              const uint8_t* data);

// The largest register count of one write-multiple request (246 data bytes).
constexpr uint16_t kRtuMaxWriteRegisters = 123;
// Request sizes: read and write-single frames are 8 bytes, write-multiple
// 9 + 2 * count (at most 255).
constexpr size_t kRtuShortFrame = 8;
constexpr size_t kRtuMaxFrame = 9 + 2 * kRtuMaxWriteRegisters;

// Frame building: the request with its CRC, into frame (room for the size
// given above). Returns the frame's length.
size_t BuildRtuShortFrame(uint8_t slave, uint8_t function, uint16_t address, uint16_t value,
                          uint8_t* frame);
size_t BuildRtuWriteMultiple(uint8_t slave, uint16_t start, uint16_t count, const uint8_t* data,
                             uint8_t* frame);

// Judging the bytes collected for one transaction. They read only the first
// `total` bytes of reply, so any byte run may be handed to them.
// A read: on kOk the first min(N, capacity) data bytes go to dest.
ModbusStatus JudgeRtuRead(const uint8_t* reply, size_t total, uint8_t slave, uint8_t function,
                          uint8_t* dest, uint16_t capacity);
// A write: the normal reply repeats the request's first 6 bytes.
ModbusStatus JudgeRtuWrite(const uint8_t* reply, size_t total, const uint8_t* request);

#endif  // TARNPLC_MODBUS_RTU_H_
