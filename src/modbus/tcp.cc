#include "modbus/tcp.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "link/tcp_link.h"

namespace {

using namespace modbus_status;

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// MBAP header: transaction, protocol 0, length, unit 0.
void PutHeader(uint8_t* frame, uint16_t transaction, uint16_t length) {
  Put16(frame, transaction);
  Put16(frame + 2, 0);
  Put16(frame + 4, length);
  frame[6] = 0;
}

bool IsException(const uint8_t* reply, int received) {
  return received == 9 && (reply[7] & 0x80) != 0;
}

uint16_t TransactionNow(TcpLink& link) { return TcpTransactionId(link.clock().TickMs()); }

// The MBAP header's length field (bytes 4 and 5) counts what follows it.
constexpr size_t kLengthEnd = 6;

bool SameTransaction(const uint8_t* reply, const uint8_t* request) {
  return reply[0] == request[0] && reply[1] == request[1];
}

// The replies of one exchange as they arrive, in a buffer of `room` bytes;
// every wait for them falls within one receive time-out counted from the
// moment the request went out.
class ReplyStream {
 public:
  ReplyStream(TcpSocket& connection, Clock& clock, int timeout_ms, uint8_t* buffer, size_t room)
      : connection_(connection),
        clock_(clock),
        timeout_ms_(timeout_ms),
        start_(clock.TickMs()),
        buffer_(buffer),
        room_(room) {}

  // Receives until the buffer begins with one whole reply (up to the MBAP
  // length, at most room bytes): gives its length, 0 when the peer closed
  // first, negative on time-out, error or a cut reply. Bytes beyond it stay
  // in the buffer.
  int Next() {
    for (;;) {
      if (have_ >= kLengthEnd) {
        size_t frame = std::min(room_, kLengthEnd + RegisterAt(buffer_ + 4));
        if (have_ >= frame) return static_cast<int>(frame);
      }
      if (have_ >= room_) return static_cast<int>(have_);
      int left = timeout_ms_ - static_cast<int>(clock_.TickMs() - start_);
      if (left <= 0) return -1;
      int n = connection_.Receive(buffer_ + have_, room_ - have_, left);
      if (n < 0) return -1;
      if (n == 0) return have_ == 0 ? 0 : -1;
      have_ += static_cast<size_t>(n);
    }
  }

  // Takes the first `frame` bytes out of the buffer.
  void Drop(size_t frame) {
    std::memmove(buffer_, buffer_ + frame, have_ - frame);
    have_ -= frame;
  }
  // Puts `size` bytes back as all the buffer holds.
  void Restore(const uint8_t* bytes, size_t size) {
    std::memcpy(buffer_, bytes, size);
    have_ = size;
  }

  size_t have() const { return have_; }

 private:
  TcpSocket& connection_;
  Clock& clock_;
  const int timeout_ms_;
  const uint32_t start_;
  uint8_t* const buffer_;
  const size_t room_;
  size_t have_ = 0;
};

// Sends the request and receives its reply into reply[0..reply_room): gives
// the count received (trailing bytes included, so that they still show); 0
// when the link is closed or the peer closed before answering; negative on
// time-out, error, or a reply cut short.
int Transact(TcpLink& link, const uint8_t* request, size_t size, uint8_t* reply,
             size_t reply_room) {
  return link.Exchange([&](TcpSocket& connection) {
    // Bytes left over from an exchange that timed out would otherwise be
    // taken for this request's reply.
    connection.Discard();
    connection.Send(request, size, link.options().io_timeout_ms);

    // A reply may come in several segments: keep receiving until the length
    // field is satisfied or the time-out ends.
    ReplyStream replies(connection, link.clock(), link.options().io_timeout_ms, reply,
                        reply_room);
    int frame = replies.Next();

    // After an exchange that got no reply of its own, that reply may still
    // come, after the discard and ahead of this one's. One with another
    // transaction identifier is passed over. When the first has this one's
    // identifier (sent in the same second), it is ours only if no other
    // follows in time; waiting for that keeps each later exchange from taking
    // its predecessor's reply.
    if (link.late_reply_possible()) {
      bool passed_over = false;
      while (frame > 0 && !SameTransaction(reply, request)) {
        replies.Drop(static_cast<size_t>(frame));
        passed_over = true;
        frame = replies.Next();
      }
      if (frame > 0 && !passed_over) {
        uint8_t first[kReplyArea];
        size_t first_size = std::min(static_cast<size_t>(frame), sizeof first);
        std::memcpy(first, reply, first_size);
        replies.Drop(static_cast<size_t>(frame));
        frame = replies.Next();
        if (frame <= 0 || !SameTransaction(reply, request)) {
          replies.Restore(first, first_size);
          frame = static_cast<int>(first_size);
        }
      }
    }
    link.set_late_reply_possible(frame <= 0 || !SameTransaction(reply, request));
    return frame > 0 ? static_cast<int>(replies.have()) : frame;
  });
}

}  // namespace

uint16_t TcpTransactionId(uint32_t tick_ms) { return static_cast<uint16_t>(tick_ms / 1000); }

size_t BuildTcpShortFrame(uint16_t transaction, uint8_t function, uint16_t address,
                          uint16_t value, uint8_t* frame) {
  PutHeader(frame, transaction, 6);
  frame[7] = function;
  Put16(frame + 8, address);
  Put16(frame + 10, value);
  return kTcpShortFrame;
}

size_t BuildTcpWriteMultiple(uint16_t transaction, uint16_t start, uint16_t count,
                             const uint8_t* data, uint8_t* frame) {
  size_t bytes = 2u * count;
  BuildTcpShortFrame(transaction, 16, start, count, frame);
  Put16(frame + 4, static_cast<uint16_t>(7 + bytes));
  frame[12] = static_cast<uint8_t>(bytes);
  if (bytes > 0) std::memcpy(frame + 13, data, bytes);
  return 13 + bytes;
}

void ExpectedTcpWriteMultipleReply(const uint8_t* request, uint8_t* expected) {
  std::memcpy(expected, request, kTcpShortFrame);
  Put16(expected + 4, 6);
}

ModbusStatus JudgeTcpRead(const uint8_t* reply, int received, const uint8_t* request,
                          uint8_t* dest, uint16_t capacity) {
  if (received == 0) return kNoReply;
  if (received >= 9 && received == reply[8] + 9) {
    if (reply[0] != request[0] || reply[1] != request[1] || reply[7] != request[7]) {
      return kBadReply;
    }
    size_t n = std::min<size_t>(reply[8], capacity);
    if (n > 0) std::memcpy(dest, reply + 9, n);
    return kOk;
  }
  if (IsException(reply, received)) return reply[7];
  return kBadReply;
}

ModbusStatus JudgeTcpWrite(const uint8_t* reply, int received, const uint8_t* expected) {
  if (received == static_cast<int>(kTcpShortFrame)) {
    return std::memcmp(reply, expected, kTcpShortFrame) == 0 ? kOk : kMismatch;
  }
  if (IsException(reply, received)) return reply[7];
  if (received == 0) return kNoReply;
  return kBadReply;
}

ModbusStatus TcpRead(TcpLink& link, uint8_t function, uint16_t start, uint16_t count,
                     uint8_t* dest, uint16_t capacity) {
  uint8_t request[kTcpShortFrame] = {};
  size_t size = BuildTcpShortFrame(TransactionNow(link), function, start, count, request);
  uint8_t reply[kReplyArea];
  int received = Transact(link, request, size, reply, sizeof reply);
  return JudgeTcpRead(reply, received, request, dest, capacity);
}

ModbusStatus TcpWriteSingle(TcpLink& link, uint8_t function, uint16_t address, uint16_t value) {
  if (function != 5 && function != 6) return kBadFunction;
  uint8_t request[kTcpShortFrame] = {};
  size_t size = BuildTcpShortFrame(TransactionNow(link), function, address, value, request);
  uint8_t reply[kReplyArea];
  int received = Transact(link, request, size, reply, sizeof reply);
  return JudgeTcpWrite(reply, received, request);
}

ModbusStatus TcpWriteMultiple(TcpLink& link, uint16_t start, uint16_t count,
                              const uint8_t* data) {
  if (count > kTcpMaxWriteRegisters) return kBadReply;
  uint8_t request[kTcpMaxFrame] = {};
  size_t size = BuildTcpWriteMultiple(TransactionNow(link), start, count, data, request);
  uint8_t expected[kTcpShortFrame];
  ExpectedTcpWriteMultipleReply(request, expected);
  uint8_t reply[kReplyArea];
  int received = Transact(link, request, size, reply, sizeof reply);
  return JudgeTcpWrite(reply, received, expected);
}
