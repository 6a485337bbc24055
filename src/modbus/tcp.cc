#include "modbus/tcp.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "link/tcp_link.h"
#include "modbus/transaction.h"

namespace {

using namespace modbus_status;

uint16_t TransactionNow(TcpLink& link) { return TcpTransactionId(link.clock().TickMs()); }

// The MBAP header's length field (bytes 4 and 5) counts what follows it.
constexpr size_t kLengthEnd = 6;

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
      const int64_t left = timeout_ms_ - (clock_.TickMs() - start_);
      if (left <= 0) return -1;
      int n = connection_.Receive(buffer_ + have_, room_ - have_, static_cast<int>(left));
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
  const int64_t start_;
  uint8_t* const buffer_;
  const size_t room_;
  size_t have_ = 0;
};

// Sends the request and receives its reply into the reply area: gives the
// count received (trailing bytes included, so that they still show); 0 when
// the link is closed or the peer closed before answering; negative on
// time-out, error, or a reply cut short.
class TcpExchange : public ModbusExchange {
 public:
  TcpExchange(TcpLink& link, const TcpRoute& route)
      : link_(link), route_(route), reply_ms_(route.reply_ms > 0 ? route.reply_ms : link.options().io_timeout_ms) {}
  int Exchange(const uint8_t* request, size_t size, uint8_t* reply) override;

 private:
  TcpLink& link_;
  const TcpRoute& route_;
  const int reply_ms_;
};

int TcpExchange::Exchange(const uint8_t* sent, size_t size, uint8_t* reply) {
  uint8_t request[kMaxRequestFrame];
  std::memcpy(request, sent, std::min(size, sizeof request));
  request[6] = route_.unit;
  return link_.Exchange([&](TcpSocket& connection) {
    // Bytes left over from an exchange that timed out would otherwise be
    // taken for this request's reply.
    connection.Discard();
    connection.Send(request, size, link_.options().io_timeout_ms);

    // A reply may come in several segments: keep receiving until the length
    // field is satisfied or the time-out ends.
    ReplyStream replies(connection, link_.clock(), reply_ms_, reply, kReplyArea);
    int frame = replies.Next();

    // After an exchange that got no reply of its own, that reply may still
    // come, after the discard and ahead of this one's. One with another
    // transaction identifier is passed over. When the first has this one's
    // identifier (sent in the same second), it is ours only if no other
    // follows in time; waiting for that keeps each later exchange from taking
    // its predecessor's reply.
    if (link_.late_reply_possible()) {
      bool passed_over = false;
      while (frame > 0 && !SameSender(kTcpFraming, reply, request)) {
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
        if (frame <= 0 || !SameSender(kTcpFraming, reply, request)) {
          replies.Restore(first, first_size);
          frame = static_cast<int>(first_size);
        }
      }
    }
    link_.set_late_reply_possible(frame <= 0 || !SameSender(kTcpFraming, reply, request));
    return frame > 0 ? static_cast<int>(replies.have()) : frame;
  });
}

}  // namespace

uint16_t TcpTransactionId(int64_t tick_ms) { return static_cast<uint16_t>(tick_ms / 1000); }

size_t BuildTcpShortFrame(uint16_t transaction, uint8_t function, uint16_t address,
                          uint16_t value, uint8_t* frame) {
  return BuildRequest(kTcpFraming, transaction, WriteSingleRequest(function, address, value),
                      frame);
}

ModbusStatus JudgeTcpRead(const uint8_t* reply, int received, const uint8_t* request,
                          uint8_t* dest, uint16_t capacity) {
  return JudgeRead(kTcpFraming, request, reply, received, dest, capacity);
}

ModbusStatus TcpRead(TcpLink& link, uint8_t function, uint16_t start, uint16_t count,
                     uint8_t* dest, uint16_t capacity, const TcpRoute& route) {
  TcpExchange exchange(link, route);
  return Transact(kTcpFraming, TransactionNow(link), ReadRequest(function, start, count),
                  exchange, dest, capacity);
}

ModbusStatus TcpWriteSingle(TcpLink& link, uint8_t function, uint16_t address, uint16_t value,
                            const TcpRoute& route) {
  TcpExchange exchange(link, route);
  return Transact(kTcpFraming, TransactionNow(link), WriteSingleRequest(function, address, value),
                  exchange, nullptr, 0);
}

ModbusStatus TcpWriteMultiple(TcpLink& link, uint16_t start, uint16_t count,
                              const uint8_t* data, const TcpRoute& route) {
  TcpExchange exchange(link, route);
  return Transact(kTcpFraming, TransactionNow(link), WriteMultipleRequest(start, count, data),
                  exchange, nullptr, 0);
}
