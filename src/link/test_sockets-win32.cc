/*
 * Gives the tests the same blocking loopback sockets through Winsock, converting between its
 * SOCKET handles and the callers' int at each call. ListenOnLoopback is what starts Winsock, so it
 * has to come before the other calls.
 */
#include "link/test_sockets.h"

#include <winsock2.h>

#include <climits>

namespace {

// Winsock is started once, for the life of the test program.
bool Started() {
  // A local static is initialised once even when threads race, and a failed start is remembered
  // too, not tried again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Handle(int socket) { return static_cast<SOCKET>(socket); }

int Number(SOCKET socket) { return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket); }

// Winsock takes lengths as int. A larger size is cut to INT_MAX, and the loop in SendAll sends the
// rest.
int Chunk(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

int ListenOnLoopback(int backlog) {
  if (!Started()) return -1;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener != INVALID_SOCKET &&
      (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
       listen(listener, backlog) != 0)) {
    closesocket(listener);
    return -1;
  }
  return Number(listener);
}

uint16_t LocalPort(int socket) {
  sockaddr_in address = {};
  int length = sizeof address;
  if (getsockname(Handle(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

int AcceptConnection(int listener) { return Number(accept(Handle(listener), nullptr, nullptr)); }

bool SendAll(int socket, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    int n = send(Handle(socket), bytes, Chunk(size), 0);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

long ReceiveSome(int socket, void* dest, size_t room) {
  return recv(Handle(socket), static_cast<char*>(dest), Chunk(room), 0);
}

bool WaitReadable(int socket, int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Handle(socket), &readable);
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. The first argument of
  // select is ignored by Winsock.
  timeval timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &timeout) > 0;
}

void CloseSocket(int socket) { closesocket(Handle(socket)); }
