#include "link/tcp_link.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "base/ipv4.h"

namespace {

// The MBAP header's length field (bytes 4 and 5) counts what follows it.
constexpr size_t kLengthEnd = 6;
// The largest reply kept aside while waiting for the one after it.
constexpr size_t kMaxReply = 260;

}  // namespace

TcpLink::TcpLink(Clock& clock, TcpLinkOptions options, TcpSocketFactory connect)
    : clock_(clock), options_(options), connect_(std::move(connect)) {}

TcpLink::~TcpLink() = default;

bool TcpLink::is_open() const { return socket_ != nullptr; }

bool TcpLink::Connect(const std::string& ip) {
  Disconnect();
  std::optional<uint32_t> address = ParseIpv4(ip);
  if (!address) return false;
  if (options_.loopback_only && !IsLoopback(*address)) return false;
  socket_ = connect_(*address, options_.port, options_.connect_timeout_ms);
  return socket_ != nullptr;
}

void TcpLink::Disconnect() {
  socket_.reset();
  reply_owed_ = false;
}

int TcpLink::ReceiveReply(uint8_t* reply, size_t reply_room, size_t* have, uint32_t start) {
  for (;;) {
    if (*have >= kLengthEnd) {
      size_t frame = std::min(reply_room, kLengthEnd + (reply[4] << 8 | reply[5]));
      if (*have >= frame) return static_cast<int>(frame);
    }
    if (*have >= reply_room) return static_cast<int>(*have);
    int left = options_.io_timeout_ms - static_cast<int>(clock_.TickMs() - start);
    if (left <= 0) return -1;
    int n = socket_->Receive(reply + *have, reply_room - *have, left);
    if (n < 0) return -1;
    if (n == 0) return *have == 0 ? 0 : -1;
    *have += static_cast<size_t>(n);
  }
}

namespace {

bool SameTransaction(const uint8_t* reply, const uint8_t* request) {
  return reply[0] == request[0] && reply[1] == request[1];
}

// Takes the first `frame` bytes out of a buffer holding `*have`.
void DropFrame(uint8_t* buffer, size_t frame, size_t* have) {
  std::memmove(buffer, buffer + frame, *have - frame);
  *have -= frame;
}

}  // namespace

int TcpLink::Exchange(const uint8_t* request, uint16_t size, uint8_t* reply,
                      size_t reply_room) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!socket_) return 0;
  // Bytes left over from an exchange that timed out would otherwise be taken
  // for this request's reply.
  socket_->Discard();
  socket_->Send(request, size, options_.io_timeout_ms);

  // A reply may come in several segments: keep receiving until the length
  // field is satisfied or the time-out ends.
  uint32_t start = clock_.TickMs();
  size_t have = 0;
  int frame = ReceiveReply(reply, reply_room, &have, start);

  // After an exchange that got no reply of its own, that reply may still
  // come, after the discard and ahead of this one's. One with another
  // transaction identifier is passed over. When the first has this one's
  // identifier (sent in the same second), it is ours only if no other
  // follows in time; waiting for that keeps each later exchange from taking
  // its predecessor's reply.
  if (reply_owed_) {
    bool passed_over = false;
    while (frame > 0 && !SameTransaction(reply, request)) {
      DropFrame(reply, static_cast<size_t>(frame), &have);
      passed_over = true;
      frame = ReceiveReply(reply, reply_room, &have, start);
    }
    if (frame > 0 && !passed_over) {
      uint8_t first[kMaxReply];
      size_t first_size = std::min(static_cast<size_t>(frame), sizeof first);
      std::memcpy(first, reply, first_size);
      DropFrame(reply, static_cast<size_t>(frame), &have);
      frame = ReceiveReply(reply, reply_room, &have, start);
      if (frame <= 0 || !SameTransaction(reply, request)) {
        std::memcpy(reply, first, first_size);
        frame = static_cast<int>(first_size);
        have = first_size;
      }
    }
  }
  reply_owed_ = frame <= 0 || !SameTransaction(reply, request);
  // Everything received counts, so that trailing bytes still show.
  return frame > 0 ? static_cast<int>(have) : frame;
}
