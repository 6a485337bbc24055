// Drives tarnplc-sim with libmodbus's own master over TCP loopback and over
// the pseudo-terminal the simulator makes, for both families.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/address_map.h"
#include "sim/sim_process.h"
#include "sim/slave.h"

namespace {

// One run of the suite: a family and a link. name becomes the suffix of the test's name.
struct Case {
  const FamilyMap* family;
  const char* name;
  bool tcp;
};

std::string TempDir() {
  // mkdtemp writes the final name into its argument, so this has to be an array rather than a
  // pointer to a literal.
  char pattern[] = "/tmp/tarnplc-sim-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir != nullptr ? dir : "/tmp";
}

// Takes the frame by value and returns it with the checksum appended, low byte first as Modbus RTU
// sends it.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame) {
  uint16_t crc = Crc16(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

// Bytes that arrive within timeout_ms, ending at the first silence of 100 ms.
std::vector<uint8_t> ReadAnswer(int fd, int timeout_ms = 1000) {
  std::vector<uint8_t> bytes;
  struct pollfd p = {fd, POLLIN, 0};
  int wait = timeout_ms;
  while (poll(&p, 1, wait) > 0) {
    uint8_t buffer[300];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // 0 or -1 means the other end is gone; poll would go on reporting the descriptor and the loop
    // would spin.
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    // Once bytes have come, a shorter wait marks the end of the answer, so a full answer costs 100
    // ms more, not another timeout_ms.
    wait = 100;
  }
  return bytes;
}

// Starts a fresh simulator for each test and connects a libmodbus master to it. The helpers hide
// much of what differs between the families, so a test body can read the same for both.
class SimTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { Start({}); }

  void TearDown() override {
    if (master_ != nullptr) {
      modbus_close(master_);
      modbus_free(master_);
    }
    sim_.reset();
    // The link has to be gone before rmdir, which removes empty directories only.
    if (!link_.empty()) unlink(link_.c_str());
    rmdir(dir_.c_str());
  }

  // Builds the arguments from the parameter, waits for the ready line and connects. A failed
  // assertion returns from this method alone, and TearDown then cleans up what was made so far.
  void Start(const std::vector<std::string>& extra) {
    const Case& c = GetParam();
    std::vector<std::string> args = {"--family", c.family == &kRkFamily ? "rk" : "siemes"};
    dir_ = TempDir();
    if (c.tcp) {
      args.insert(args.end(), {"--tcp", "127.0.0.1:0"});
    } else {
      link_ = dir_ + "/plc";
      args.insert(args.end(), {"--pty", link_});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<SimProcess>(TARNPLC_SIM_PROGRAM, args);
    std::string ready = sim_->WaitLine("ready ");
    ASSERT_FALSE(ready.empty()) << "the simulator did not get ready";
    if (c.tcp) {
      port_ = std::atoi(ready.substr(ready.rfind(':') + 1).c_str());
      master_ = modbus_new_tcp("127.0.0.1", port_);
    } else {
      // The pseudo-terminal's name can't be known ahead, so it is taken from the line itself; the
      // check is on the link and the wording around it.
      ASSERT_EQ(ready, "ready pty " + link_ + " -> " + ready.substr(ready.find("-> ") + 3));
      master_ = modbus_new_rtu(link_.c_str(), 9600, 'E', 8, 1);
      // An RTU master needs a slave address before its first request; over TCP the library's
      // default unit serves.
      modbus_set_slave(master_, 1);
    }
    ASSERT_NE(master_, nullptr);
    modbus_set_response_timeout(master_, 1, 0);
    ASSERT_EQ(modbus_connect(master_), 0) << modbus_strerror(errno);
  }

  const FamilyMap& family() const { return *GetParam().family; }

  const PollRead& Poll(const char* key) const {
    for (const PollRead& read : family().poll) {
      if (std::string(read.key) == key) return read;
    }
    // A key missing from the map is a mistake in the test, and a reference return has no value for
    // it.
    abort();
  }

  // Reads one poll point as the live status decodes it.
  int ReadPoll(const char* key) {
    const PollRead& read = Poll(key);
    uint8_t bits[8] = {};
    uint16_t regs[2] = {};
    int rc;
    // -1 stands for a failed read and can't be mistaken for a value, as bits are 0 or 1 and
    // registers 0 to 65535.
    switch (read.function) {
      case fn::kReadCoils:
        rc = modbus_read_bits(master_, read.start, 1, bits);
        return rc == 1 ? bits[0] : -1;
      case fn::kReadDiscreteInputs:
        rc = modbus_read_input_bits(master_, read.start, 1, bits);
        return rc == 1 ? bits[0] : -1;
      default:
        rc = modbus_read_registers(master_, read.start, 1, regs);
        return rc == 1 ? regs[0] : -1;
    }
  }

  std::vector<int> Outputs() {
    uint8_t bits[8] = {};
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(modbus_read_bits(master_, Poll("Y").start, 8, bits), 8) << modbus_strerror(errno);
    return std::vector<int>(bits, bits + 8);
  }

  void Write(const SingleWrite& w) {
    int rc = w.function == fn::kWriteSingleCoil ? modbus_write_bit(master_, w.address, w.value != 0)
                                                : modbus_write_register(master_, w.address, w.value);
    ASSERT_EQ(rc, 1) << modbus_strerror(errno);
  }

  // For output 2 a coil pair family gets coil base + 4 for on and base + 5 for off; the other gets
  // 1 or 2 in register base + 2.
  void SwitchOutput(int n, bool on) {
    if (family().output_switching == OutputSwitching::kCoilPair) {
      Write({fn::kWriteSingleCoil, static_cast<uint16_t>(family().output_base + 2 * n + (on ? 0 : 1)), kCoilOn});
    } else {
      Write({fn::kWriteSingleRegister, static_cast<uint16_t>(family().output_base + n), static_cast<uint16_t>(on ? 1 : 2)});
    }
  }

  uint16_t ReadRegister(uint16_t address) {
    uint16_t value = 0;
    EXPECT_EQ(modbus_read_registers(master_, address, 1, &value), 1) << modbus_strerror(errno);
    return value;
  }

  std::unique_ptr<SimProcess> sim_;
  modbus_t* master_ = nullptr;
  std::string dir_;
  std::string link_;
  int port_ = 0;
};

TEST_P(SimTest, OutputCommandsSwitchAndClearAndEstopStopsAll) {
  ASSERT_EQ(sim_->Command("drift off"), "ok");
  ASSERT_EQ(sim_->Command("set temp 20"), "ok");  // keeps the air conditioner off
  SwitchOutput(2, true);
  SwitchOutput(5, true);
  EXPECT_EQ(Outputs(), (std::vector<int>{0, 0, 1, 0, 0, 1, 0, 0}));
  // The command point is cleared once the PLC has acted on it.
  if (family().output_switching == OutputSwitching::kCoilPair) {
    // Starts at 1 so that a read that left it alone couldn't pass for a cleared point. Output 2's
    // on coil is at base + 2 * 2.
    uint8_t command = 1;
    ASSERT_EQ(modbus_read_bits(master_, family().output_base + 4, 1, &command), 1);
    EXPECT_EQ(command, 0);
  } else {
    EXPECT_EQ(ReadRegister(family().output_base + 2), 0);
  }
  SwitchOutput(2, false);
  EXPECT_EQ(Outputs(), (std::vector<int>{0, 0, 0, 0, 0, 1, 0, 0}));

  Write(family().switches[kAutostart]);
  EXPECT_EQ(Outputs(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 0}));
  Write(family().switches[kAutostop]);
  EXPECT_EQ(Outputs(), (std::vector<int>(8, 0)));

  // Output 7 is the one autostart left off, so estop is checked on more than the autostart group.
  SwitchOutput(0, true);
  SwitchOutput(7, true);
  // Automatic mode is entered first so that estop has a mode to leave.
  Write(family().switches[kSetmodeAuto]);
  EXPECT_EQ(ReadPoll("automanual"), 1);
  Write(family().switches[kEstop]);
  EXPECT_EQ(Outputs(), (std::vector<int>(8, 0)));
  EXPECT_EQ(ReadPoll("automanual"), 0);  // estop leaves automatic mode
  Write(family().switches[kSetTmrEnable]);
  EXPECT_EQ(ReadPoll("tmr_en"), 1);
  Write(family().switches[kSetTmrDisable]);
  EXPECT_EQ(ReadPoll("tmr_en"), 0);
}

TEST_P(SimTest, ClockSetReadsBack) {
  const uint16_t block[6] = {2020, 3, 28, 10, 20, 30};  // a Saturday
  if (!family().clock_has_apply) {
    ASSERT_EQ(modbus_write_registers(master_, family().clock_block, 6, block), 6) << modbus_strerror(errno);
  } else {
    // A flag in the map chooses six single writes over TCP instead of one write of the block.
    if (GetParam().tcp && family().clock_tcp_as_singles) {
      for (int i = 0; i < 6; ++i) ASSERT_EQ(modbus_write_register(master_, family().clock_block + i, block[i]), 1);
    } else {
      ASSERT_EQ(modbus_write_registers(master_, family().clock_block, 6, block), 6);
    }
    Write(family().clock_apply);
    EXPECT_EQ(ReadRegister(family().clock_apply.address), 0);
  }
  uint16_t clock[7] = {};
  ASSERT_EQ(modbus_read_registers(master_, Poll("clock").start, 7, clock), 7);
  EXPECT_EQ(clock[0], 2020);
  EXPECT_EQ(clock[1], 3);
  EXPECT_EQ(clock[2], 28);
  EXPECT_EQ(clock[3], 10);
  EXPECT_EQ(clock[4], 20);
  // The clock goes on running after it is set, so up to two seconds may have passed.
  EXPECT_GE(clock[5], 30);
  EXPECT_LE(clock[5], 32);
  // The six registers written hold no weekday; the seventh has to be worked out from the date,
  // with Saturday as 6.
  EXPECT_EQ(clock[6], 6);

  // A date no clock chip takes leaves the clock as it runs.
  const uint16_t bad[6] = {2021, 13, 1, 0, 0, 0};
  // Month 13 makes the block invalid. Its year differs from the one set before, so a partly taken
  // block would show.
  ASSERT_EQ(modbus_write_registers(master_, family().clock_block, 6, bad), 6);
  if (family().clock_has_apply) Write(family().clock_apply);
  ASSERT_EQ(modbus_read_registers(master_, Poll("clock").start, 7, clock), 7);
  EXPECT_EQ(clock[0], 2020);
  EXPECT_EQ(clock[1], 3);
}

TEST_P(SimTest, WeekdayStepsWrapAround) {
  // Starts on the last day so that one step up has to wrap: 7, 1, 2, and back through 1 to 7.
  ASSERT_EQ(modbus_write_register(master_, family().weekday_register, 7), 1);
  auto pulse = [&](const SingleWrite& on) {
    Write(on);
    // Writes the off value after the on value, so that the next pulse starts from off again.
    Write({on.function, on.address, family().weekday_off_value});
  };
  pulse(family().weekday_up);
  EXPECT_EQ(ReadRegister(family().weekday_register), 1);
  pulse(family().weekday_up);
  EXPECT_EQ(ReadRegister(family().weekday_register), 2);
  pulse(family().weekday_down);
  pulse(family().weekday_down);
  EXPECT_EQ(ReadRegister(family().weekday_register), 7);
}

TEST_P(SimTest, ControlChannelAlarmsAndValuesReadBack) {
  EXPECT_EQ(ReadPoll("comm"), 1);
  EXPECT_EQ(ReadPoll("smoke"), 0);
  EXPECT_EQ(ReadPoll("hightemp_alarm"), 0);
  EXPECT_EQ(sim_->Command("smoke on"), "ok");
  EXPECT_EQ(sim_->Command("hightemp on"), "ok");
  EXPECT_EQ(sim_->Command("set temp 37"), "ok");
  EXPECT_EQ(sim_->Command("set humi 81"), "ok");
  EXPECT_EQ(sim_->Command("set power 70000"), "ok");
  EXPECT_EQ(sim_->Command("set comm 0"), "ok");
  EXPECT_EQ(ReadPoll("smoke"), 1);
  EXPECT_EQ(ReadPoll("hightemp_alarm"), 1);
  EXPECT_EQ(ReadPoll("temp"), 37);
  EXPECT_EQ(ReadPoll("humi"), 81);
  EXPECT_EQ(ReadPoll("comm"), 0);
  uint16_t power[2] = {};
  // ReadPoll fetches one register, so the 32-bit value is read directly. 70000 comes as 1 and
  // 4464, high word first: 1 * 65536 + 4464.
  ASSERT_EQ(modbus_read_registers(master_, Poll("power").start, 2, power), 2);
  EXPECT_EQ(power[0] << 16 | power[1], 70000);
  EXPECT_EQ(sim_->Command("smoke off"), "ok");
  EXPECT_EQ(sim_->Command("hightemp off"), "ok");
  EXPECT_EQ(ReadPoll("smoke"), 0);
  EXPECT_EQ(ReadPoll("hightemp_alarm"), 0);
  EXPECT_EQ(sim_->Command("set nothing 1"), "error unknown key: nothing");
  EXPECT_EQ(sim_->Command("fly"), "error unknown command: fly");
}

TEST_P(SimTest, ScheduleIsStoredAndPresented) {
  uint16_t times[32];
  // Each slot takes four registers: on hour, on minute, off hour, off minute. Hours stay below 24
  // and minutes at or below 55; slot 0 becomes 0, 5, 2, 15.
  for (int k = 0; k < 32; ++k) times[k] = static_cast<uint16_t>(k % 4 == 0 || k % 4 == 2 ? k % 24 : 5 * (k % 12));
  ASSERT_EQ(modbus_write_registers(master_, family().times_start, 32, times), 32);
  // Signals that the times in the exchange area are complete; the second write of this point below
  // does the same for the enables.
  Write(family().schedule_written);
  for (int slot = 0; slot < 8; ++slot) {
    // Even slots on and odd ones off, so a shift by one slot would be seen.
    Write({family().enable_write_function, static_cast<uint16_t>(family().enable_start + slot),
           static_cast<uint16_t>(slot % 2 == 0 ? 1 : 0)});
  }
  Write(family().schedule_written);
  // Scribble over the exchange area; the read request brings the stored schedule back.
  uint16_t zeros[32] = {};
  // Without the zeros the comparison below would pass on the values just written, stored or not.
  ASSERT_EQ(modbus_write_registers(master_, family().times_start, 32, zeros), 32);
  Write(family().schedule_read_request);
  uint16_t back[32] = {};
  ASSERT_EQ(modbus_read_registers(master_, family().times_start, 32, back), 32);
  EXPECT_EQ(std::vector<uint16_t>(back, back + 32), std::vector<uint16_t>(times, times + 32));
  std::vector<int> enables(8);
  if (family().enable_read_function == fn::kReadCoils) {
    uint8_t bits[8];
    ASSERT_EQ(modbus_read_bits(master_, family().enable_start, 8, bits), 8);
    enables.assign(bits, bits + 8);
  } else {
    uint16_t regs[8];
    ASSERT_EQ(modbus_read_registers(master_, family().enable_start, 8, regs), 8);
    enables.assign(regs, regs + 8);
  }
  EXPECT_EQ(enables, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
  std::string dump = sim_->Command("dump");
  // The dump shows the stored schedule by name: slot 0 was written as 0, 5, 2, 15 and enabled.
  EXPECT_NE(dump.find("\"schedule\":[{\"onhour\":0,\"onmin\":5,\"offhour\":2,\"offmin\":15,\"en\":1}"), std::string::npos) << dump;
}

TEST_P(SimTest, ExceptionSilenceAndDelay) {
  const PollRead& temp = Poll("temp");
  uint16_t value;
  // Without a code the simulator answers exception 2, illegal data address.
  ASSERT_EQ(sim_->Command("exception " + std::to_string(temp.start)), "ok");
  EXPECT_EQ(modbus_read_registers(master_, temp.start, 1, &value), -1);
  EXPECT_EQ(errno, EMBXILADD);
  ASSERT_EQ(sim_->Command("exception " + std::to_string(temp.start) + " 4"), "ok");
  EXPECT_EQ(modbus_read_registers(master_, temp.start, 1, &value), -1);
  EXPECT_EQ(errno, EMBXSFAIL);
  ASSERT_EQ(sim_->Command("exception off"), "ok");
  EXPECT_EQ(modbus_read_registers(master_, temp.start, 1, &value), 1);

  ASSERT_EQ(sim_->Command("silent on"), "ok");
  // A short timeout keeps the wait for an absent answer short; it also sits below the 600 ms delay
  // used next.
  modbus_set_response_timeout(master_, 0, 300000);
  EXPECT_EQ(modbus_read_registers(master_, temp.start, 1, &value), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_EQ(sim_->Command("silent off"), "ok");
  ASSERT_EQ(sim_->Command("delay 600"), "ok");
  EXPECT_EQ(modbus_read_registers(master_, temp.start, 1, &value), -1);  // too late for 300 ms
  modbus_flush(master_);
  // The late reply comes 600 ms after the request, and 300 ms of timeout plus 700 ms here outlast
  // it. Flushing it away keeps it from being read as the answer to the next request.
  usleep(700000);
  modbus_flush(master_);
  modbus_set_response_timeout(master_, 2, 0);
  EXPECT_EQ(modbus_read_registers(master_, temp.start, 1, &value), 1);
  ASSERT_EQ(sim_->Command("delay 0"), "ok");
}

TEST_P(SimTest, OutOfMapAndUnknownFunctionGetExceptions) {
  uint16_t value;
  EXPECT_EQ(modbus_read_registers(master_, 9000, 1, &value), -1);
  EXPECT_EQ(errno, EMBXILADD);
  uint8_t unit = GetParam().tcp ? 0 : 1;
  int header = modbus_get_header_length(master_);
  uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
  // A write of no registers at all, then a function no cabinet serves.
  const std::vector<std::vector<uint8_t>> requests = {{unit, 0x10, 0x01, 0xC2, 0, 0, 0}, {unit, 0x41}};
  // An exception reply carries the function with its top bit set: 0x10 gives 0x90, 0x41 gives
  // 0xC1.
  const uint8_t expected[][2] = {{0x90, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE}, {0xC1, MODBUS_EXCEPTION_ILLEGAL_FUNCTION}};
  for (size_t i = 0; i < requests.size(); ++i) {
    std::vector<uint8_t> raw = requests[i];
    // The raw call takes unit, function and data; the library adds the TCP header or the CRC.
    ASSERT_GT(modbus_send_raw_request(master_, raw.data(), static_cast<int>(raw.size())), 0);
    // Header, function and code: 7 + 2 = 9 bytes over TCP, and 1 + 2 with a two-byte CRC = 5 on
    // the serial line.
    ASSERT_EQ(modbus_receive_confirmation(master_, answer), header + 2 + (GetParam().tcp ? 0 : 2));
    EXPECT_EQ(answer[header], expected[i][0]);
    EXPECT_EQ(answer[header + 1], expected[i][1]);
  }
  // An ordinary read shows that the link is still in step after the refusals.
  EXPECT_EQ(modbus_read_registers(master_, Poll("temp").start, 1, &value), 1);
}

INSTANTIATE_TEST_SUITE_P(FamiliesAndLinks, SimTest,
                         ::testing::Values(Case{&kRkFamily, "RkTcp", true}, Case{&kRkFamily, "RkPty", false},
                                           Case{&kSiemesFamily, "SiemesTcp", true},
                                           Case{&kSiemesFamily, "SiemesPty", false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Raw frames on the pseudo-terminal: noise, a bad CRC, a frame for a slave
// that is not there, then a good frame that is still answered.
TEST(SimRtu, MalformedFramesAreDroppedAndSlavesKeepTheirOwnState) {
  std::string dir = TempDir();
  std::string link = dir + "/plc";
  {
    SimProcess sim(TARNPLC_SIM_PROGRAM, {"--family", "rk", "--pty", link, "--devices", "2"});
    ASSERT_NE(sim.WaitLine("ready pty"), "");
    int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios t;
    tcgetattr(fd, &t);
    // A terminal would echo input and translate bytes such as CR; raw mode passes frames
    // unchanged.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);

    auto send = [&](const std::vector<uint8_t>& bytes) {
      ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    send({0xFF, 0x00, 0x13, 0x37, 0x42});
    EXPECT_TRUE(ReadAnswer(fd, 300).empty());
    // Well formed apart from the checksum spoiled below, so nothing but the CRC can have it
    // dropped.
    std::vector<uint8_t> bad = WithCrc({1, 3, 0x03, 0xEC, 0, 1});
    bad.back() ^= 0x55;
    send(bad);
    EXPECT_TRUE(ReadAnswer(fd, 300).empty());
    send(WithCrc({9, 3, 0x03, 0xEC, 0, 1}));  // slave 9 is not on this line
    EXPECT_TRUE(ReadAnswer(fd, 300).empty());
    send(WithCrc({0, 5, 0x04, 0x6F, 0xFF, 0x00}));  // a broadcast gets no answer
    EXPECT_TRUE(ReadAnswer(fd, 300).empty());
    // The checksum fits the shortened frame, so its length has to give it away.
    send(WithCrc({1, 3, 0x03, 0xEC}));  // cut short
    EXPECT_TRUE(ReadAnswer(fd, 300).empty());
    send(WithCrc({1, 0x41, 1, 2, 3}));  // unknown function: exception 1
    EXPECT_EQ(ReadAnswer(fd), WithCrc({1, 0xC1, 1}));

    // The RK slot enables come with the page's raw value; any nonzero is "on"
    // and the answer is the exact echo.
    std::vector<uint8_t> enable = WithCrc({2, 5, 0x04, 0x89, 0x00, 0x01});
    send(enable);
    EXPECT_EQ(ReadAnswer(fd), enable);
    // Reads coils 1160 to 1167. The one written is 1161, the second of them, so bit 1 of the reply
    // byte is set: 0x02.
    send(WithCrc({2, 1, 0x04, 0x88, 0, 8}));
    EXPECT_EQ(ReadAnswer(fd), WithCrc({2, 1, 1, 0x02}));
    // The same read from slave 1 shows that the write stayed with slave 2.
    send(WithCrc({1, 1, 0x04, 0x88, 0, 8}));
    EXPECT_EQ(ReadAnswer(fd), WithCrc({1, 1, 1, 0x00}));

    ASSERT_EQ(sim.Command("slave 2"), "ok");
    // No number is given, so this acts on the slave selected just above.
    ASSERT_EQ(sim.Command("smoke on"), "ok");
    EXPECT_EQ(sim.Command("slave 3"), "error no such slave: 3");
    send(WithCrc({2, 1, 0x04, 0x79, 0, 1}));  // smoke, coil 1145
    EXPECT_EQ(ReadAnswer(fd), WithCrc({2, 1, 1, 1}));
    send(WithCrc({1, 1, 0x04, 0x79, 0, 1}));
    EXPECT_EQ(ReadAnswer(fd), WithCrc({1, 1, 1, 0}));
    close(fd);

    EXPECT_EQ(sim.CloseInput(), 0);
    struct stat st;
    // lstat looks at the link itself; stat would also fail for a leftover link whose
    // pseudo-terminal is gone.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link outlived the simulator";
  }
  rmdir(dir.c_str());
}

TEST(SimTcp, GarbageClosesOnlyThatConnectionAndSignalsStopIt) {
  SimProcess sim(TARNPLC_SIM_PROGRAM, {"--family", "siemes", "--tcp", "127.0.0.1:0"});
  std::string ready = sim.WaitLine("ready tcp");
  ASSERT_NE(ready, "");
  int port = std::atoi(ready.substr(ready.rfind(':') + 1).c_str());

  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The length field says 6 bytes follow, but 3 do.
  const uint8_t junk[] = {0x12, 0x34, 0, 0, 0, 6, 0, 3, 0x03};  // breaks off mid-request
  ASSERT_EQ(send(s, junk, sizeof junk, 0), static_cast<ssize_t>(sizeof junk));
  EXPECT_TRUE(ReadAnswer(s, 1500).empty());  // dropped once the rest fails to come
  close(s);

  modbus_t* master = modbus_new_tcp("127.0.0.1", port);
  modbus_set_response_timeout(master, 1, 0);
  ASSERT_EQ(modbus_connect(master), 0);
  modbus_set_slave(master, 1);  // the one cabinet
  uint16_t comm = 0;
  EXPECT_EQ(modbus_read_registers(master, 17, 1, &comm), 1);
  EXPECT_EQ(comm, 1);
  modbus_close(master);
  modbus_free(master);

  EXPECT_EQ(sim.Signal(SIGTERM), 0);
}

// Over TCP the simulator is a gateway to its line: the unit identifier
// names the cabinet, whose state alone it answers with, under that unit.
TEST(SimTcp, UnitIdentifierPicksTheCabinetBehindTheGateway) {
  SimProcess sim(TARNPLC_SIM_PROGRAM, {"--family", "rk", "--slaves", "1-8", "--tcp", "127.0.0.1:0"});
  std::string ready = sim.WaitLine("ready tcp");
  ASSERT_NE(ready, "");
  modbus_t* master = modbus_new_tcp("127.0.0.1", std::atoi(ready.substr(ready.rfind(':') + 1).c_str()));
  modbus_set_response_timeout(master, 0, 300000);
  ASSERT_EQ(modbus_connect(master), 0);
  const PollRead* smoke = nullptr;
  for (const PollRead& read : kRkFamily.poll) {
    if (std::string(read.key) == "smoke") smoke = &read;
  }
  ASSERT_NE(smoke, nullptr);
  // The smoke bit the cabinet at `unit` reports, -1 when none answers.
  auto read_smoke = [&](uint8_t unit) {
    uint8_t request[] = {unit, smoke->function, static_cast<uint8_t>(smoke->start >> 8),
                         static_cast<uint8_t>(smoke->start & 0xFF), 0, 1};
    uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
    EXPECT_GT(modbus_send_raw_request(master, request, sizeof request), 0);
    // 7 header bytes, the function, a byte count of 1 and one data byte make 10; a timeout gives
    // -1.
    if (modbus_receive_confirmation(master, answer) != 10) return -1;
    EXPECT_EQ(answer[6], unit) << "the reply carries the unit asked";
    EXPECT_EQ(answer[7], smoke->function);
    return answer[9] & 1;
  };
  // The rows build on each other: a command stays in force for the rows after it, so cabinet 5
  // still reports smoke once it talks again.
  const struct {
    const char* control;  // run first, when not empty
    uint8_t unit;
    int smoke;
  } cases[] = {
      {"smoke on 5", 5, 1},
      {"", 1, 0},
      {"", 8, 0},
      {"", 9, -1},   // not on the line
      {"", 0, -1},   // the broadcast behind a gateway: no answer
      {"smoke on 1", 255, 1},  // the server itself: the cabinet with the lowest address
      {"silent 5", 5, -1},
      {"", 1, 1},
      {"silent 1", 255, -1},
      {"talk 5", 5, 1},
  };
  for (const auto& c : cases) {
    if (*c.control != '\0') {
      ASSERT_EQ(sim.Command(c.control), "ok") << c.control;
    }
    EXPECT_EQ(read_smoke(c.unit), c.smoke) << "unit " << int{c.unit} << " after \"" << c.control << "\"";
  }
  modbus_close(master);
  modbus_free(master);
}

// A line of cabinets at slaves 2, 5 and 6 on the simulator's own
// pseudo-terminal, paced as a wire at 9600 baud, with TCP beside it.
class PacedLineTest : public ::testing::TestWithParam<const FamilyMap*> {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    link_ = dir_ + "/plc";
    // The list 2,5-6 leaves out slave 1, so the lowest address isn't the default one.
    sim_ = std::make_unique<SimProcess>(
        TARNPLC_SIM_PROGRAM, std::vector<std::string>{"--family", &family() == &kRkFamily ? "rk" : "siemes",
                                                      "--tcp", "127.0.0.1:0", "--pty", link_, "--slaves", "2,5-6",
                                                      "--paced"});
    std::string ready = sim_->WaitLine("ready tcp");
    ASSERT_NE(ready, "");
    port_ = std::atoi(ready.substr(ready.rfind(':') + 1).c_str());
    ASSERT_NE(sim_->WaitLine("ready pty"), "");
    fd_ = open(link_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd_, 0);
    struct termios t;
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }

  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    sim_.reset();
    // Works because the simulator takes its own link away when it ends.
    rmdir(dir_.c_str());
  }

  const FamilyMap& family() const { return *GetParam(); }

  // A read of the 17 registers from the first timer time: a 39-byte reply.
  std::vector<uint8_t> Read17(uint8_t slave) const {
    // The reply is slave, function, byte count, 34 data bytes and the CRC: 1 + 1 + 1 + 34 + 2 =
    // 39.
    return WithCrc({slave, 3, static_cast<uint8_t>(family().times_start >> 8),
                    static_cast<uint8_t>(family().times_start & 0xFF), 0, 17});
  }

  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::unique_ptr<SimProcess> sim_;
  std::string dir_;
  std::string link_;
  int port_ = 0;
  int fd_ = -1;
};

// The monotonic clock can't jump when the wall clock is set, so differences are true durations.
double NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

TEST_P(PacedLineTest, RepliesComeAtTheWiresPaceAfterTheTurnaround) {
  const double kCharacterMs = 11.0 / 9.6;
  for (uint8_t slave : {2, 6}) {
    double sent = NowMs();
    Send(Read17(slave));
    std::vector<uint8_t> reply;
    double first = 0;
    double last = 0;
    struct pollfd p = {fd_, POLLIN, 0};
    // A second without bytes ends the loop, and the size check after it reports the shortfall.
    while (reply.size() < 39 && poll(&p, 1, 1000) > 0) {
      uint8_t buffer[64];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      last = NowMs();
      if (reply.empty()) first = last;
      reply.insert(reply.end(), buffer, buffer + n);
    }
    ASSERT_EQ(reply.size(), 39u);
    EXPECT_EQ(reply[0], slave);
    EXPECT_EQ(reply[2], 34);
    EXPECT_EQ(reply, WithCrc(std::vector<uint8_t>(reply.begin(), reply.end() - 2)));
    // Lower bounds only, and generous: the pacing must happen at all.
    EXPECT_GE(first - sent, 3.5 * kCharacterMs) << "no turnaround before the reply";
    // From the first byte to the last there are 38 characters, 43.5 ms; 80 percent of that, 34.8
    // ms, leaves room for scheduling.
    EXPECT_GE(last - first, 0.8 * 38 * kCharacterMs) << "the reply was not paced";
  }
}

TEST_P(PacedLineTest, SilentCabinetsAndRequestsWithGapsGetNoAnswer) {
  // Counts as answered only when the full 39 bytes came; the call also drains the line for the
  // next request.
  auto answered = [&](uint8_t slave) { Send(Read17(slave)); return ReadAnswer(fd_, 300).size() == 39; };
  EXPECT_TRUE(answered(5));
  ASSERT_EQ(sim_->Command("silent 5"), "ok");
  EXPECT_FALSE(answered(5));
  EXPECT_TRUE(answered(2));
  EXPECT_TRUE(answered(6));
  ASSERT_EQ(sim_->Command("talk 5"), "ok");
  EXPECT_TRUE(answered(5));

  // The same request, with a pause of some 20 characters in the middle.
  std::vector<uint8_t> request = Read17(5);
  Send(std::vector<uint8_t>(request.begin(), request.begin() + 4));
  // Far above the 1.72 ms allowed between two bytes of one request.
  usleep(20000);
  Send(std::vector<uint8_t>(request.begin() + 4, request.end()));
  EXPECT_TRUE(ReadAnswer(fd_, 300).empty());
  EXPECT_TRUE(answered(5));

  // TCP serves the lowest slave, and is silent with it.
  ASSERT_EQ(sim_->Command("smoke on 2"), "ok");
  // No slave is set, so the master sends unit 255, which goes to cabinet 2.
  modbus_t* master = modbus_new_tcp("127.0.0.1", port_);
  modbus_set_response_timeout(master, 0, 300000);
  ASSERT_EQ(modbus_connect(master), 0);
  const PollRead* smoke = nullptr;
  for (const PollRead& read : family().poll) {
    if (std::string(read.key) == "smoke") smoke = &read;
  }
  auto read_smoke = [&]() {  // a coil or a discrete input
    uint8_t bit = 0;
    int rc = smoke->function == fn::kReadCoils ? modbus_read_bits(master, smoke->start, 1, &bit)
                                               : modbus_read_input_bits(master, smoke->start, 1, &bit);
    return rc == 1 ? bit : -1;
  };
  EXPECT_EQ(read_smoke(), 1);
  ASSERT_EQ(sim_->Command("silent 2"), "ok");
  EXPECT_EQ(read_smoke(), -1);
  modbus_close(master);
  modbus_free(master);
}

// The requests heard are counted by address, and one sent while a reply
// still goes out is a collision.
TEST_P(PacedLineTest, CountsRequestsAndCollisions) {
  Send(Read17(2));
  EXPECT_EQ(ReadAnswer(fd_, 300).size(), 39u);
  Send(Read17(9));  // no cabinet there
  EXPECT_TRUE(ReadAnswer(fd_, 300).empty());
  // Slave 9 is counted though no cabinet has that address.
  EXPECT_EQ(sim_->Command("counts"), R"({"requests":{"2":1,"9":1},"collisions":0})");
  Send(Read17(5));
  // The reply starts some 14 ms after the request (8 ms of wire time, 6 ms turnaround) and ends
  // near 59 ms, so the next request at 20 ms falls inside it.
  usleep(20000);  // the reply's 39 bytes take some 45 ms
  Send(Read17(6));
  // The two reads let the line go quiet before the counts are asked for; what they return isn't
  // checked.
  ReadAnswer(fd_, 300);
  ReadAnswer(fd_, 300);
  EXPECT_EQ(sim_->Command("counts"), R"({"requests":{"2":1,"5":1,"6":1,"9":1},"collisions":1})");
}

INSTANTIATE_TEST_SUITE_P(Families, PacedLineTest, ::testing::Values(&kRkFamily, &kSiemesFamily),
                         [](const ::testing::TestParamInfo<const FamilyMap*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
