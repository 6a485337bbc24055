/*
 * Implements TcpSocket on a non-blocking POSIX descriptor, with poll supplying the time-outs.
 * Connect bounds the handshake and hands the descriptor to a PosixTcpSocket, which closes it when
 * destroyed. Sending, receiving and discarding set broken_ once the connection has ended or
 * failed, but not on a time-out. Nothing clears it, so a broken socket has to be replaced.
 */
#include "link/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// poll() that resumes after a signal; gives poll's result.
int WaitFor(int fd, short events, int timeout_ms) {
  pollfd p = {fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  // Errors and hang-ups count as ready too; the call that follows finds out which.
  return r;
}

class PosixTcpSocket : public TcpSocket {
 public:
  explicit PosixTcpSocket(int fd) : fd_(fd) {}
  ~PosixTcpSocket() override { close(fd_); }

  bool Send(const uint8_t* data, size_t size, int timeout_ms) override {
    size_t done = 0;
    while (done < size) {
      // MSG_NOSIGNAL: a peer that went away is a failed send, not SIGPIPE.
      ssize_t n = send(fd_, data + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        // The time-out bounds each wait for buffer room, not the whole send; on false, part of the
        // data may have gone out.
        if (WaitFor(fd_, POLLOUT, timeout_ms) <= 0) return false;
      } else {
        broken_ = true;
        return false;
      }
    }
    return true;
  }

  int Receive(uint8_t* dest, size_t room, int timeout_ms) override {
    if (WaitFor(fd_, POLLIN, timeout_ms) <= 0) return -1;
    ssize_t n;
    do {
      n = recv(fd_, dest, room, 0);
    } while (n < 0 && errno == EINTR);
    // 0 means the peer closed. EAGAIN after poll means nothing was there after all, so the
    // connection still counts as standing.
    if (n <= 0 && !(n < 0 && errno == EAGAIN)) broken_ = true;
    if (n < 0) return -1;
    return static_cast<int>(n);
  }

  void Discard() override {
    uint8_t scratch[512];
    ssize_t n;
    while ((n = recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT)) > 0) {
    }
    // An emptied queue ends the loop with EAGAIN, which is the normal case and no sign of a lost
    // connection.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) broken_ = true;
  }

  bool Broken() const override { return broken_; }

 private:
  int fd_;  // non-blocking; every wait goes through poll with a time-out
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<TcpSocket> TcpSocket::Connect(uint32_t address, uint16_t port,
                                              int connect_timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return nullptr;
  sockaddr_in remote;
  std::memset(&remote, 0, sizeof remote);
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(address);
  // The system's own connect waits minutes for an address that never
  // answers; a non-blocking connect bounds the wait.
  int r = connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  if (r != 0 && errno == EINPROGRESS) {
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only says that the attempt has ended; SO_ERROR tells whether it succeeded. On a
    // time-out r stays -1 and the descriptor is closed below.
    if (WaitFor(fd, POLLOUT, connect_timeout_ms) > 0 &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      r = 0;
    }
  }
  if (r != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixTcpSocket>(fd);
}
