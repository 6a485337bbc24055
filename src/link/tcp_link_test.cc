#include "link/tcp_link.h"

#include <gtest/gtest.h>

#include <atomic>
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

// A PLC that restarts closes the connection under an open link: the exchange
// that finds it closed connects again to the same address and runs once
// more, at most once every reconnect_interval_ms; a closed link never does.
TEST(TcpLink, ReconnectsToTheSameAddressAfterThePeerClosed) {
  FakeClock clock;
  std::vector<std::shared_ptr<FakeTcpPeer>> peers;
  bool refuse = false;
  std::vector<uint32_t> addresses;
  TcpLink link(clock, {}, [&](uint32_t address, uint16_t, int) -> std::unique_ptr<TcpSocket> {
    addresses.push_back(address);
    if (refuse) return nullptr;
    peers.push_back(std::make_shared<FakeTcpPeer>());
    return std::make_unique<FakeTcpSocket>(peers.back());
  });
  auto exchange = [](TcpSocket& connection) {
    uint8_t byte = 0;
    connection.Send(&byte, 1, 1500);
    uint8_t reply[4];
    return connection.Receive(reply, sizeof reply, 1500);
  };
  ASSERT_TRUE(link.Connect("10.0.0.7"));
  peers[0]->Close();
  // The reply is scripted on the connection the reconnect makes.
  int result = link.Exchange([&](TcpSocket& connection) {
    if (peers.size() == 2) peers[1]->Reply({1, 2, 3});
    return exchange(connection);
  });
  EXPECT_EQ(result, 3) << "ran again on the new connection";
  EXPECT_EQ(addresses, (std::vector<uint32_t>{0x0A000007u, 0x0A000007u}));
  EXPECT_EQ(peers[1]->sent.size(), 1u);

  // Closed again at once: no new connection within the interval, and the
  // exchanges meanwhile fail at once without running.
  peers[1]->Close();
  EXPECT_EQ(link.Exchange(exchange), 0);
  bool ran = false;
  EXPECT_EQ(link.Exchange([&](TcpSocket&) { return ran = true, 1; }), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(addresses.size(), 2u);
  EXPECT_TRUE(link.is_open()) << "only tcp_disconnect closes the link";

  // A refused attempt waits for the interval too.
  clock.now_ms += 1500;
  refuse = true;
  EXPECT_EQ(link.Exchange(exchange), 0);
  EXPECT_EQ(link.Exchange(exchange), 0);
  EXPECT_EQ(addresses.size(), 3u);
  clock.now_ms += 1500;
  refuse = false;
  EXPECT_EQ(link.Exchange([&](TcpSocket& connection) {
              peers.back()->Reply({4, 5});
              return exchange(connection);
            }),
            2);

  // A time-out is not a closed connection.
  EXPECT_LT(link.Exchange(exchange), 0);
  EXPECT_EQ(addresses.size(), 4u);

  // A peer gone for 25 days (past 2^31 ms) is tried again, as after 1.5 s.
  peers.back()->Close();
  refuse = true;
  clock.now_ms += 1500;
  EXPECT_EQ(link.Exchange(exchange), 0);
  const size_t tried = addresses.size();
  clock.now_ms += 25LL * 24 * 3600 * 1000;
  EXPECT_EQ(link.Exchange(exchange), 0);
  EXPECT_EQ(addresses.size(), tried + 1) << "not tried again after 25 days";
  refuse = false;

  link.Disconnect();
  clock.now_ms += 10000;
  EXPECT_EQ(link.Exchange(exchange), 0);
  EXPECT_EQ(addresses.size(), tried + 1) << "never after the operator disconnected";
}

// After a power cut the program may start before the PLC: the address kept
// open stays open and away, and an exchange connects once the interval since
// the attempt at start is over and the PLC answers.
TEST(TcpLink, ResumeKeepsAnUnansweredAddressOpenUntilItAnswers) {
  FakeClock clock;
  bool refuse = true;
  std::vector<uint32_t> addresses;
  TcpLinkOptions options;
  options.loopback_only = true;
  TcpLink link(clock, options, [&](uint32_t address, uint16_t, int) -> std::unique_ptr<TcpSocket> {
    addresses.push_back(address);
    if (refuse) return nullptr;
    return std::make_unique<FakeTcpSocket>(std::make_shared<FakeTcpPeer>());
  });
  for (const char* ip : {"192.168.2.201", "127.0.0"}) {
    EXPECT_FALSE(link.Resume(ip)) << ip;
    EXPECT_FALSE(link.is_open()) << ip;
  }
  EXPECT_TRUE(addresses.empty()) << "a refused target is never tried";

  EXPECT_FALSE(link.Resume("127.0.0.9"));
  EXPECT_TRUE(link.is_open());
  EXPECT_EQ(link.health(), LinkHealth::kAway);
  EXPECT_EQ(link.address(), "127.0.0.9");
  auto one = [](TcpSocket&) { return 1; };
  refuse = false;
  EXPECT_EQ(link.Exchange(one), 0) << "not again within the interval";
  EXPECT_EQ(addresses.size(), 1u);
  clock.now_ms += 1500;
  EXPECT_EQ(link.Exchange(one), 1);
  EXPECT_EQ(link.health(), LinkHealth::kUp);
  EXPECT_EQ(addresses, (std::vector<uint32_t>{0x7F000009u, 0x7F000009u}));

  link.Disconnect();
  EXPECT_EQ(link.address(), "");
  EXPECT_TRUE(link.Resume("127.0.0.9")) << "a peer that answers connects at once";
  EXPECT_EQ(link.health(), LinkHealth::kUp);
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

TEST(TcpSocketLoopback, SilentPeerTimesOutAndPeerThatClosesGivesZero) {
  LoopbackServer server([](int fd) {
    uint8_t request[4];
    ReadExactly(fd, request, sizeof request);  // then close without answering
  });
  std::unique_ptr<TcpSocket> connection = TcpSocket::Connect(0x7F000001u, server.port(), 5000);
  ASSERT_NE(connection, nullptr);
  uint8_t buffer[16];
  auto start = steady_clock::now();
  EXPECT_LT(connection->Receive(buffer, sizeof buffer, 200), 0);
  auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(190));
  EXPECT_LT(took, milliseconds(1500));
  EXPECT_FALSE(connection->Broken()) << "a time-out is not a closed connection";
  EXPECT_TRUE(connection->Send(reinterpret_cast<const uint8_t*>("req!"), 4, 1500));
  EXPECT_EQ(connection->Receive(buffer, sizeof buffer, 1500), 0);
  EXPECT_TRUE(connection->Broken());
  // A peer that went away is a failed send sooner or later, never SIGPIPE.
  for (int i = 0; i < 3; ++i) connection->Send(buffer, sizeof buffer, 1500);
}

}  // namespace

namespace {

// The program's scan exchanges beside the operator's commands: a disconnect
// waits for the exchange under way, which keeps its connection to the end,
// and the link stays closed after it.
TEST(TcpLink, DisconnectWaitsForTheExchangeUnderWay) {
  FakeClock clock;
  TcpLink link(clock, {}, [](uint32_t, uint16_t, int) {
    return std::make_unique<FakeTcpSocket>(std::make_shared<FakeTcpPeer>());
  });
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  std::atomic<bool> inside{false};
  std::atomic<bool> done{false};
  std::thread scan([&] {
    link.Exchange([&](TcpSocket& connection) {
      inside = true;
      std::this_thread::sleep_for(milliseconds(100));
      uint8_t byte = 0;
      connection.Send(&byte, 1, 1500);  // on a connection still there
      done = true;
      return 1;
    });
  });
  while (!inside) std::this_thread::sleep_for(milliseconds(1));
  link.Disconnect();
  EXPECT_TRUE(done) << "the disconnect did not wait";
  scan.join();
  EXPECT_FALSE(link.is_open());
  EXPECT_EQ(link.health(), LinkHealth::kClosed);
}

}  // namespace
