#ifndef TARNPLC_MODBUS_TCP_H_
#define TARNPLC_MODBUS_TCP_H_

#include <cstddef>
#include <cstdint>

#include "modbus/framing.h"
#include "modbus/status.h"

class TcpLink;

// Where a request goes behind the TCP link's address, and how long its reply
// may take: unit identifier 0 and the link's receive time-out unless told.
// Behind a gateway to an RS-485 line each cabinet is a unit of its own.
struct TcpRoute {
  uint8_t unit = 0;
  int reply_ms = 0;  // 0: the link's receive time-out
};

// Modbus TCP transactions over the TCP link, to unit identifier 0 unless the
// route says otherwise. The
// transaction identifier is the whole seconds of the link clock's tick. Each
// holds the link for its whole exchange: it drops stale bytes, sends the
// request and receives one whole reply (by the MBAP length) within the
// link's receive time-out. After a transaction that got no reply of its own,
// a late reply to it that comes first is passed over.
ModbusStatus TcpRead(TcpLink& link, uint8_t function, uint16_t start, uint16_t count,
                     uint8_t* dest, uint16_t capacity, const TcpRoute& route = TcpRoute());
// Only functions 5 and 6; anything else is kBadFunction with nothing sent.
ModbusStatus TcpWriteSingle(TcpLink& link, uint8_t function, uint16_t address, uint16_t value,
                            const TcpRoute& route = TcpRoute());
// data holds 2 * count bytes; more than 123 registers is kBadReply, nothing sent.
ModbusStatus TcpWriteMultiple(TcpLink& link, uint16_t start, uint16_t count, const uint8_t* data,
                              const TcpRoute& route = TcpRoute());

// The transaction identifier for a tick count in milliseconds.
uint16_t TcpTransactionId(int64_t tick_ms);

// A read or write-single request frame (kTcpShortFrame bytes); gives its
// length.
size_t BuildTcpShortFrame(uint16_t transaction, uint8_t function, uint16_t address,
                          uint16_t value, uint8_t* frame);

// Judges what one exchange gave for a read: a count, 0 for a closed
// connection, negative for a time-out or error. Only the first `received`
// bytes of reply are read.
ModbusStatus JudgeTcpRead(const uint8_t* reply, int received, const uint8_t* request,
                          uint8_t* dest, uint16_t capacity);

#endif  // TARNPLC_MODBUS_TCP_H_
