/*
 * Runs the Windows TcpSocket against real loopback connections rather than fakes, so its time-outs
 * are measured on the real clock. Each test first builds a Listener, which starts Winsock and
 * takes a free port, and then connects a client to that port. Where bytes are exchanged, the test
 * accepts the connection and plays the peer with plain Winsock calls. The connect tests accept
 * nothing: one closes the port beforehand, the other fills the backlog.
 */
#include "link/tcp_socket.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr uint32_t kLoopback = 0x7F000001u;

// A listening socket on a free loopback port; the test plays the PLC on the
// connections it accepts, with blocking Winsock calls.
class Listener {
 public:
  // The port is left 0 in the address, so the system picks a free one and getsockname tells which.
  // If a step fails, port_ stays 0, which the tests check for.
  explicit Listener(int backlog = 1) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    int length = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(socket_, backlog) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() {
    // The socket has to be closed while Winsock is still up, so this comes before WSACleanup.
    Close();
    if (started_) WSACleanup();
  }
  void Close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  SOCKET Accept() { return accept(socket_, nullptr, nullptr); }
  uint16_t port() const { return port_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

std::string ReceiveAtPeer(SOCKET peer, size_t count) {
  std::string got(count, '\0');
  size_t done = 0;
  while (done < count) {
    // recv may hand over fewer bytes than asked, so the loop goes on until count is reached. A
    // close or an error ends it early and the result is shorter.
    int n = recv(peer, &got[done], static_cast<int>(count - done), 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  got.resize(done);
  return got;
}

TEST(TcpSocketWin32, CarriesBytesAndKeepsItsTimeOuts) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  std::unique_ptr<TcpSocket> client = TcpSocket::Connect(kLoopback, listener.port(), 1000);
  ASSERT_NE(client, nullptr);
  SOCKET peer = listener.Accept();
  ASSERT_NE(peer, INVALID_SOCKET);

  const uint8_t request[12] = {0, 1, 0, 0, 0, 6, 0, 3, 0, 0, 0, 1};
  EXPECT_TRUE(client->Send(request, sizeof request, 1000));
  EXPECT_EQ(ReceiveAtPeer(peer, sizeof request),
            std::string(reinterpret_cast<const char*>(request), sizeof request));

  uint8_t reply[16];
  auto start = steady_clock::now();
  EXPECT_LT(client->Receive(reply, sizeof reply, 200), 0) << "nothing was sent";
  EXPECT_GE(steady_clock::now() - start, milliseconds(150)) << "gave up before its time-out";

  ASSERT_EQ(send(peer, "abc", 3, 0), 3);
  EXPECT_EQ(client->Receive(reply, 2, 1000), 2) << "at most the room given";
  EXPECT_EQ(client->Receive(reply + 2, sizeof reply - 2, 1000), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), 3), "abc");

  // What waits already is thrown away, and Discard does not wait for more.
  ASSERT_EQ(send(peer, "late", 4, 0), 4);
  // Discard takes only what has already arrived, so the bytes get time to cross the loopback
  // first.
  std::this_thread::sleep_for(milliseconds(100));
  start = steady_clock::now();
  client->Discard();
  EXPECT_LT(steady_clock::now() - start, milliseconds(100));
  EXPECT_LT(client->Receive(reply, sizeof reply, 100), 0) << "discarded";

  closesocket(peer);
  EXPECT_EQ(client->Receive(reply, sizeof reply, 1000), 0) << "the peer has closed";
}

TEST(TcpSocketWin32, ConnectFailsWhereNothingListens) {
  uint16_t port;
  {
    // The inner scope closes the listener before the connect, leaving a port number that was free
    // a moment ago.
    Listener closed;
    port = closed.port();
  }
  ASSERT_NE(port, 0);
  EXPECT_EQ(TcpSocket::Connect(kLoopback, port, 1000), nullptr);
}

TEST(TcpSocketWin32, ConnectIsBounded) {
  // A listener whose backlog is full lets further handshakes go unanswered,
  // as an address that never answers does.
  Listener listener(0);
  ASSERT_NE(listener.port(), 0);
  std::vector<std::unique_ptr<TcpSocket>> queued;
  auto start = steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    // Restarted for each attempt, so that took covers just the last one and not the quick connects
    // before it.
    start = steady_clock::now();
    std::unique_ptr<TcpSocket> s = TcpSocket::Connect(kLoopback, listener.port(), 300);
    if (!s) break;
    queued.push_back(std::move(s));
  }
  auto took = steady_clock::now() - start;
  EXPECT_LT(queued.size(), 8u) << "the backlog never filled";
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(2000));
}

}  // namespace
