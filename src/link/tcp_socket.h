#ifndef TARNPLC_LINK_TCP_SOCKET_H_
#define TARNPLC_LINK_TCP_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class TcpSocket;
// Connects to an IPv4 address (host byte order) and port within
// connect_timeout_ms; null on failure. Tests pass a factory of fakes.
using TcpSocketFactory = std::function<std::unique_ptr<TcpSocket>(
    uint32_t address, uint16_t port, int connect_timeout_ms)>;

// One connected IPv4 stream socket. The platform's implementation lives in
// tcp_socket-<platform>.cc.
class TcpSocket {
 public:
  virtual ~TcpSocket() = default;
  static std::unique_ptr<TcpSocket> Connect(uint32_t address, uint16_t port,
                                            int connect_timeout_ms);

  // Sends the whole buffer within timeout_ms; false on failure.
  virtual bool Send(const uint8_t* data, size_t size, int timeout_ms) = 0;
  // Waits up to timeout_ms for bytes and takes at most room of them. Gives
  // their count, 0 when the peer has closed, negative on time-out or error.
  virtual int Receive(uint8_t* dest, size_t room, int timeout_ms) = 0;
  // Throws away the bytes already waiting, without waiting for more.
  virtual void Discard() = 0;
  // True once a call found the connection closed by the peer or reset; a
  // time-out does not count. The socket is of no further use.
  virtual bool Broken() const = 0;
};

#endif  // TARNPLC_LINK_TCP_SOCKET_H_
