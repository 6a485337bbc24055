#include "link/tcp_link.h"

#include <optional>

#include "base/ipv4.h"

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
  late_reply_possible_ = false;
}

int TcpLink::Exchange(const std::function<int(TcpSocket& connection)>& exchange) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!socket_) return 0;
  return exchange(*socket_);
}
