#ifndef TARNPLC_LINK_TCP_LINK_H_
#define TARNPLC_LINK_TCP_LINK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/link_health.h"
#include "link/tcp_socket.h"

class Clock;

struct TcpLinkOptions {
  uint16_t port = 502;          // --modbus-port
  bool loopback_only = false;   // --loopback-only: refuse targets outside 127.0.0.0/8
  int connect_timeout_ms = 5000;
  int io_timeout_ms = 1500;     // send and receive time-outs
  int reconnect_interval_ms = 1500;  // the least time between two reconnects
};

// The one TCP link of the process: closed, or connected to one address. Only
// "tcp_connect" and "tcp_disconnect" open and close it. While it is open, a
// connection that the peer closed or reset (a PLC restarted) is made again to
// the same address by the next exchange, at most once every
// reconnect_interval_ms. It only moves bytes; what they mean is up to the
// Modbus TCP transactions (modbus/tcp.h).
class TcpLink {
 public:
  // connect opens sockets; tests pass a factory of fakes.
  explicit TcpLink(Clock& clock, TcpLinkOptions options = {},
                   TcpSocketFactory connect = &TcpSocket::Connect);
  ~TcpLink();

  // Open as the operator left it, whether or not a connection stands now.
  // Connecting and disconnecting wait for the exchange under way (the lock).
  bool is_open() const;
  // Closes any open connection, then connects to ip (strict dotted decimal).
  // A text that does not parse, or a refused target, fails without traffic.
  bool Connect(const std::string& ip);
  // Connects to an address the link had open when the program last stopped:
  // as Connect, but a peer that does not answer now (a PLC not up yet after
  // a power cut) leaves the link open and away, to be connected by a later
  // exchange as a lost connection is. True when it connected now; a text
  // that does not parse or a refused target leaves the link closed.
  bool Resume(const std::string& ip);
  void Disconnect();
  // The open link's address, dotted; empty while it is closed.
  std::string address() const;
  // Away while the connection is down and could not be made again.
  LinkHealth health() const { return health_; }

  // Runs one exchange (a request and its reply) on the open connection,
  // holding the link's lock throughout, so that no other exchange comes
  // between a request and its reply. Gives what `exchange` gives; 0 without
  // running it when the link is closed or has no connection. An exchange
  // that finds the connection closed or reset runs once more on a new one,
  // when one can be made.
  int Exchange(const std::function<int(TcpSocket& connection)>& exchange);

  // Whether the last exchange ended without a reply that the peer may still
  // send (set and read by the TCP transactions, under the lock). A new
  // connection starts without one.
  bool late_reply_possible() const { return late_reply_possible_; }
  void set_late_reply_possible(bool possible) { late_reply_possible_ = possible; }

  Clock& clock() { return clock_; }
  const TcpLinkOptions& options() const { return options_; }

 private:
  Clock& clock_;
  TcpLinkOptions options_;
  TcpSocketFactory connect_;
  // Makes a new connection to the open link's address, unless one was tried
  // less than reconnect_interval_ms ago. Under the lock.
  bool Reconnect();
  // Connect and Disconnect, under the lock.
  bool ConnectLocked(const std::string& ip);
  void DisconnectLocked();
  // Exchange's work, under the lock.
  int ExchangeOnce(const std::function<int(TcpSocket& connection)>& exchange);

  std::optional<uint32_t> address_;  // set while open
  std::unique_ptr<TcpSocket> socket_;
  std::optional<int64_t> last_reconnect_ms_;  // for the interval; reset by Connect
  bool late_reply_possible_ = false;
  std::atomic<LinkHealth> health_{LinkHealth::kClosed};
  std::mutex lock_;  // held by Exchange
};

#endif  // TARNPLC_LINK_TCP_LINK_H_
