#include "modbus/framing.h"

#include "modbus/crc.h"

namespace {

using namespace modbus_status;

void PutSlave(uint8_t* frame, uint16_t slave, size_t) { frame[0] = static_cast<uint8_t>(slave); }

void PutCrc(uint8_t* frame, size_t size) {
  uint16_t crc = ModbusCrc16(frame, static_cast<uint16_t>(size));
  frame[size] = static_cast<uint8_t>(crc);
  frame[size + 1] = static_cast<uint8_t>(crc >> 8);
}

bool CrcMatches(const uint8_t* frame, size_t size) {
  uint16_t crc = ModbusCrc16(frame, static_cast<uint16_t>(size - 2));
  return frame[size - 2] == static_cast<uint8_t>(crc) &&
         frame[size - 1] == static_cast<uint8_t>(crc >> 8);
}

// MBAP header: transaction, protocol 0, the length of what follows the
// length field (unit and PDU), unit 0.
void PutMbap(uint8_t* frame, uint16_t transaction, size_t pdu_size) {
  size_t length = 1 + pdu_size;
  frame[0] = static_cast<uint8_t>(transaction >> 8);
  frame[1] = static_cast<uint8_t>(transaction);
  frame[2] = 0;
  frame[3] = 0;
  frame[4] = static_cast<uint8_t>(length >> 8);
  frame[5] = static_cast<uint8_t>(length);
  frame[6] = 0;
}

void NoTrailer(uint8_t*, size_t) {}

bool Delivered(const uint8_t*, size_t) { return true; }  // the connection checks its bytes

}  // namespace

// The links answer some situations with different statuses, and each keeps
// its own because the device replies, the operator page and the history carry
// these numbers as each link has always given them. The reasons behind them:
// an RTU reply names its slave, so a sound frame from another slave on the
// shared line is kMismatch and one with another function kWrongFunction; a
// TCP reply names only its transaction, so a read's reply of another
// transaction or function is simply not this request's reply (kBadReply), and
// its unit identifier and length field are not compared. A write-multiple
// that does not fit has its own kTooMany over RTU and is kBadReply over TCP,
// and only over TCP is a write-single refused for a function other than 5 or
// 6 (kBadFunction). Only the RTU frame carries a CRC (kBadCrc); the TCP
// connection checks its own bytes.
const Framing kRtuFraming = {
    /*header=*/1, /*trailer=*/2, PutSlave, PutCrc, CrcMatches,
    /*sender_size=*/1, kMismatch, kWrongFunction, kTooMany, /*write_single_5_or_6_only=*/false,
};

const Framing kTcpFraming = {
    /*header=*/7, /*trailer=*/0, PutMbap, NoTrailer, Delivered,
    /*sender_size=*/2, kBadReply, kBadReply, kBadReply, /*write_single_5_or_6_only=*/true,
};
