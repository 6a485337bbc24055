// TCP sockets on Windows: Winsock 2, every socket non-blocking, every wait
// through select with a time-out.
#include "link/tcp_socket.h"

#include <winsock2.h>

#include <cstring>

namespace {

// Started once for the process and never released: a socket may be in use
// until the program ends, and the system releases the library with it.
bool WinsockStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

enum class Wait { kRead, kWrite, kConnect };

// select() on one socket: > 0 ready, 0 time-out, < 0 error. A connect that
// fails is reported among the exceptions, not as writable.
int WaitFor(SOCKET s, Wait what, int timeout_ms) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  if (timeout_ms < 0) timeout_ms = 0;
  timeval timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int r = select(0, what == Wait::kRead ? &ready : nullptr, what == Wait::kRead ? nullptr : &ready,
                 what == Wait::kConnect ? &failed : nullptr, &timeout);
  if (r > 0 && !FD_ISSET(s, &ready)) return -1;
  return r;
}

class Win32TcpSocket : public TcpSocket {
 public:
  explicit Win32TcpSocket(SOCKET s) : socket_(s) {}
  ~Win32TcpSocket() override { closesocket(socket_); }

  bool Send(const uint8_t* data, size_t size, int timeout_ms) override {
    size_t done = 0;
    while (done < size) {
      size_t left = size - done;
      int chunk = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
      int n = send(socket_, reinterpret_cast<const char*>(data + done), chunk, 0);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        if (WaitFor(socket_, Wait::kWrite, timeout_ms) <= 0) return false;
      } else {
        broken_ = true;
        return false;
      }
    }
    return true;
  }

  int Receive(uint8_t* dest, size_t room, int timeout_ms) override {
    if (WaitFor(socket_, Wait::kRead, timeout_ms) <= 0) return -1;
    int want = room > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(room);
    int n = recv(socket_, reinterpret_cast<char*>(dest), want, 0);
    if (n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)) broken_ = true;
    return n == SOCKET_ERROR ? -1 : n;
  }

  void Discard() override {
    char scratch[512];
    int n;
    while ((n = recv(socket_, scratch, sizeof scratch, 0)) > 0) {
    }
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) broken_ = true;
  }

  bool Broken() const override { return broken_; }

 private:
  SOCKET socket_;  // non-blocking
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<TcpSocket> TcpSocket::Connect(uint32_t address, uint16_t port,
                                              int connect_timeout_ms) {
  if (!WinsockStarted()) return nullptr;
  // Not inherited: a browser the program starts must not keep the PLC's
  // connection open after the program has closed it.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return nullptr;
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    closesocket(s);
    return nullptr;
  }
  sockaddr_in remote;
  std::memset(&remote, 0, sizeof remote);
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(address);
  // The system's own connect waits about 20 s for an address that never
  // answers; a non-blocking connect bounds the wait.
  int r = connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  if (r != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
    int error = 0;
    int length = sizeof error;
    if (WaitFor(s, Wait::kConnect, connect_timeout_ms) > 0 &&
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
        error == 0) {
      r = 0;
    }
  }
  if (r != 0) {
    closesocket(s);
    return nullptr;
  }
  return std::make_unique<Win32TcpSocket>(s);
}
