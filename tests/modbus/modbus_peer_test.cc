// The Modbus engines against real slave stacks: a libmodbus slave and a
// pymodbus slave, each over TCP loopback and over a socat pseudo-terminal
// pair, for the six functions the cabinet commands use.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "modbus/master.h"
#include "peer_pattern.h"
#include "peer_process.h"

namespace {

using namespace modbus_status;
using std::chrono::milliseconds;

// Drives a master over a real link to a separate slave process and compares the replies with the
// pattern that process starts with. SetUp builds the chain from the far end: the slave, then the
// link, then the master on top. A test body runs only after a first read has succeeded, so the
// bodies need no start-up waits. Each test gets its own slave process, so what one test writes is
// never seen by the next.
constexpr uint8_t kSlave = 7;

struct Peer {
  const char* name;
  bool python;
  bool rtu;
};

// The name becomes the last part of the test's name, so it must be unique in its suite and hold
// only letters, digits and underscores.
std::string PeerName(const ::testing::TestParamInfo<Peer>& info) { return info.param.name; }

// A port that is free now (the peer binds it right after).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0 here, which lets the kernel pick the port; getsockname then puts the
  // chosen one into address, in network byte order.
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Packs bits as a coil reply does, with the first address in the lowest bit. PackedCoils(0, 8,
// PeerCoil) sets bits 0, 3 and 6, which gives 73. Only one byte is built, so count must not exceed
// 8.
uint8_t PackedCoils(int start, int count, bool (*bit)(int)) {
  uint8_t byte = 0;
  for (int i = 0; i < count; ++i) byte |= (bit(start + i) ? 1 : 0) << i;
  return byte;
}

class ModbusPeerTest : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    const Peer& peer = GetParam();
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/mbXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::vector<std::string> command;
    if (peer.python) {
      command = {"/usr/bin/python3", PYMODBUS_SLAVE};
    } else {
      command = {MODBUS_TEST_SLAVE};
    }
    if (peer.rtu) {
      std::string master_end = dir_ + "/m", slave_end = dir_ + "/s";
      ASSERT_TRUE(socat_.Start({SOCAT, "pty,raw,echo=0,link=" + master_end,
                                "pty,raw,echo=0,link=" + slave_end}));
      // Start returns as soon as the fork is done, so the links may not exist yet; the slave and
      // SerialLink both need them to open their ends.
      ASSERT_TRUE(WaitForPath(master_end) && WaitForPath(slave_end));
      command.insert(command.end(), {"rtu", slave_end, std::to_string(kSlave)});
      ASSERT_TRUE(slave_.Start(command));
      serial_ = std::make_unique<SerialLink>(SystemClock::Instance());
      ASSERT_TRUE(serial_->Open(master_end));
      master_ = std::make_unique<RtuMaster>(*serial_);
    } else {
      TcpLinkOptions options;
      options.loopback_only = true;
      options.port = static_cast<uint16_t>(FreePort());
      // Both slave programs are given the same arguments, so only the start of the command depends
      // on the peer.
      command.insert(command.end(), {"tcp", std::to_string(options.port)});
      ASSERT_TRUE(slave_.Start(command));
      tcp_ = std::make_unique<TcpLink>(SystemClock::Instance(), options);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The slave may still be starting, so a refused connection is tried again every 50 ms for up
      // to 10 seconds.
      while (!tcp_->Connect("127.0.0.1") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
      }
      ASSERT_TRUE(tcp_->is_open()) << "the slave does not listen";
      master_ = std::make_unique<TcpMaster>(*tcp_);
    }
    // The slave is ready once it answers.
    uint8_t byte;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ModbusStatus status;
    while ((status = master_->Read(kSlave, 1, 0, 1, &byte, 1)) != kOk &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_EQ(status, kOk) << "the slave does not answer";
  }

  // Runs after a failed SetUp too, so any of these may never have been set up: reset on an empty
  // pointer and Stop without a child do nothing. The master goes before the link it was built on,
  // and the slave before the socat that carries its line.
  void TearDown() override {
    master_.reset();
    serial_.reset();
    tcp_.reset();
    slave_.Stop();
    socat_.Stop();
    // dir_ is empty only when mkdtemp failed, and then there is nothing to remove.
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // Checks up to 200 times, 25 ms apart, so it gives up after about 5 seconds.
  static bool WaitForPath(const std::string& path) {
    struct stat st;
    for (int i = 0; i < 200; ++i) {
      if (stat(path.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(milliseconds(25));
    }
    return false;
  }

  std::string dir_;
  // Members are destroyed in reverse order, so this order also takes down the master first, then
  // the links, then the slave, and socat last.
  PeerProcess socat_, slave_;
  std::unique_ptr<SerialLink> serial_;
  std::unique_ptr<TcpLink> tcp_;
  std::unique_ptr<ModbusMaster> master_;
};

TEST_P(ModbusPeerTest, ReadsTheSlavesMemory) {
  ModbusMaster& m = *master_;
  uint8_t d[16] = {};
  ASSERT_EQ(m.Read(kSlave, 1, 0, 8, d, 1), kOk);
  EXPECT_EQ(d[0], PackedCoils(0, 8, PeerCoil));
  // 4072 % 3 is 1, so this coil is off and the 73 left in d[0] by the read before must be replaced
  // by 0.
  ASSERT_EQ(m.Read(kSlave, 1, 4072, 1, d, 4), kOk);
  EXPECT_EQ(d[0], PeerCoil(4072) ? 1 : 0);
  ASSERT_EQ(m.Read(kSlave, 2, 0, 3, d, 4), kOk);
  EXPECT_EQ(d[0], PackedCoils(0, 3, PeerInput));
  ASSERT_EQ(m.Read(kSlave, 3, 70, 7, d, 16), kOk);
  // Registers arrive high byte first: register 70 holds 70 * 7 + 1 = 491, so d[0] is 1 and d[1] is
  // 235.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(d[2 * k] << 8 | d[2 * k + 1], PeerRegister(70 + k));
  ASSERT_EQ(m.Read(kSlave, 3, 1086, 2, d, 4), kOk);
  EXPECT_EQ(d[2] << 8 | d[3], PeerRegister(1087));
  // Beyond the slave's memory: an exception reply, illegal data address.
  EXPECT_EQ(m.Read(kSlave, 3, kPeerSize - 5, 10, d, 16), 131);
  // An exception comes back as 128 plus the function code, here 128 + 1. The read above starts
  // inside the memory at 4995 and runs past its end; this one starts at the first address outside.
  EXPECT_EQ(m.Read(kSlave, 1, kPeerSize, 1, d, 4), 129);
}

TEST_P(ModbusPeerTest, WritesAndReadsBack) {
  ModbusMaster& m = *master_;
  uint8_t d[256] = {};
  // Function 5 takes 0xFF00 for on and 0x0000 for off. Coil 1001 starts off (1001 % 3 is 2), so
  // reading 1 back proves the write.
  EXPECT_EQ(m.WriteSingle(kSlave, 5, 1001, 0xFF00), kOk);
  ASSERT_EQ(m.Read(kSlave, 1, 1001, 1, d, 4), kOk);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(m.WriteSingle(kSlave, 5, 1001, 0x0000), kOk);
  ASSERT_EQ(m.Read(kSlave, 1, 1001, 1, d, 4), kOk);
  EXPECT_EQ(d[0], 0);

  EXPECT_EQ(m.WriteSingle(kSlave, 6, 15, 2), kOk);
  ASSERT_EQ(m.Read(kSlave, 3, 15, 1, d, 4), kOk);
  EXPECT_EQ(d[0] << 8 | d[1], 2);

  // 123 registers is the most that one function 16 request may carry. The data starts at count and
  // wraps at 256, so the second pass cannot match what the first one left.
  for (uint16_t count : {32, 123}) {
    uint8_t data[2 * 123];
    for (int i = 0; i < 2 * count; ++i) data[i] = static_cast<uint8_t>(count + i);
    EXPECT_EQ(m.WriteMultiple(kSlave, 200, count, data), kOk) << count;
    ASSERT_EQ(m.Read(kSlave, 3, 200, count, d, sizeof d), kOk);
    EXPECT_EQ(0, memcmp(d, data, 2 * count)) << count;
  }
  EXPECT_EQ(m.WriteSingle(kSlave, 6, kPeerSize, 1), 134);
}

// Over TCP every request goes to unit 0; over RTU the address matters.
using ModbusRtuPeerTest = ModbusPeerTest;

TEST_P(ModbusRtuPeerTest, OtherSlaveAddressIsNotAnswered) {
  uint8_t d[4];
  // The slave was started with ID 7 and this request names 8, so on a serial line it must stay
  // silent.
  EXPECT_EQ(master_->Read(kSlave + 1, 3, 0, 1, d, 4), kNoReply);
  // libmodbus's slave pauses for its response time-out (500 ms) and flushes
  // its input after a request for another address.
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(master_->Read(kSlave, 3, 0, 1, d, 4), kOk) << "the next transaction is clean";
}

INSTANTIATE_TEST_SUITE_P(Peers, ModbusPeerTest,
                         ::testing::Values(Peer{"libmodbus_tcp", false, false},
                                           Peer{"libmodbus_rtu", false, true},
                                           Peer{"pymodbus_tcp", true, false},
                                           Peer{"pymodbus_rtu", true, true}),
                         PeerName);
// The alias is the same fixture under a second suite name, which lets this test be given the RTU
// peers alone.
INSTANTIATE_TEST_SUITE_P(Peers, ModbusRtuPeerTest,
                         ::testing::Values(Peer{"libmodbus_rtu", false, true},
                                           Peer{"pymodbus_rtu", true, true}),
                         PeerName);

}  // namespace
