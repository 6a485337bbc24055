#ifndef TARNPLC_LINK_TCP_LINK_H_
#define TARNPLC_LINK_TCP_LINK_H_

#include <cstddef>
#include <cstdint>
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
// Only "tcp_connect" and "tcp_disconnect" change it.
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

  // TcpExchange: under TcpLock, discards stale bytes, sends the request and
  // receives one whole reply (up to the MBAP length, at most reply_room
  // bytes, within the receive time-out). After an exchange without a reply
  // of its own, a late reply to it that comes first is passed over. Returns
  // the count received; 0 when closed or the peer closed before answering;
  // negative on time-out, error, or a reply cut short.
  int Exchange(const uint8_t* request, uint16_t size, uint8_t* reply, size_t reply_room);

  Clock& clock() { return clock_; }
  const TcpLinkOptions& options() const { return options_; }

 private:
  // Receives until buffer[0..) holds one whole reply, given *have bytes
  // there already: gives its length, 0 when the peer closed first, negative
  // on time-out, error or a cut reply. Bytes beyond it stay in the buffer.
  int ReceiveReply(uint8_t* reply, size_t reply_room, size_t* have, uint32_t start);

  Clock& clock_;
  TcpLinkOptions options_;
  TcpSocketFactory connect_;
  std::unique_ptr<TcpSocket> socket_;
  bool reply_owed_ = false;  // the last exchange got no reply of its own
  std::mutex lock_;          // TcpLock
};

#endif  // TARNPLC_LINK_TCP_LINK_H_
