#include "link/tcp_link.h"

#include <algorithm>

#include "base/clock.h"

namespace {

// The MBAP header's length field (bytes 4 and 5) counts what follows it.
constexpr size_t kLengthEnd = 6;

}  // namespace

TcpLink::TcpLink(Clock& clock, TcpLinkOptions options, TcpSocketFactory connect)
    : clock_(clock), options_(options), connect_(std::move(connect)) {}

TcpLink::~TcpLink() = default;

bool TcpLink::is_open() const { return socket_ != nullptr; }

bool TcpLink::Connect(const std::string& ip) {
  Disconnect();
  std::optional<uint32_t> address = ParseIpv4(ip);
  if (!address) return false;
  if (options_.loopback_only && (*address >> 24) != 127) return false;
  socket_ = connect_(*address, options_.port, options_.connect_timeout_ms);
  return socket_ != nullptr;
}

void TcpLink::Disconnect() { socket_.reset(); }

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
  size_t got = 0;
  size_t want = reply_room;
  while (got < want) {
    int left = options_.io_timeout_ms - static_cast<int>(clock_.TickMs() - start);
    if (left <= 0) return -1;
    int n = socket_->Receive(reply + got, want - got, left);
    if (n < 0) return -1;
    if (n == 0) return got == 0 ? 0 : -1;
    got += static_cast<size_t>(n);
    if (got >= kLengthEnd) {
      want = std::min(reply_room, kLengthEnd + (reply[4] << 8 | reply[5]));
    }
  }
  return static_cast<int>(got);
}
