#include "link/serial_port.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "link/serial_link.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(SerialPortNames, ComFindTriesEveryComNumberInTheFormCreateFileTakes) {
  std::vector<std::string> names =
      SerialLink::CandidatePorts(SerialPort::SystemPortNames(), {});
  ASSERT_EQ(names.size(), 256u);
  struct Case {
    size_t index;
    const char* name;
  } cases[] = {
      {0, "COM0"},          {1, "COM1"},           {9, "COM9"},
      {10, "\\\\.\\COM10"}, {12, "\\\\.\\COM12"},  {99, "\\\\.\\COM99"},
      {100, "\\\\.\\COM100"}, {255, "\\\\.\\COM255"},
  };
  for (const Case& c : cases) EXPECT_EQ(names[c.index], c.name) << c.index;
}

// A temporary folder that is the working directory while the test runs, so
// that a bare name such as "COM0" means a file there.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof base, base), 0u);
    folder_ = std::string(base) + "tarnplc-serial-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    char previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(sizeof previous, previous), 0u);
    previous_ = previous;
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryA(previous_.c_str());
    for (const std::string& file : files_) DeleteFileA((folder_ + "\\" + file).c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  void PutFile(const std::string& name, const std::string& content) {
    std::ofstream(folder_ + "\\" + name, std::ios::binary) << content;
    files_.push_back(name);
  }
  std::string FileContent(const std::string& name) {
    std::ifstream in(folder_ + "\\" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::string folder_;
  std::string previous_;
  std::vector<std::string> files_;
};

// The name comes from the operator page: a file or a device that is not a
// serial port must not open, or the link would write frames into it.
TEST_F(TempFolderTest, RefusesWhatIsNotASerialPort) {
  PutFile("COM0", "keep");
  PutFile("plain.txt", "keep");
  for (const std::string& name :
       {std::string("COM0"), std::string("plain.txt"), folder_ + "\\plain.txt", folder_,
        std::string("NUL"), std::string("\\\\.\\COM250"), std::string(),
        std::string("plain.txt\0x", 11)}) {
    EXPECT_EQ(SerialPort::Create(name), nullptr) << name;
  }
  EXPECT_EQ(FileContent("COM0"), "keep");
  EXPECT_EQ(FileContent("plain.txt"), "keep");
}

// Windows keeps a serial device to one handle at a time; Wine checks sharing
// for files only, so there a second open of a port succeeds.
bool SystemKeepsPortsExclusive() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
}

// Two COM ports joined back to back (a null-modem pair, or under Wine two
// ports mapped to the ends of a pseudo-terminal pair), named in
// TARNPLC_TEST_COM_PAIR as "COM5 \\.\COM12". The test plays the slave on the
// second one.
class ComPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pair = std::getenv("TARNPLC_TEST_COM_PAIR");
    if (!pair || !*pair) GTEST_SKIP() << "TARNPLC_TEST_COM_PAIR names no pair of joined ports";
    std::istringstream(pair) >> first_ >> second_;
    ASSERT_FALSE(second_.empty()) << "TARNPLC_TEST_COM_PAIR needs two names";
  }

  // Polls the port, as the RTU code does, until `count` bytes came or a
  // second passed.
  static std::string ReadFor(SerialPort& port, size_t count) {
    std::string got;
    auto deadline = steady_clock::now() + milliseconds(1000);
    while (got.size() < count && steady_clock::now() < deadline) {
      uint8_t buffer[64];
      size_t n = port.Read(buffer, sizeof buffer);
      got.append(reinterpret_cast<const char*>(buffer), n);
      if (n == 0) std::this_thread::sleep_for(milliseconds(5));
    }
    return got;
  }

  std::string first_;
  std::string second_;
};

TEST_F(ComPairTest, OpensExclusivelyAndCarriesBytesBothWays) {
  auto port = SerialPort::Create(first_);
  ASSERT_NE(port, nullptr) << first_;
  if (SystemKeepsPortsExclusive()) {
    EXPECT_EQ(SerialPort::Create(first_), nullptr) << "busy in this program";
  }
  auto slave = SerialPort::Create(second_);
  ASSERT_NE(slave, nullptr) << second_;
  port->Configure();
  slave->Configure();

  uint8_t got[8];
  auto start = steady_clock::now();
  EXPECT_EQ(port->Read(got, sizeof got), 0u) << "nothing has arrived";
  EXPECT_LT(steady_clock::now() - start, milliseconds(100)) << "a read must not wait";

  // Carriage return, line feed, XON and XOFF pass as they are.
  const std::string frame("\x01\x0D\x0A\x11\x13\x7F\x00\xFF", 8);
  EXPECT_TRUE(port->Write(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
  EXPECT_EQ(ReadFor(*slave, frame.size()), frame);
  const std::string reply("\x01\x03\x02\x12\x34", 5);
  EXPECT_TRUE(slave->Write(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
  EXPECT_EQ(ReadFor(*port, reply.size()), reply);

  // A late answer waiting in the input queue is gone after a purge.
  ASSERT_TRUE(slave->Write(reinterpret_cast<const uint8_t*>("\x22\x22"), 2));
  std::this_thread::sleep_for(milliseconds(100));
  port->Purge();
  EXPECT_EQ(port->Read(got, sizeof got), 0u) << "purged";

  port.reset();
  EXPECT_NE(SerialPort::Create(first_), nullptr) << "free again once closed";
}

TEST_F(ComPairTest, ComFindListsFreePortsOnly) {
  SerialLink link(SystemClock::Instance());
  std::vector<std::string> found = link.FindPorts();
  EXPECT_NE(std::find(found.begin(), found.end(), first_), found.end()) << first_;
  EXPECT_NE(std::find(found.begin(), found.end(), second_), found.end()) << second_;

  if (!SystemKeepsPortsExclusive()) return;
  ASSERT_TRUE(link.Open(first_));
  found = link.FindPorts();
  EXPECT_EQ(std::find(found.begin(), found.end(), first_), found.end()) << "held by the link";
  EXPECT_NE(std::find(found.begin(), found.end(), second_), found.end()) << second_;
}

}  // namespace
