/*
 * Tests the kept links at three levels: the text format alone, LinkMemory on a real file in a
 * temporary folder, and the whole start sequence with fake ports and sockets. The memory tests
 * compare the file's exact text, and build a second LinkMemory on the same folder to stand for a
 * restart. The start tests share one LinkMemory between several Station objects, each of which
 * plays one run of the program.
 */
#include "connect/kept_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing.h"
#include "command/encoding.h"
#include "link/link_fakes.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"

namespace {

// Protocol and slave default to 0, the state of a link just opened with no cabinet shown yet.
KeptLink Open(const std::string& where, int protocol = 0, int slave = 0) { return {true, where, protocol, slave}; }

// Compares through the text, since the comparison operators are local to kept_links.cc. The text
// carries all four fields of both links, so equal texts mean equal links.
bool Same(const KeptLinks& a, const KeptLinks& b) { return KeptLinksText(a) == KeptLinksText(b); }

TEST(KeptLinksText, RoundTrips) {
  struct Case {
    const char* what;
    KeptLinks links;
    const char* text;
  };
  // The struct holds the port name in GBK and the text holds it in UTF-8, so the third case also
  // checks the conversion in both directions.
  const Case cases[] = {
      {"nothing open", {}, "tarnplc-links 1\nserial closed 0 0\ntcp closed 0 0\n"},
      {"both open, a cabinet shown over each",
       {Open("/dev/ttyUSB0", 1, 3), Open("127.0.0.1", 4, 8)},
       "tarnplc-links 1\nserial open 1 3 /dev/ttyUSB0\ntcp open 4 8 127.0.0.1\n"},
      {"a port name with spaces, in GBK bytes",
       {Open(Utf8ToGbk("/tmp/串口 a"), 3, 0), {}},
       "tarnplc-links 1\nserial open 3 0 /tmp/串口 a\ntcp closed 0 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeptLinksText(c.links), c.text) << c.what;
    KeptLinks read;
    std::string error;
    EXPECT_TRUE(ParseKeptLinks(c.text, &read, &error)) << c.what << ": " << error;
    EXPECT_TRUE(Same(read, c.links)) << c.what << ": " << KeptLinksText(read);
  }
  // Saved again by a Windows editor: CR LF line ends read the same.
  KeptLinks read;
  std::string error;
  // The parser strips the CR from each line, and the text still ends in LF, so the check for a cut
  // file passes.
  EXPECT_TRUE(ParseKeptLinks("tarnplc-links 1\r\nserial open 1 3 COM3\r\ntcp closed 0 0\r\n", &read, &error)) << error;
  EXPECT_TRUE(Same(read, KeptLinks{Open("COM3", 1, 3), {}})) << KeptLinksText(read);
}

// Each bad text must give its exact reason and leave both links closed.
TEST(KeptLinksText, ADamagedOrNewerFileKeepsNothing) {
  const std::string good = "tarnplc-links 1\nserial open 1 3 /dev/ttyS0\ntcp open 2 1 127.0.0.1\n";
  struct Case {
    std::string text;
    const char* error;
  };
  // The newer file has a body that would never parse, which shows that the version is judged
  // first. In the port "localhost" row the line itself is well formed and only the IPv4 check
  // refuses it. The last row passes its length, 50, because the text has a zero byte inside: the
  // slave field is then "0" plus that byte, which is no number.
  const Case cases[] = {
      {"", "not a file of links"},
      {"tarnplc-links", "not a file of links"},
      {"links 1\nserial closed 0 0\ntcp closed 0 0\n", "not a file of links"},
      {"tarnplc-links 2\nanything at all\n", "written by a newer version of the program"},
      {"tarnplc-links x\nserial closed 0 0\ntcp closed 0 0\n", "damaged"},
      {good.substr(0, good.size() - 1), "damaged"},             // cut short
      {good.substr(0, good.find("tcp")), "damaged"},             // a line missing
      {good + "tcp closed 0 0\n", "damaged"},                    // one too many
      {"tarnplc-links 1\ntcp closed 0 0\nserial closed 0 0\n", "damaged"},
      {"tarnplc-links 1\nserial shut 0 0\ntcp closed 0 0\n", "damaged"},
      {"tarnplc-links 1\nserial open 5 1 /dev/ttyS0\ntcp closed 0 0\n", "damaged"},
      {"tarnplc-links 1\nserial open 1 248 /dev/ttyS0\ntcp closed 0 0\n", "damaged"},
      {"tarnplc-links 1\nserial open 1 -1 /dev/ttyS0\ntcp closed 0 0\n", "damaged"},
      {"tarnplc-links 1\nserial open 1 1\ntcp closed 0 0\n", "damaged"},           // open, but where?
      {"tarnplc-links 1\nserial closed 0 0 /dev/ttyS0\ntcp closed 0 0\n", "damaged"},
      {"tarnplc-links 1\nserial closed 0 0\ntcp open 2 1 localhost\n", "damaged"},
      {"tarnplc-links 1\nserial open 1 1 /dev/\xff\ntcp closed 0 0\n", "damaged"},  // not UTF-8
      {std::string("tarnplc-links 1\nserial closed 0 0\0\ntcp closed 0 0\n", 50), "damaged"},
  };
  for (const Case& c : cases) {
    // Starts with both links open, so the last check proves that a failed parse clears them and
    // does not merely leave them alone.
    KeptLinks read{Open("x"), Open("127.0.0.1")};
    std::string error;
    EXPECT_FALSE(ParseKeptLinks(c.text, &read, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(Same(read, KeptLinks())) << c.text;
  }
}

class LinkMemoryTest : public ::testing::Test {
 protected:
  // Gives an empty string when the file does not exist.
  std::string File() const {
    std::ifstream in(dir + "/links", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line runs.
  void Put(const std::string& text) const { std::ofstream(dir + "/links", std::ios::binary) << text; }

  // Must stay declared before dir, which is initialized from it.
  TempFolder folder;
  const std::string dir = folder.path();
};

TEST_F(LinkMemoryTest, KeepsEachChangeDurablyAndOnlyAChange) {
  {
    LinkMemory memory(dir);
    EXPECT_EQ(memory.load_error(), "") << "a missing file is no error";
    EXPECT_TRUE(Same(memory.Kept(), KeptLinks()));
    // The memory starts all closed and counts as written, so an all-closed report is no change.
    memory.LinksNow(false, "", false, "");
    EXPECT_TRUE(folder.Entries().empty()) << "nothing changed, nothing written";

    // Written at once with "0 0" for the cabinet; the next call replaces that with "1 2".
    memory.LinksNow(true, "/dev/ttyUSB0", false, "");
    memory.Shown(true, 1, 2);
    memory.Shown(false, 2, 5);  // over the closed link: not kept
    EXPECT_EQ(File(), "tarnplc-links 1\nserial open 1 2 /dev/ttyUSB0\ntcp closed 0 0\n");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"links"}) << "no temporary file left behind";

    // The same state again (another link command, the same cabinet shown):
    // the file is not written, so a stand-in text stays.
    Put("stand-in");
    memory.LinksNow(true, "/dev/ttyUSB0", false, "");
    memory.Shown(true, 1, 2);
    EXPECT_EQ(File(), "stand-in");

    // Opening the TCP link must not disturb the serial one: its port is the same, so its "1 2"
    // stays in the file.
    memory.LinksNow(true, "/dev/ttyUSB0", true, "127.0.0.7");
    memory.Shown(false, 4, 1);
    EXPECT_EQ(File(), "tarnplc-links 1\nserial open 1 2 /dev/ttyUSB0\ntcp open 4 1 127.0.0.7\n");
  }
  // Over a restart.
  LinkMemory memory(dir);
  // The first memory is gone by now, so what this one knows can come only from the file.
  EXPECT_EQ(memory.load_error(), "");
  EXPECT_TRUE(Same(memory.Kept(), KeptLinks{Open("/dev/ttyUSB0", 1, 2), Open("127.0.0.7", 4, 1)}));
  // Another port forgets the cabinet shown; a closed link keeps nothing.
  memory.LinksNow(true, "/dev/ttyUSB1", false, "");
  EXPECT_EQ(File(), "tarnplc-links 1\nserial open 0 0 /dev/ttyUSB1\ntcp closed 0 0\n");
  memory.LinksNow(false, "", false, "");
  EXPECT_EQ(File(), "tarnplc-links 1\nserial closed 0 0\ntcp closed 0 0\n");
}

TEST_F(LinkMemoryTest, ADamagedFileIsSaidAndReplacedByTheNextLinkCommand) {
  // Damaged twice over: protocol 9 is out of range and the tcp line is missing.
  Put("tarnplc-links 1\nserial open 9 9 /dev/ttyS0\n");
  LinkMemory memory(dir);
  EXPECT_EQ(memory.load_error(), "links: damaged; no link is opened again");
  EXPECT_TRUE(Same(memory.Kept(), KeptLinks()));
  // The state equals what the memory already holds. It is written only because a failed load
  // leaves the memory marked as not written.
  memory.LinksNow(false, "", false, "");
  EXPECT_EQ(File(), "tarnplc-links 1\nserial closed 0 0\ntcp closed 0 0\n");

  // Beyond the 1024 bytes accepted, so the size is reported and the content is not parsed.
  Put(std::string(5000, 'x'));
  EXPECT_EQ(LinkMemory(dir).load_error(), "links: too large; no link is opened again");
}

TEST_F(LinkMemoryTest, AFailedWriteIsSaidAndTriedAgain) {
  // The folder does not exist yet, so the write fails until the test creates it.
  const std::string gone = dir + "/not-yet";
  LinkMemory memory(gone);
  std::vector<std::string> said;
  memory.SetOnWriteFailed([&said](const std::string& why) { said.push_back(why); });
  memory.LinksNow(false, "", true, "127.0.0.1");
  EXPECT_EQ(said, std::vector<std::string>{"links: cannot be written"});
  EXPECT_TRUE(memory.Kept().tcp.open) << "the memory still knows";

  ASSERT_TRUE(std::filesystem::create_directory(gone));
  // The same state again: without the retry after a failed write, this call would be skipped as no
  // change.
  memory.LinksNow(false, "", true, "127.0.0.1");
  EXPECT_EQ(said.size(), 1u);
  EXPECT_TRUE(LinkMemory(gone).Kept().tcp.open) << "written once it could be";
}

// A program's links, as main makes them, with the adapter and the PLC there
// or not.
struct Station {
  // `refuse` is captured by reference, so a test can make the PLC appear or vanish by changing its
  // own variable. A null socket stands for a PLC that does not answer.
  Station(FakeClock& clock, FakeSerialPorts& ports, const bool& refuse)
      : serial(clock, {}, ports.Factory()), tcp(clock, LoopbackOnly(), [&refuse](uint32_t, uint16_t, int) {
          return refuse ? nullptr : std::make_unique<FakeTcpSocket>(std::make_shared<FakeTcpPeer>());
        }) {}
  static TcpLinkOptions LoopbackOnly() {
    TcpLinkOptions options;
    options.loopback_only = true;
    return options;
  }
  // Runs the start: gives what was said.
  std::vector<std::string> Start(LinkMemory& memory) {
    std::vector<std::string> said;
    // Collects both the load error and the lines about links that did not come up, in the order
    // they are said.
    ReopenKeptLinks(memory, links, [&said](const std::string& line) { said.push_back(line); });
    return said;
  }
  SerialLink serial;
  TcpLink tcp;
  // Points at this object's own two links, so it is valid only as long as the Station is.
  Links links{&serial, &tcp};
};

TEST(KeptLinks, RememberedAfterLinkCommandsAndReopenedAtStart) {
  FakeClock clock;
  // `none` gets no device and plays a machine with the adapter unplugged.
  FakeSerialPorts ports, none;
  ports.Add("/dev/ttyS1");
  bool refuse = false;
  TempFolder folder;
  LinkMemory memory(folder.path());

  Station before(clock, ports, refuse);
  ASSERT_TRUE(before.serial.Open("/dev/ttyS1"));
  ASSERT_TRUE(before.tcp.Connect("127.0.0.3"));
  RememberLinksAfter("get_data", before.links, memory);
  EXPECT_TRUE(Same(memory.Kept(), KeptLinks())) << "only the link commands tell";
  RememberLinksAfter("tcp_connect", before.links, memory);
  EXPECT_TRUE(Same(memory.Kept(), KeptLinks{Open("/dev/ttyS1"), Open("127.0.0.3")}));
  // Frees the port in the shared fake, so that a later Station can open it. The memory is not
  // told, so it still has the port as open.
  before.serial.Close();

  {  // The adapter and the PLC not there yet: both open and away, and said.
    refuse = true;
    Station after(clock, none, refuse);
    // One line for the port and one for the PLC.
    EXPECT_EQ(after.Start(memory).size(), 2u);
    EXPECT_EQ(after.serial.health(), LinkHealth::kAway);
    EXPECT_EQ(after.serial.port_name(), "/dev/ttyS1");
    EXPECT_EQ(after.tcp.health(), LinkHealth::kAway);
    EXPECT_EQ(after.tcp.address(), "127.0.0.3");
    EXPECT_TRUE(memory.Kept().tcp.open) << "still kept";
  }
  refuse = false;
  Station after(clock, ports, refuse);
  // The memory still holds both links, because being away did not count as closed.
  EXPECT_TRUE(after.Start(memory).empty()) << "both there: nothing to say";
  EXPECT_EQ(after.serial.health(), LinkHealth::kUp);
  EXPECT_EQ(after.tcp.health(), LinkHealth::kUp);

  // Closed by the operator: forgotten, and the next start opens nothing.
  after.serial.Close();
  RememberLinksAfter("com_close", after.links, memory);
  after.tcp.Disconnect();
  RememberLinksAfter("tcp_disconnect", after.links, memory);
  EXPECT_TRUE(Same(memory.Kept(), KeptLinks()));
  // Nothing is kept any more, so this start neither opens nor says anything.
  Station again(clock, ports, refuse);
  EXPECT_TRUE(again.Start(memory).empty());
  EXPECT_FALSE(again.serial.is_open());
  EXPECT_FALSE(again.tcp.is_open());
}

// A kept address the program may not reach now (--loopback-only) is not
// opened and is forgotten; a damaged file is said at start.
TEST(KeptLinks, StartSaysWhatItCouldNotKeep) {
  FakeClock clock;
  FakeSerialPorts ports;
  bool refuse = false;
  TempFolder folder;
  // A well-formed address, so the file loads without error; the refusal comes later, from the
  // link's loopback_only option.
  std::ofstream(folder.path() + "/links") << "tarnplc-links 1\nserial closed 0 0\ntcp open 2 1 192.168.2.201\n";
  LinkMemory memory(folder.path());
  Station station(clock, ports, refuse);
  EXPECT_EQ(station.Start(memory),
            std::vector<std::string>{"the address 192.168.2.201 kept connected may not be reached; the link stays closed"});
  EXPECT_FALSE(station.tcp.is_open());
  // Read from the file by a new memory, which shows that the closed state was written and not just
  // held.
  EXPECT_TRUE(Same(LinkMemory(folder.path()).Kept(), KeptLinks()));

  // The header alone is one line of the three needed.
  std::ofstream(folder.path() + "/links") << "tarnplc-links 1\n";
  LinkMemory damaged(folder.path());
  EXPECT_EQ(station.Start(damaged), std::vector<std::string>{"links: damaged; no link is opened again"});
}

}  // namespace
