/*
 * Gives the tests blocking IPv4 stream sockets through the POSIX calls, with the file descriptor
 * itself as the socket number. A listener's port is left to the system, so LocalPort must be asked
 * before a client can connect.
 */
#include "link/test_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int ListenOnLoopback(int backlog) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener >= 0 &&
      (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
       listen(listener, backlog) != 0)) {
    close(listener);
    return -1;
  }
  return listener;
}

uint16_t LocalPort(int socket) {
  sockaddr_in address = {};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

int AcceptConnection(int listener) { return accept(listener, nullptr, nullptr); }

bool SendAll(int socket, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise SIGPIPE would by
    // default end the test program. A partial send is carried on from where it stopped.
    ssize_t n = send(socket, bytes, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

long ReceiveSome(int socket, void* dest, size_t room) { return recv(socket, dest, room, 0); }

bool WaitReadable(int socket, int timeout_ms) {
  pollfd wait = {socket, POLLIN, 0};
  return poll(&wait, 1, timeout_ms) > 0;
}

void CloseSocket(int socket) { close(socket); }
