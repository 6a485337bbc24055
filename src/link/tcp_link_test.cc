#include "link/tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "link/link_fakes.h"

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
  uint8_t reply[260];
  EXPECT_EQ(link.Exchange(reply, 12, reply, sizeof reply), 0);
}

// A server on a free loopback port that serves one connection with a
// function given by the test.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int)> serve) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, serve] {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      serve(fd);
      close(fd);
    });
  }
  ~LoopbackServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Reads one 12-byte request.
bool ReadRequest(int fd, uint8_t* request) {
  size_t got = 0;
  while (got < 12) {
    ssize_t n = recv(fd, request + got, 12 - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

const uint8_t kRequest[12] = {0, 1, 0, 0, 0, 6, 0, 3, 0, 0, 0, 1};
const uint8_t kReply[11] = {0, 1, 0, 0, 0, 5, 0, 3, 2, 0x12, 0x34};

TcpLinkOptions LoopbackOptions(uint16_t port, int io_timeout_ms = 1500) {
  TcpLinkOptions options;
  options.port = port;
  options.loopback_only = true;
  options.io_timeout_ms = io_timeout_ms;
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
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  uint16_t port = ntohs(address.sin_port);
  std::vector<std::unique_ptr<TcpSocket>> queued;
  auto start = steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    start = steady_clock::now();
    std::unique_ptr<TcpSocket> s = TcpSocket::Connect(0x7F000001u, port, 300);
    if (!s) break;
    queued.push_back(std::move(s));
  }
  auto took = steady_clock::now() - start;
  close(listener);
  EXPECT_LT(queued.size(), 8u) << "the backlog never filled";
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(2000));
}

TEST(TcpLinkLoopback, SplitReplyIsReceivedWhole) {
  LoopbackServer server([](int fd) {
    uint8_t request[12];
    if (!ReadRequest(fd, request)) return;
    send(fd, kReply, 3, 0);
    std::this_thread::sleep_for(milliseconds(30));
    send(fd, kReply + 3, 5, 0);
    std::this_thread::sleep_for(milliseconds(30));
    send(fd, kReply + 8, 3, 0);
    ReadRequest(fd, request);  // keep the connection until the client goes
  });
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port()));
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  uint8_t reply[260];
  ASSERT_EQ(link.Exchange(kRequest, 12, reply, sizeof reply), 11);
  EXPECT_EQ(0, memcmp(reply, kReply, 11));
  link.Disconnect();
}

TEST(TcpLinkLoopback, LateReplyDoesNotAnswerTheNextRequest) {
  LoopbackServer server([](int fd) {
    uint8_t request[12];
    if (!ReadRequest(fd, request)) return;
    std::this_thread::sleep_for(milliseconds(300));  // after the client's time-out
    uint8_t stale[11];
    memcpy(stale, kReply, 11);
    stale[10] = 0x99;
    send(fd, stale, 11, 0);
    if (!ReadRequest(fd, request)) return;
    send(fd, kReply, 11, 0);
    ReadRequest(fd, request);
  });
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port(), 150));
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  uint8_t reply[260];
  EXPECT_LT(link.Exchange(kRequest, 12, reply, sizeof reply), 0);
  std::this_thread::sleep_for(milliseconds(300));  // the late reply is waiting now
  ASSERT_EQ(link.Exchange(kRequest, 12, reply, sizeof reply), 11);
  EXPECT_EQ(reply[10], 0x34);
  link.Disconnect();
}

TEST(TcpLinkLoopback, SilentServerTimesOutAfterAboutTheReceiveTimeOut) {
  LoopbackServer server([](int fd) {
    uint8_t request[12];
    while (ReadRequest(fd, request)) {
    }
  });
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port()));
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  uint8_t reply[260];
  auto start = steady_clock::now();
  EXPECT_LT(link.Exchange(kRequest, 12, reply, sizeof reply), 0);
  auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(1450));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_TRUE(link.is_open()) << "a time-out does not change the link";
  link.Disconnect();
}

TEST(TcpLinkLoopback, PeerThatClosesGivesZero) {
  LoopbackServer server([](int) {});
  TcpLink link(SystemClock::Instance(), LoopbackOptions(server.port()));
  ASSERT_TRUE(link.Connect("127.0.0.1"));
  std::this_thread::sleep_for(milliseconds(50));
  uint8_t reply[260];
  // The first send may still go out; neither exchange may raise SIGPIPE.
  EXPECT_EQ(link.Exchange(kRequest, 12, reply, sizeof reply), 0);
  EXPECT_LE(link.Exchange(kRequest, 12, reply, sizeof reply), 0);
}

}  // namespace
