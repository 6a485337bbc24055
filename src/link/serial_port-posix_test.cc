/*
 * Runs the real POSIX port code without serial hardware. Pseudo-terminals supply the line: the
 * test holds the master side, the port opens the slave by its path, and bytes written on one side
 * are read on the other. Fixed paths cover the names and devices that must be refused.
 */
#include "link/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(SerialDevicePath, ComNamesAliasSerialPorts) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},   {"COM12", "/dev/ttyS11"}, {"COM0", "COM0"},
      {"COM01", "COM01"},       {"com1", "com1"},         {"COM1x", "COM1x"},
      {"COM", "COM"},           {"/dev/ttyUSB0", "/dev/ttyUSB0"},
  };
  // The alias counts from 0, so "COM12" becomes ttyS11. A leading zero, lower case, a trailing
  // letter or a missing number leaves the name as it is.
  for (const Case& c : cases) EXPECT_EQ(SerialDevicePath(c.name), c.path) << c.name;
}

// A pseudo-terminal pair: the test plays the slave on the master side.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    // The slave side cannot be opened until the master has been unlocked.
    ASSERT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }
  std::string ReadMaster() {
    pollfd p = {master_, POLLIN, 0};
    std::string got;
    char buf[64];
    // Ends after 200 ms without a byte, so a frame that arrives in pieces is still gathered whole,
    // and silence gives an empty string.
    while (poll(&p, 1, 200) > 0) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  int master_ = -1;
  std::string path_;
};

TEST_F(PtyTest, OpensExclusivelyAndPassesBytesRaw) {
  auto port = SerialPort::Create(path_);
  ASSERT_NE(port, nullptr);
  PortOpenError why = PortOpenError::kNone;
  EXPECT_EQ(SerialPort::Create(path_, &why), nullptr) << "busy in this program";
  EXPECT_EQ(why, PortOpenError::kBusy);
  // Creating the port leaves the line settings alone; until this call the terminal would still
  // echo and translate line ends.
  port->Configure();

  // Raw: a carriage return and a line feed pass unchanged, nothing echoes.
  const uint8_t frame[] = {0x01, 0x0D, 0x0A, 0x03, 0x7F};
  EXPECT_TRUE(port->Write(frame, sizeof frame));
  EXPECT_EQ(ReadMaster(), std::string("\x01\x0D\x0A\x03\x7F", 5));

  uint8_t got[8];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port->Read(got, sizeof got), 0u) << "nothing has arrived";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  // 0x11 and 0x13 are the XON and XOFF characters, which a line with software flow control would
  // swallow. The read below has room for two, so 0x13 stays queued and the purge has to drop it
  // with the next two bytes.
  ASSERT_EQ(write(master_, "\x11\x0D\x13", 3), 3);
  usleep(20000);
  EXPECT_EQ(port->Read(got, 2), 2u);
  EXPECT_EQ(got[0], 0x11);
  EXPECT_EQ(got[1], 0x0D);
  ASSERT_EQ(write(master_, "\x22\x22", 2), 2);
  usleep(20000);
  port->Purge();
  EXPECT_EQ(port->Read(got, sizeof got), 0u) << "purged";

  port.reset();
  EXPECT_NE(SerialPort::Create(path_), nullptr) << "free again once closed";
}

TEST_F(PtyTest, VanishedPortFailsWithoutHanging) {
  auto port = SerialPort::Create(path_);
  ASSERT_NE(port, nullptr);
  close(master_);
  // Keeps TearDown from closing the same descriptor twice.
  master_ = -1;
  uint8_t got[8];
  const uint8_t frame[8] = {};
  auto start = std::chrono::steady_clock::now();
  // Closing the master hangs up the slave, so the write fails at once with an error that marks the
  // port lost. Even a stalled write of 8 bytes would give up after 8 * 3 = 24 ms, well inside the
  // limit below.
  EXPECT_FALSE(port->Write(frame, sizeof frame));
  EXPECT_EQ(port->Read(got, sizeof got), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(port->Lost()) << "the handle is dead for good";
}

TEST(SerialPort, RefusesWhatIsNotASerialDeviceAndSaysWhy) {
  // "/etc/hostname" and "/tmp" are not character devices, "/dev/null" is one but no terminal, and
  // "/dev/ptmx" and "/dev/tty" are turned away by their major number, 5. "COM200" becomes
  // "/dev/ttyS199", which is expected not to exist.
  struct Case {
    const char* name;
    PortOpenError why;
  } cases[] = {
      {"/dev/null", PortOpenError::kNotSerial},   {"/etc/hostname", PortOpenError::kNotSerial},
      {"/tmp", PortOpenError::kNotSerial},        {"/dev/ptmx", PortOpenError::kNotSerial},
      {"/dev/tty", PortOpenError::kNotSerial},    {"/dev/does-not-exist", PortOpenError::kMissing},
      {"", PortOpenError::kMissing},              {"COM200", PortOpenError::kMissing},
  };
  for (const Case& c : cases) {
    PortOpenError why = PortOpenError::kNone;
    EXPECT_EQ(SerialPort::Create(c.name, &why), nullptr) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

}  // namespace
