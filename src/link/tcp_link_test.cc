#include "link/tcp_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "link/link_fakes.h"
#include "link/loopback_server.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(TcpLink, RefusedTargetsCauseNoTraffic) {
  FakeClock clock;
  int connects = 0;
  TcpLinkOptions options;
  options.loopback_only = true;
  options.port = 1502;
  TcpLink link(clock, options, [&](uint32_t address, uint16_t port, int timeout_ms) {
    ++connects;
    EXPECT_EQ(address, 0x7F000005u);
    EXPECT_EQ(port, 1502);
    EXPECT_EQ(timeout_ms, 5000);
    return std::make_unique<FakeTcpSocket>(std::make_shared<FakeTcpPeer>());
  });
  for (const char* ip : {"192.168.2.201", "192.168.2", "1.2.3.256", "128.0.0.1"}) {
    EXPECT_FALSE(link.Connect(ip)) << ip;
  }
  EXPECT_EQ(connects, 0);
  EXPECT_TRUE(link.Connect("127.0.0.5"));
  EXPECT_FALSE(link.Connect("192.168.2.201"));
  EXPECT_FALSE(link.is_open()) << "the old connection is closed first";
  bool ran = false;
  EXPECT_EQ(link.Exchange([&](TcpSocket&) { return ran = true, 1; }), 0);
  EXPECT_FALSE(ran) << "nothing runs on a closed link";
}

TcpLinkOptions LoopbackOptions(uint16_t port) {
  TcpLinkOptions options;
  options.port = port;
  options.loopback_only = true;
  return options;
}

TEST(TcpLinkLoopback, NothingListening) {
  uint16_t port;
  {
    LoopbackServer closed([](int) {});
    port = closed.port();
  }
  TcpLink link(SystemClock::Instance(), LoopbackOptions(port));
  EXPECT_FALSE(link.Connect("127.0.0.1"));
  EXPECT_FALSE(link.is_open());
}

TEST(TcpLinkLoopback, ConnectIsBounded) {
  // A listener whose backlog is full drops further handshakes, as an address
  // that never answers does.
  int listener = ListenOnLoopback(0);
  ASSERT_GE(listener, 0);
  uint16_t port = LocalPort(listener);
  std::vector<std::unique_ptr<TcpSocket>> queued;
  auto start = steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    start = steady_clock::now();
    std::unique_ptr<TcpSocket> s = TcpSocket::Connect(0x7F000001u, port, 300);
    if (!s) break;
    queued.push_back(std::move(s));
  }
  auto took = steady_clock::now() - start;
  CloseSocket(listener);
  EXPECT_LT(queued.size(), 8u) << "the backlog never filled";
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(2000));
}

// Bytes that came before the request are thrown away by Discard; what comes
// after it, in pieces, is received piece by piece within the time-out.
TEST(TcpLinkLoopback, DiscardDropsOnlyWhatHasArrived) {
  LoopbackServer server([](int fd) {
    SendAll(fd, "stale", 5);
    uint8_t request[4];
    if (!ReadExactly(fd, request, sizeof request)) return;
    SendAll(fd, "ab", 2);
    std::this_thread::sleep_for(milliseconds(30));
    SendAll(fd, "cd", 2);
    ReadExactly(fd, request, 1);  // keep the connection until the client goes
  });
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port()));
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  std::this_thread::sleep_for(milliseconds(50));  // the stale bytes are waiting now
  std::string received;
  int result = link.Exchange([&](TcpSocket& connection) {
    connection.Discard();
    EXPECT_TRUE(connection.Send(reinterpret_cast<const uint8_t*>("next"), 4, 1500));
    uint8_t buffer[16];
    while (received.size() < 4) {
      int n = connection.Receive(buffer, sizeof buffer, 1500);
      if (n <= 0) return n;
      received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    return 7;
  });
  EXPECT_EQ(result, 7) << "Exchange gives what the exchange gave";
  EXPECT_EQ(received, "abcd");
  link.Disconnect();
}

TEST(TcpLinkLoopback, SilentPeerTimesOutAndPeerThatClosesGivesZero) {
  LoopbackServer server([](int fd) {
    uint8_t request[4];
    ReadExactly(fd, request, sizeof request);  // then close without answering
  });
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port()));
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  link.Exchange([](TcpSocket& connection) {
    uint8_t buffer[16];
    auto start = steady_clock::now();
    EXPECT_LT(connection.Receive(buffer, sizeof buffer, 200), 0);
    auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(190));
    EXPECT_LT(took, milliseconds(1500));
    EXPECT_TRUE(connection.Send(reinterpret_cast<const uint8_t*>("req!"), 4, 1500));
    EXPECT_EQ(connection.Receive(buffer, sizeof buffer, 1500), 0);
    // A peer that went away is a failed send sooner or later, never SIGPIPE.
    for (int i = 0; i < 3; ++i) connection.Send(buffer, sizeof buffer, 1500);
    return 0;
  });
  EXPECT_TRUE(link.is_open()) << "only tcp_disconnect closes the link";
}

}  // namespace
