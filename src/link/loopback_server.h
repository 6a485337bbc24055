#ifndef TARNPLC_LINK_LOOPBACK_SERVER_H_
#define TARNPLC_LINK_LOOPBACK_SERVER_H_

// For tests: a TCP server on a free loopback port that serves one connection
// with a function given by the test, on a thread of its own. The function
// returns once the client has gone: a test ends its connection first.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "link/test_sockets.h"

class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int)> serve)
      : listener_(ListenOnLoopback(4)), port_(LocalPort(listener_)) {
    thread_ = std::thread([this, serve] {
      // Looks for the end now and then: a waiting accept cannot be woken
      // the same way on every platform.
      while (!ending_) {
        if (!WaitReadable(listener_, kCheckMs)) continue;
        int fd = AcceptConnection(listener_);
        if (fd < 0) return;
        serve(fd);
        CloseSocket(fd);
        return;
      }
    });
  }
  ~LoopbackServer() {
    ending_ = true;
    thread_.join();
    CloseSocket(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  static constexpr int kCheckMs = 20;

  int listener_;
  std::atomic<bool> ending_{false};
  uint16_t port_ = 0;
  std::thread thread_;
};

// Reads exactly `size` bytes (a request); false when the client went first.
inline bool ReadExactly(int fd, uint8_t* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    long n = ReceiveSome(fd, data + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

#endif  // TARNPLC_LINK_LOOPBACK_SERVER_H_
