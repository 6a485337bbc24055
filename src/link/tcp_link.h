#ifndef TARNPLC_LINK_TCP_LINK_H_
#define TARNPLC_LINK_TCP_LINK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link/tcp_socket.h"

class Clock;

struct TcpLinkOptions {
  uint16_t port = 502;          // --modbus-port
  bool loopback_only = false;   // --loopback-only: refuse targets outside 127.0.0.0/8
  int connect_timeout_ms = 5000;
  int io_timeout_ms = 1500;     // send and receive time-outs
};

// The one TCP link of the process: closed, or connected with one socket.
// Only "tcp_connect" and "tcp_disconnect" change it. It only moves bytes;
// what they mean is up to the Modbus TCP transactions (modbus/tcp.h).
class TcpLink {
 public:
  // connect opens sockets; tests pass a factory of fakes.
  explicit TcpLink(Clock& clock, TcpLinkOptions options = {},
                   TcpSocketFactory connect = &TcpSocket::Connect);
  ~TcpLink();

  bool is_open() const;
  // Closes any open connection, then connects to ip (strict dotted decimal).
  // A text that does not parse, or a refused target, fails without traffic.
  bool Connect(const std::string& ip);
  void Disconnect();

  // Runs one exchange (a request and its reply) on the open connection,
  // holding the link's lock throughout, so that no other exchange comes
  // between a request and its reply. Gives what `exchange` gives; 0 without
  // running it when the link is closed.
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
  std::unique_ptr<TcpSocket> socket_;
  bool late_reply_possible_ = false;
  std::mutex lock_;  // held by Exchange
};

#endif  // TARNPLC_LINK_TCP_LINK_H_
