/*
 * Runs the five link commands as JSON texts through RunHandler, against real SerialLink and
 * TcpLink objects built on fake ports and sockets. Each test checks the exact reply text and,
 * where it matters, whether the link is open afterwards. A missing reply is checked as an empty
 * optional, which is a different outcome from a reply that reports failure.
 */
#include "connect/link_commands.h"

#include <gtest/gtest.h>

#include "command/encoding.h"
#include "command/run_handler.h"
#include "link/link_fakes.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"

namespace {

// The p after the last escape is no hex digit, so the escape ends where it should.
const std::string kNoProtocol = "JS json\xC3\xBB\xD3\xD0protocol!";  // JS json没有protocol!
const std::string kOpened = R"({"op":"MODBUS-RTU_start","res":"success"})";
const std::string kOpenFailed = R"({"op":"MODBUS-RTU_start","res":"fail"})";
const std::string kClosed = R"({"op":"MODBUS-RTU_stop","res":"success"})";
const std::string kConnected = R"({"op":"tcp_connect","res":"success"})";
// TCP says "failed" where the serial commands say "fail"; the two texts must not be merged.
const std::string kNotConnected = R"({"op":"tcp_connect","res":"failed"})";

class LinkCommandsTest : public ::testing::Test {
 protected:
  // The port list names x1 before x0, while the fakes are added the other way round. The order in
  // a com_find reply can therefore be traced to the list.
  LinkCommandsTest()
      : serial_(clock_, {{"/tmp/x1", "/tmp/x0"}}, ports_.Factory()),
        tcp_(clock_, LoopbackOnly(), [this](uint32_t, uint16_t, int) {
          // Counts the sockets asked for, so a test can show that a refused address caused no
          // connection attempt.
          ++connects_;
          return std::make_unique<FakeTcpSocket>(std::make_shared<FakeTcpPeer>());
        }) {
    links_.serial = &serial_;
    links_.tcp = &tcp_;
    ports_.Add("/tmp/x0");
    ports_.Add("/tmp/x1");
  }
  static TcpLinkOptions LoopbackOnly() {
    TcpLinkOptions options;
    options.loopback_only = true;
    return options;
  }
  HandlerResult RunWithNotices(const std::string& text) {
    // Pairs each command name with its handler for RunHandler, which picks the row by the
    // request's "cmd".
    static const HandlerRow<Links> kRows[] = {
        {"com_find", FindSerialPorts}, {"com_open", OpenSerialPort},
        {"com_close", CloseSerialPort}, {"tcp_connect", ConnectTcp},
        {"tcp_disconnect", DisconnectTcp}};
    return RunHandler(kRows, links_, text);
  }
  std::optional<std::string> Run(const std::string& text) { return RunWithNotices(text).reply; }

  // The clock and the ports come before the links that use them, since members are built in this
  // order and destroyed in reverse.
  FakeClock clock_;
  FakeSerialPorts ports_;
  SerialLink serial_;
  int connects_ = 0;
  TcpLink tcp_;
  Links links_;
};

TEST_F(LinkCommandsTest, FindListsFreePortsInOrder) {
  EXPECT_EQ(Run(R"({"cmd":"com_find"})"),
            R"({"type":"com_ready","com_list":[{"name":"/tmp/x1"},{"name":"/tmp/x0"}]})");
  // Once x1 is open it is no longer free, so the next list holds x0 alone.
  ASSERT_EQ(Run(R"({"cmd":"com_open","protocol":"RK-PLC-485","com_port":"/tmp/x1"})"), kOpened);
  EXPECT_EQ(Run(R"({"cmd":"com_find"})"),
            R"({"type":"com_ready","com_list":[{"name":"/tmp/x0"}]})");
  // With no device left and the link closed, the reply still carries an empty list.
  ports_.devices.clear();
  serial_.Close();
  EXPECT_EQ(Run(R"({"cmd":"com_find"})"), R"({"type":"com_ready","com_list":[]})");
}

TEST_F(LinkCommandsTest, OpenAndCloseReplies) {
  const std::optional<std::string> none;
  // A request refused for its protocol or for lack of a port name never reaches the link, so x0
  // stays open. "/tmp/none" does reach it, and the failed open leaves the link closed. The key
  // "PROTOCOL" is accepted in capitals, but the value "rk-plc-485" is not.
  struct Case {
    const char* request;
    std::optional<std::string> reply;
    bool open_after;  // the link, starting open on /tmp/x0
  } cases[] = {
      {R"({"cmd":"com_open","com_port":"/tmp/x1"})", kNoProtocol, true},
      {R"({"cmd":"com_open","protocol":"SIEMES-PLC-485","com_port":"/tmp/x1"})", none, true},
      {R"({"cmd":"com_open","protocol":"rk-plc-485","com_port":"/tmp/x1"})", none, true},
      {R"({"cmd":"com_open","protocol":485,"com_port":"/tmp/x1"})", none, true},
      {R"({"cmd":"com_open","protocol":"RK-PLC-485"})", kOpenFailed, true},
      {R"({"cmd":"com_open","protocol":"RK-PLC-485","com_port":1})", kOpenFailed, true},
      {R"({"cmd":"com_open","protocol":"RK-PLC-485","com_port":"/tmp/none"})", none, false},
      {R"({"cmd":"com_open","PROTOCOL":"RK-PLC-485","com_port":"/tmp/x1","dev_qty":3})", kOpened,
       true},
      {R"({"cmd":"com_open","protocol":"RK-PLC-485","com_port":"/tmp/x0"})", kOpened, true},
      {R"({"cmd":"com_close"})", kNoProtocol, true},
      {R"({"cmd":"com_close","protocol":"SIEMES-PLC-485"})", none, true},
      {R"({"cmd":"com_close","protocol":"RK-PLC-485","dev_qty":2})", kClosed, false},
  };
  for (const Case& c : cases) {
    // Opened anew for each row, so that no row depends on how the one before left the link.
    ASSERT_TRUE(serial_.Open("/tmp/x0"));
    EXPECT_EQ(Run(c.request), c.reply) << c.request;
    EXPECT_EQ(serial_.is_open(), c.open_after) << c.request;
  }
  EXPECT_EQ(Run(R"({"cmd":"com_close","protocol":"RK-PLC-485"})"), kClosed) << "also when closed";
}

TEST_F(LinkCommandsTest, OpenOfTheOpenPortReopensIt) {
  ASSERT_EQ(Run(R"({"cmd":"com_open","protocol":"RK-PLC-485","com_port":"/tmp/x0"})"), kOpened);
  EXPECT_EQ(Run(R"({"cmd":"com_open","protocol":"RK-PLC-485","com_port":"/tmp/x0"})"), kOpened);
  // Two entries: the second command really opens the port again instead of answering from the
  // current state.
  EXPECT_EQ(ports_.opened, (std::vector<std::string>{"/tmp/x0", "/tmp/x0"}));
}

TEST_F(LinkCommandsTest, ConnectAndDisconnectReplies) {
  const std::optional<std::string> none;
  // Any protocol text will do, even an empty one, but a number gives no reply. Requests without a
  // usable ip text leave the connection alone. The three refused addresses are too short, out of
  // range (256) and outside loopback, and each of them ends the existing connection.
  struct Case {
    const char* request;
    std::optional<std::string> reply;
    bool open_after;  // the link, starting connected
  } cases[] = {
      {R"({"cmd":"tcp_connect","ip":"127.0.0.1"})", kNoProtocol, true},
      {R"({"cmd":"tcp_connect","protocol":2,"ip":"127.0.0.1"})", none, true},
      {R"({"cmd":"tcp_connect","protocol":"RK-PLC-485"})", none, true},
      {R"({"cmd":"tcp_connect","protocol":"x","ip":2130706433})", none, true},
      {R"({"cmd":"tcp_connect","protocol":"","ip":"127.0.0.2"})", kConnected, true},
      {"{\"cmd\":\"tcp_connect\",\"protocol\":\"SIEMES-PLC-\xCD\xF8\xBF\xDA\",\"ip\":\"127.0.0.1\"}",
       kConnected, true},
      {R"({"cmd":"tcp_connect","protocol":"x","ip":"192.168.2"})", kNotConnected, false},
      {R"({"cmd":"tcp_connect","protocol":"x","ip":"1.2.3.256"})", kNotConnected, false},
      {R"({"cmd":"tcp_connect","protocol":"x","ip":"192.168.2.201"})", kNotConnected, false},
      {R"({"cmd":"tcp_disconnect"})", R"({"op":"tcp_disconnect","res":"success"})", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tcp_.Connect("127.0.0.1"));
    // The Connect above has already counted one socket, so the count restarts before the command
    // runs.
    connects_ = 0;
    EXPECT_EQ(Run(c.request), c.reply) << c.request;
    EXPECT_EQ(tcp_.is_open(), c.open_after) << c.request;
    if (c.reply == kNotConnected) {
      EXPECT_EQ(connects_, 0) << c.request << ": no traffic";
    }
  }
  // Disconnecting a link that is already closed also reports success.
  EXPECT_EQ(Run(R"({"cmd":"tcp_disconnect"})"), R"({"op":"tcp_disconnect","res":"success"})");
}

// A port that exists but is held elsewhere: the reply stays the failed
// open's (none), and a notice names the port and what to do.
TEST_F(LinkCommandsTest, RefusedPortRaisesANotice) {
  ports_.devices["/tmp/x0"]->open = true;  // held by another program
  HandlerResult busy = RunWithNotices(R"({"cmd":"com_open","protocol":"RK-PLC-485","com_port":"/tmp/x0"})");
  EXPECT_EQ(busy.reply, std::nullopt);
  ASSERT_EQ(busy.notices.size(), 1u);
  // The notice is in GBK, so it is converted before comparing with this file's UTF-8 text.
  EXPECT_EQ(GbkToUtf8(busy.notices[0]),
            "无法打开串口 /tmp/x0：已被其他程序占用。" + PortOpenAdvice(PortOpenError::kBusy));

  // An open that fails because the port does not exist gives the same missing reply, so only the
  // notice tells the two cases apart.
  HandlerResult missing = RunWithNotices(R"({"cmd":"com_open","protocol":"RK-PLC-485","com_port":"/tmp/gone"})");
  EXPECT_EQ(missing.reply, std::nullopt);
  EXPECT_TRUE(missing.notices.empty()) << "a port that is not there needs no advice";
}

}  // namespace
