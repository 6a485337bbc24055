/*
 * Holds one TCP connection and runs exchanges on it one at a time, under a mutex. The address
 * stays set as long as the link is open, while the socket may come and go. Connect and Resume set
 * the address; Exchange replaces a dead socket through Reconnect, limited by the interval, and
 * derives the health from whether a socket is left.
 */
#include "link/tcp_link.h"

#include <optional>
#include <string>

#include "base/clock.h"
#include "base/ipv4.h"

TcpLink::TcpLink(Clock& clock, TcpLinkOptions options, TcpSocketFactory connect)
    : clock_(clock), options_(options), connect_(std::move(connect)) {}

TcpLink::~TcpLink() = default;

bool TcpLink::is_open() const { return health_ != LinkHealth::kClosed; }

bool TcpLink::Connect(const std::string& ip) {
  std::lock_guard<std::mutex> hold(lock_);
  return ConnectLocked(ip);
}

bool TcpLink::ConnectLocked(const std::string& ip) {
  // Comes before the checks, so a refused target also ends the old connection.
  DisconnectLocked();
  std::optional<uint32_t> address = ParseIpv4(ip);
  if (!address) return false;
  if (options_.loopback_only && !IsLoopback(*address)) return false;
  socket_ = connect_(*address, options_.port, options_.connect_timeout_ms);
  if (!socket_) return false;
  address_ = address;
  // With no time noted, the first loss after this connect is repaired without waiting.
  last_reconnect_ms_.reset();
  health_ = LinkHealth::kUp;
  return true;
}

bool TcpLink::Resume(const std::string& ip) {
  std::lock_guard<std::mutex> hold(lock_);
  if (ConnectLocked(ip)) return true;
  // ConnectLocked does not say why it failed; checking again tells a bad target from a silent
  // peer.
  std::optional<uint32_t> address = ParseIpv4(ip);
  if (!address || (options_.loopback_only && !IsLoopback(*address))) return false;
  address_ = address;
  // The attempt just made counts as the first reconnect.
  last_reconnect_ms_ = clock_.TickMs();
  health_ = LinkHealth::kAway;
  return false;
}

std::string TcpLink::address() const {
  if (!address_) return std::string();
  const uint32_t a = *address_;
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

void TcpLink::Disconnect() {
  std::lock_guard<std::mutex> hold(lock_);
  DisconnectLocked();
}

void TcpLink::DisconnectLocked() {
  socket_.reset();
  address_.reset();
  late_reply_possible_ = false;
  health_ = LinkHealth::kClosed;
}

bool TcpLink::Reconnect() {
  socket_.reset();
  const int64_t now = clock_.TickMs();
  // With an interval of 1500 ms, an attempt at 1000 bars the next until 2500. Failed attempts
  // count too, as the time is noted before connecting.
  if (last_reconnect_ms_ && now - *last_reconnect_ms_ < options_.reconnect_interval_ms) {
    return false;
  }
  last_reconnect_ms_ = now;
  socket_ = connect_(*address_, options_.port, options_.connect_timeout_ms);
  // No reply owed on the old connection can arrive on this one.
  late_reply_possible_ = false;
  return socket_ != nullptr;
}

int TcpLink::Exchange(const std::function<int(TcpSocket& connection)>& exchange) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!address_) return 0;
  const int result = ExchangeOnce(exchange);
  health_ = socket_ ? LinkHealth::kUp : LinkHealth::kAway;
  return result;
}

int TcpLink::ExchangeOnce(const std::function<int(TcpSocket& connection)>& exchange) {
  if (!socket_ && !Reconnect()) return 0;
  int result = exchange(*socket_);
  if (socket_->Broken()) {
    if (!Reconnect()) return result;
    // The exchange starts over from its beginning, so it must bear running twice. A second break
    // drops the socket and leaves the next try to a later call.
    result = exchange(*socket_);
    if (socket_->Broken()) socket_.reset();
  }
  return result;
}
