#ifndef TARNPLC_MODBUS_FRAMING_H_
#define TARNPLC_MODBUS_FRAMING_H_

#include <cstddef>

#include "modbus/transaction.h"

// Modbus RTU: slave address, PDU, CRC (low byte first). The id is the slave.
extern const Framing kRtuFraming;
// Modbus TCP: MBAP header (transaction, protocol 0, length, unit 0), PDU.
// The id is the transaction identifier.
extern const Framing kTcpFraming;

// Request sizes of reads and write-single.
constexpr size_t kRtuShortFrame = 8;
constexpr size_t kTcpShortFrame = 12;

#endif  // TARNPLC_MODBUS_FRAMING_H_
