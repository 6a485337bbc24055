/*
 * Drives the link through opening, loss and return of a port, with a fake clock and named fake
 * devices in place of hardware. The link gets its ports from the fake factory, so a test can add a
 * device, make it vanish or bring it back between two calls. What the link did is then read from
 * the devices: whether they are open, how often they were configured, what was written and which
 * names were tried.
 */
#include "link/serial_link.h"

#include <gtest/gtest.h>

#include "link/link_fakes.h"

namespace {

using Names = std::vector<std::string>;

TEST(SerialLinkCandidates, NaturalOrderThenExtrasThatFit) {
  Names system = {"/dev/ttyUSB0", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyACM1", "/dev/ttyS0"};
  // "/dev/ttyS2" repeats a system port, "/tmp/a-name-of-16" has 17 characters and the last name is
  // empty, so these three drop out. "/tmp/fifteen-ab" has exactly 15 and stays.
  Names extra = {"/tmp/pa", "/dev/ttyS2", "/tmp/a-name-of-16", "/tmp/fifteen-ab", ""};
  EXPECT_EQ(SerialLink::CandidatePorts(system, extra),
            (Names{"/dev/ttyACM1", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0",
                   "/tmp/pa", "/tmp/fifteen-ab"}));
}

TEST(SerialLink, FindPortsListsOnlyPortsThatOpen) {
  FakeClock clock;
  FakeSerialPorts ports;
  ports.Add("/tmp/p1");
  ports.Add("/tmp/p2");
  SerialLink link(clock, {{"/tmp/p2", "/tmp/p1", "/tmp/gone"}}, ports.Factory());
  // The machine's own port names are tried as well, but through the fake factory, which has no
  // such devices; the result is the same on every machine.
  EXPECT_EQ(link.FindPorts(), (Names{"/tmp/p2", "/tmp/p1"}));
  EXPECT_FALSE(ports.devices["/tmp/p1"]->open) << "closed again at once";
  EXPECT_EQ(ports.devices["/tmp/p1"]->configures, 0) << "its settings untouched";

  // A port this program holds is busy.
  ASSERT_TRUE(link.Open("/tmp/p1"));
  EXPECT_EQ(link.FindPorts(), (Names{"/tmp/p2"}));
  EXPECT_TRUE(link.is_open());
}

TEST(SerialLink, OpenClosesTheOpenPortFirst) {
  FakeClock clock;
  FakeSerialPorts ports;
  auto p1 = ports.Add("P1");
  auto p2 = ports.Add("P2");
  SerialLink link(clock, {}, ports.Factory());

  ASSERT_TRUE(link.Open("P1"));
  EXPECT_EQ(p1->configures, 1);
  ASSERT_TRUE(link.Open("P2"));
  EXPECT_FALSE(p1->open);
  EXPECT_TRUE(p2->open);
  // Works because the link lets go of its own handle before it asks for the name again.
  EXPECT_TRUE(link.Open("P2")) << "reopening the open port succeeds";

  EXPECT_FALSE(link.Open("missing"));
  EXPECT_FALSE(link.is_open());
  EXPECT_FALSE(p2->open) << "a failed open leaves the link closed";
  uint8_t byte = 1;
  EXPECT_FALSE(link.Send(&byte, 1));
  EXPECT_EQ(link.Receive(&byte, 1), 0u);
}

TEST(SerialLink, SendPurgesThenWrites) {
  FakeClock clock;
  FakeSerialPorts ports;
  auto device = ports.Add("P");
  SerialLink link(clock, {}, ports.Factory());
  ASSERT_TRUE(link.Open("P"));
  device->waiting = {0xAA, 0xBB};
  const uint8_t frame[] = {1, 2, 3};
  EXPECT_TRUE(link.Send(frame, 3));
  EXPECT_TRUE(device->waiting.empty());
  EXPECT_EQ(device->written, (std::vector<Bytes>{{1, 2, 3}}));
  // Set after the send, so the purge cannot take these bytes; a room of 2 then splits the three
  // into 2 and 1.
  device->script = {{9, 8, 7}};
  uint8_t got[2];
  EXPECT_EQ(link.Receive(got, 2), 2u) << "never more than the room";
  EXPECT_EQ(link.Receive(got, 2), 1u);
}

// An adapter pulled out and plugged in again: while the link is open, each
// send tries the same name again and, once it opens, sets it up as before.
TEST(SerialLink, ReopensAVanishedPortWhenItIsBack) {
  FakeClock clock;
  FakeSerialPorts ports;
  auto device = ports.Add("P");
  SerialLink link(clock, {}, ports.Factory());
  ASSERT_TRUE(link.Open("P"));
  const uint8_t frame[] = {1, 2, 3};

  device->gone = true;
  EXPECT_FALSE(link.Send(frame, 3));
  EXPECT_FALSE(link.Send(frame, 3)) << "still away";
  EXPECT_FALSE(device->open) << "the dead handle is let go";
  EXPECT_TRUE(link.is_open());

  device->gone = false;
  EXPECT_TRUE(link.Send(frame, 3));
  EXPECT_EQ(device->configures, 2) << "the same line settings again";
  EXPECT_EQ(device->written, (std::vector<Bytes>{{1, 2, 3}}));
  // The three attempts are the Open, the second send and the third. The first send still had its
  // handle and learned of the loss by writing, so it tried no open.
  EXPECT_EQ(ports.opened, (std::vector<std::string>{"P", "P", "P"}));

  link.Close();
  EXPECT_FALSE(link.Send(frame, 3));
  EXPECT_EQ(ports.opened.size(), 3u) << "a closed link opens nothing";
}

// After a power cut the program starts before the adapter is back: the port
// kept open is opened by the first send once it is there, as a vanished one.
TEST(SerialLink, ReopenKeepsAMissingPortOpenUntilItIsThere) {
  FakeClock clock;
  FakeSerialPorts ports;
  SerialLink link(clock, {}, ports.Factory());
  EXPECT_FALSE(link.Reopen("P"));
  EXPECT_TRUE(link.is_open());
  EXPECT_EQ(link.health(), LinkHealth::kAway);
  EXPECT_EQ(link.port_name(), "P");
  const uint8_t frame[] = {7};
  // This send tries the name again and fails, which must leave the link away and not closed, or
  // the next send would have no name to open.
  EXPECT_FALSE(link.Send(frame, 1));

  auto device = ports.Add("P");
  EXPECT_TRUE(link.Send(frame, 1));
  EXPECT_EQ(link.health(), LinkHealth::kUp);
  EXPECT_EQ(device->configures, 1);
  EXPECT_EQ(device->written, (std::vector<Bytes>{{7}}));

  link.Close();
  EXPECT_EQ(link.port_name(), "");
  EXPECT_TRUE(link.Reopen("P")) << "a port that is there opens at once";
  EXPECT_EQ(link.health(), LinkHealth::kUp);
}

TEST(SerialLink, OpenSaysWhyAPortDidNotOpen) {
  FakeClock clock;
  FakeSerialPorts ports;
  ports.Add("P");
  SerialLink link(clock, {}, ports.Factory());
  // A second link on the same devices stands for another holder of the port: "P" is busy for it,
  // while "Q" was never added and is missing. The start value of `why` is neither, so a reason
  // left unwritten would show.
  SerialLink other(clock, {}, ports.Factory());
  PortOpenError why = PortOpenError::kOther;
  ASSERT_TRUE(link.Open("P"));
  EXPECT_FALSE(other.Open("P", &why));
  EXPECT_EQ(why, PortOpenError::kBusy);
  EXPECT_FALSE(other.Open("Q", &why));
  EXPECT_EQ(why, PortOpenError::kMissing);
}

}  // namespace
