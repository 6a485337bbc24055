#ifndef TARNPLC_MODBUS_RTU_H_
#define TARNPLC_MODBUS_RTU_H_

#include <cstddef>
#include <cstdint>

#include "modbus/status.h"

class SerialLink;

// How an RTU transaction waits for its reply. The port is polled after a
// pause of poll_ms each time; a frame ends as RtuFrameEnd says, and a slave
// that sent nothing is given up once the empty polls add up to no_reply_ms.
struct RtuTiming {
  int settle_ms;    // pause after sending, before the first poll
  int poll_ms;      // above 0
  int no_reply_ms;
};

// Where a reply frame ends. kSilence: after four empty polls in a row that
// follow data (20 ms at 5 ms polls). kKnownLength: as soon as the bytes reach
// the length the reply announces (a read's 5 + byte count, an exception's 5,
// a write's 8-byte echo) and its CRC checks; anything else (noise, a frame
// cut short) still ends on silence. Either way the next request waits until
// the line has been quiet for 3.5 characters after the last byte taken in.
enum class RtuFrameEnd { kSilence, kKnownLength };

// Reads and write-single: 5 ms polls, given up after 50 empty ones.
constexpr RtuTiming kRtuTiming = {/*settle_ms=*/0, /*poll_ms=*/5, /*no_reply_ms=*/250};
// Write-multiple: 100 ms for the slave to take the registers, then 10 ms
// polls, given up after 50 empty ones.
constexpr RtuTiming kRtuWriteMultipleTiming = {/*settle_ms=*/100, /*poll_ms=*/10,
                                               /*no_reply_ms=*/500};

// Modbus RTU transactions over the serial link. Each one is complete in
// itself: it holds the link's lock from building the request until the status
// is decided, and never retries. A caller may pass a shorter no-reply time
// than the usual one, for instance to ask other slaves on the line in
// passing; the next transaction still awaits a quiet line for the usual time
// after a request that got no reply, counting the time the line has stood
// idle since.
ModbusStatus RtuRead(SerialLink& link, uint8_t slave, uint8_t function, uint16_t start,
                     uint16_t count, uint8_t* dest, uint16_t capacity, const RtuTiming& timing,
                     RtuFrameEnd end = RtuFrameEnd::kSilence);
ModbusStatus RtuWriteSingle(SerialLink& link, uint8_t slave, uint8_t function, uint16_t address,
                            uint16_t value, const RtuTiming& timing,
                            RtuFrameEnd end = RtuFrameEnd::kSilence);
// data holds 2 * count bytes, each register high byte first.
ModbusStatus RtuWriteMultiple(SerialLink& link, uint8_t slave, uint16_t start, uint16_t count,
                              const uint8_t* data, const RtuTiming& timing,
                              RtuFrameEnd end = RtuFrameEnd::kSilence);

// Judges the bytes collected for a read (any byte run; only the first
// `total` are read). On kOk the first min(N, capacity) data bytes go to dest.
ModbusStatus JudgeRtuRead(const uint8_t* reply, size_t total, uint8_t slave, uint8_t function,
                          uint8_t* dest, uint16_t capacity);

#endif  // TARNPLC_MODBUS_RTU_H_
