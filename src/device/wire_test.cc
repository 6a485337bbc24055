// The device commands' requests byte for byte, through the real RTU engine
// over a serial port that answers like a slave, and through the real TCP
// engine against a libmodbus slave on loopback.

#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "device/handlers.h"
#include "link/link_fakes.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "link/test_sockets.h"
#include "modbus/crc.h"
#include "modbus/master.h"

namespace {

// Two upper-case digits per byte with single spaces between, such as "01 05 04". The buffer holds
// exactly a space, two digits and the terminator.
std::string Hex(const Bytes& bytes) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", bytes[i]);
    text += byte;
  }
  return text;
}

// A serial port with a well-behaved slave behind it: it records each request
// and has the normal reply ready for the next read (writes echoed, reads
// answered with zero data).
class AnsweringPort : public SerialPort {
 public:
  // Keeps a reference, so the vector has to outlive the port; the fixture declares it ahead of the
  // link for that reason.
  explicit AnsweringPort(std::vector<std::string>& written) : written_(written) {}
  void Configure() override {}
  // Drops whatever is left of an earlier reply, so that it cannot be taken for the answer to the
  // next request.
  void Purge() override { pending_.clear(); }
  bool Write(const uint8_t* data, size_t size) override {
    Bytes request(data, data + size);
    written_.push_back(Hex(request));
    // Relies on a complete RTU request: slave, function, two address bytes, then two bytes of
    // count or value. Shorter input would be read past its end.
    uint8_t function = request[1];
    Bytes reply(request.begin(), request.begin() + 2);
    if (function == 1 || function == 2 || function == 3) {
      // The count comes high byte first. Registers take two bytes each, while coils are packed
      // eight to a byte and rounded up: 8 coils give 1 byte, 9 would give 2.
      unsigned count = request[4] * 256u + request[5];
      unsigned bytes = function == 3 ? 2 * count : (count + 7) / 8;
      reply.push_back(static_cast<uint8_t>(bytes));
      reply.resize(reply.size() + bytes, 0);
    } else {
      // The first six bytes are the whole normal reply to a write. For functions 5 and 6 they
      // repeat address and value, for function 16 start and count without the data.
      reply.assign(request.begin(), request.begin() + 6);
    }
    // The checksum covers the reply built so far and goes on the wire low byte first, unlike the
    // other 16-bit fields.
    uint16_t crc = ModbusCrc16(reply.data(), static_cast<uint16_t>(reply.size()));
    reply.push_back(static_cast<uint8_t>(crc));
    reply.push_back(static_cast<uint8_t>(crc >> 8));
    // Replaces rather than appends, so at most one reply is waiting.
    pending_ = reply;
    return true;
  }
  size_t Read(uint8_t* dest, size_t room) override {
    // Hands over what fits and keeps the rest for the next call; with nothing pending it returns
    // 0.
    size_t n = std::min(room, pending_.size());
    std::copy_n(pending_.begin(), n, dest);
    pending_.erase(pending_.begin(), pending_.begin() + n);
    return n;
  }
  bool Lost() const override { return false; }

 private:
  std::vector<std::string>& written_;
  Bytes pending_;
};

// A libmodbus slave on a loopback port, serving one connection in a thread
// and recording each request as it arrived.
class LoopbackSlave {
 public:
  LoopbackSlave() {
    // Port 0 lets the system pick a free one, so the port can be asked for only after the listen
    // call below.
    ctx_ = modbus_new_tcp("127.0.0.1", 0);
    mapping_ = modbus_mapping_new(5000, 5000, 5000, 5000);
    listener_ = modbus_tcp_listen(ctx_, 1);
    port_ = LocalPort(listener_);
    // Started last, in the constructor body: Serve uses the context, the mapping and the listener,
    // and also lock_ and requests_, which are declared after thread_ and would not exist yet in
    // the initializer list.
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackSlave() {
    // The flag has to come before the join, or Await would keep looping. Sockets, mapping and
    // context are released only after the join because the thread uses them until then.
    ending_ = true;
    thread_.join();
    CloseSocket(listener_);
    modbus_close(ctx_);
    modbus_mapping_free(mapping_);
    modbus_free(ctx_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> Requests() {
    // Returns a copy made under the lock, since the serving thread may append at the same time.
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.clear();
  }

 private:
  // Waits for `socket` and looks for the end now and then: a waiting accept
  // or receive cannot be woken the same way on every platform.
  bool Await(int socket) {
    // Returns true once the socket is readable and false once the destructor has asked for the
    // end, so callers can stop on false.
    while (!ending_) {
      if (WaitReadable(socket, 20)) return true;
    }
    return false;
  }

  void Serve() {
    // The accept call takes a pointer to the socket, so it gets a copy; listener_ stays as it is
    // for the destructor to close.
    int listener = listener_;
    if (!Await(listener) || modbus_tcp_accept(ctx_, &listener) < 0) return;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (Await(modbus_get_socket(ctx_))) {
      int rc = modbus_receive(ctx_, query);
      if (rc == 0) continue;  // not for us
      // A closed connection or a receive error ends the thread; no second client is accepted.
      if (rc < 0) return;
      {
        // Recorded before the reply goes out, so once a command has its answer the request is
        // already in the list. The inner scope gives the lock back before the reply is sent.
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(Hex(Bytes(query, query + rc)));
      }
      modbus_reply(ctx_, query, rc, mapping_);
    }
  }

  modbus_t* ctx_;
  modbus_mapping_t* mapping_;
  int listener_;
  // Set by the test's thread and read by the serving thread, hence atomic.
  std::atomic<bool> ending_{false};
  uint16_t port_;
  std::thread thread_;
  // Guards requests_, which both threads use.
  std::mutex lock_;
  std::vector<std::string> requests_;
};

// One command with the frames it must put on the wire, in order. RTU frames include their checksum
// and TCP frames their header.
struct WireCase {
  const char* name;
  DeviceHandler handler;
  const char* request;
  std::vector<std::string> frames;
  std::vector<int> pauses;  // the command's own pauses
};

// Wires real engines to the two fake slaves. The order of the members matters: the frame list and
// the clocks come before the links that refer to them, and the slave comes before the TCP link,
// whose options need its port.
class WireTest : public ::testing::Test {
 protected:
  WireTest() {
    // The opener below ignores the name and hands out an AnsweringPort whatever it is.
    serial.Open("answering");
    engines.rtu = &rtu;
    engines.tcp = &tcp;
    // A clock separate from the one the links use, so that its list holds the command's own pauses
    // and no polling.
    engines.clock = &pauses;
  }

  // Runs the command and gives what went out on the wire.
  std::vector<std::string> Send(const WireCase& c) {
    // Several cases share one fixture, so the traces of the previous case have to go first.
    written.clear();
    slave.Clear();
    pauses.sleeps.clear();
    cJSON* request = cJSON_Parse(c.request);
    Call call;
    Reply reply = c.handler(request, call, engines);
    cJSON_Delete(request);
    EXPECT_EQ(reply.kind, Reply::Kind::kObject) << c.name;
    // The engine judged every reply of the slave a success.
    const cJSON* res = cJSON_GetObjectItemCaseSensitive(reply.object.get(), "res");
    // Some commands report "res" as a text and others as a number, so success is either "success"
    // or 0.
    if (cJSON_IsString(res)) {
      EXPECT_STREQ(res->valuestring, "success") << c.name;
    } else {
      EXPECT_TRUE(cJSON_IsNumber(res) && res->valueint == 0) << c.name;
    }
    EXPECT_EQ(pauses.sleeps, c.pauses) << c.name;
    // A case uses one link, so one of the two lists is empty and joining them keeps the order of
    // sending.
    std::vector<std::string> sent = written;
    for (const std::string& frame : slave.Requests()) sent.push_back(frame);
    return sent;
  }

  std::vector<std::string> written;
  FakeClock link_clock;  // the engines' own polling, apart from the command's pauses
  FakeClock pauses;
  SerialLink serial{link_clock, {}, [this](const std::string&, PortOpenError*) {
                      return std::unique_ptr<SerialPort>(new AnsweringPort(written));
                    }};
  LoopbackSlave slave;
  // The lambda is called on the spot because the port is known only once the slave is listening.
  TcpLink tcp_link{link_clock, [this] {
                     TcpLinkOptions options;
                     options.port = slave.port();
                     options.loopback_only = true;
                     return options;
                   }()};
  RtuMaster rtu{serial};
  TcpMaster tcp{tcp_link};
  Engines engines;
};

// A macro rather than a constant, so that the compiler can join it with the literals around it.
// Member k holds k + 1, and there is no comma at either end, so the user adds them.
#define TIMES_RK \
  R"("t1_onhour":1,"t1_onmin":2,"t1_offhour":3,"t1_offmin":4,"t2_onhour":5,"t2_onmin":6,)" \
  R"("t2_offhour":7,"t2_offmin":8,"t3_onhour":9,"t3_onmin":10,"t3_offhour":11,"t3_offmin":12,)" \
  R"("t4_onhour":13,"t4_onmin":14,"t4_offhour":15,"t4_offmin":16,"t5_onhour":17,"t5_onmin":18,)" \
  R"("t5_offhour":19,"t5_offmin":20,"t6_onhour":21,"t6_onmin":22,"t6_offhour":23,"t6_offmin":24,)" \
  R"("t7_onhour":25,"t7_onmin":26,"t7_offhour":27,"t7_offmin":28,"t8_onhour":29,"t8_onmin":30,)" \
  R"("t8_offhour":31,"t8_offmin":32)"

TEST_F(WireTest, RtuRequestsByteForByte) {
  // The frames end in the checksum, low byte first. In the tmr_write case, 01 10 00 1E 00 20 40
  // means slave 1, function 16, start 30, 32 registers and 64 data bytes. That request names t1_en
  // alone, so coil 0x0488 gets FF 00 and the next seven get 00 00.
  const WireCase cases[] = {
      {"estop RK", SwitchCommandHandler<kEstop>,
       R"({"cmd":"estop","slave_id":1,"protocol":"RK-PLC-485"})",
       {"01 05 04 6F FF 00 BD 17"}, {}},
      {"estop SIEMES", SwitchCommandHandler<kEstop>,
       R"({"cmd":"estop","slave_id":1,"protocol":"SIEMES-PLC-485"})",
       {"01 06 00 0C 00 01 88 09"}, {}},
      {"coil_write RK", RunCoilWrite,
       R"({"cmd":"coil_write","slave_id":1,"protocol":"RK-PLC-485","coil_num":2,"coil_val":0})",
       {"01 05 03 ED FF 00 1C 4B"}, {}},
      {"rtc_set RK", SetPlcClock,
       R"({"cmd":"rtc_set","slave_id":1,"protocol":"RK-PLC-485","year_set":2020,"month_set":3,)"
       R"("mday_set":28,"hour_set":10,"min_set":20,"sec_set":30})",
       {"01 10 00 46 00 06 0C 07 E4 00 03 00 1C 00 0A 00 14 00 1E 9E 81"}, {}},
      {"rtc_set SIEMES", SetPlcClock,
       R"({"cmd":"rtc_set","slave_id":1,"protocol":"SIEMES-PLC-485","year_set":2020,"month_set":3,)"
       R"("mday_set":28,"hour_set":10,"min_set":20,"sec_set":30})",
       {"01 10 02 8A 00 06 0C 07 E4 00 03 00 1C 00 0A 00 14 00 1E 6A B4",
        "01 06 00 13 00 01 B9 CF"}, {}},
      {"tmr_wday_up RK", StepTimerWeekdayHandler<WeekdayDirection::kUp>,
       R"({"cmd":"tmr_wday_up","slave_id":1,"protocol":"RK-PLC-485"})",
       {"01 05 04 1E FF 00 ED 0C", "01 05 04 1E 00 00 AC FC", "01 03 00 42 00 01 24 1E"}, {100}},
      {"tmr_wday_down SIEMES", StepTimerWeekdayHandler<WeekdayDirection::kDown>,
       R"({"cmd":"tmr_wday_down","slave_id":1,"protocol":"SIEMES-PLC-485"})",
       {"01 06 00 0F 00 02 38 08", "01 06 00 0F 00 00 B9 C9", "01 03 00 19 00 01 55 CD"}, {100}},
      {"temp_write RK", WriteTemperatureSetpoints,
       R"({"cmd":"temp_write","slave_id":1,"protocol":"RK-PLC-485","temp_acon":28,"temp_acoff":24,"temp_stop":45})",
       {"01 10 04 B0 00 01 02 00 1C F8 69", "01 10 04 B2 00 01 02 00 18 F8 48",
        "01 10 04 B4 00 01 02 00 2D 38 39"}, {}},
      {"temp_write SIEMES", WriteTemperatureSetpoints,
       R"({"cmd":"temp_write","slave_id":1,"protocol":"SIEMES-PLC-485","temp_acon":28,"temp_acoff":24,"temp_stop":45})",
       {"01 06 05 DD 00 1C 18 F5", "01 06 05 DE 00 18 E9 36", "01 06 05 DC 00 2D 88 E1"}, {}},
      {"temp_read SIEMES", ReadTemperatureSetpoints,
       R"({"cmd":"temp_read","slave_id":1,"protocol":"SIEMES-PLC-485"})",
       {"01 03 05 DD 00 01 14 FC", "01 03 05 DE 00 01 E4 FC", "01 03 05 DC 00 01 45 3C"}, {}},
      {"tmr_write RK", WriteTimerSchedule,
       R"({"cmd":"tmr_write","slave_id":1,"protocol":"RK-PLC-485",)" TIMES_RK R"(,"t1_en":65280})",
       {"01 10 00 1E 00 20 40 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A 00 0B "
        "00 0C 00 0D 00 0E 00 0F 00 10 00 11 00 12 00 13 00 14 00 15 00 16 00 17 00 18 00 19 00 "
        "1A 00 1B 00 1C 00 1D 00 1E 00 1F 00 20 F5 E0",
        "01 05 04 20 FF 00 8C C0", "01 05 04 88 FF 00 0D 20", "01 05 04 89 00 00 1D 10",
        "01 05 04 8A 00 00 ED 10", "01 05 04 8B 00 00 BC D0", "01 05 04 8C 00 00 0D 11",
        "01 05 04 8D 00 00 5C D1", "01 05 04 8E 00 00 AC D1", "01 05 04 8F 00 00 FD 11",
        "01 05 04 20 FF 00 8C C0"},
       {100, 200, 200}},
      {"tmr_read RK", ReadTimerSchedule,
       R"({"cmd":"tmr_read","slave_id":1,"protocol":"RK-PLC-485"})",
       {"01 05 04 21 FF 00 DD 00", "01 03 00 1E 00 08 24 0A", "01 03 00 26 00 08 A5 C7",
        "01 03 00 2E 00 08 24 05", "01 03 00 36 00 08 A4 02", "01 01 04 88 00 08 BC D6",
        "01 03 00 42 00 01 24 1E"},
       {100, 100, 100, 100}},
      {"tmr_read SIEMES", ReadTimerSchedule,
       R"({"cmd":"tmr_read","slave_id":1,"protocol":"SIEMES-PLC-485"})",
       {"01 06 00 10 00 02 09 CE", "01 03 01 C2 00 08 E4 0C", "01 03 01 CA 00 10 65 C4",
        "01 03 01 D2 00 10 E5 C3", "01 03 01 DA 00 10 64 01", "01 03 01 E2 00 08 E5 C6",
        "01 03 00 19 00 01 55 CD"},
       {100, 100, 100, 100}},
  };
  // The case name is printed on a mismatch, since the loop would otherwise not tell which command
  // failed.
  for (const WireCase& c : cases) EXPECT_EQ(Send(c), c.frames) << c.name;
}

TEST_F(WireTest, TcpRequestsByteForByte) {
  // Without a connection the cases below would fail one after another, so the test stops here.
  ASSERT_TRUE(tcp_link.Connect("127.0.0.1"));
  // The link's clock stands still, so every transaction identifier is 0.
  const WireCase cases[] = {
      {"autostop SIEMES, unit 0 whatever the slave", SwitchCommandHandler<kAutostop>,
       "{\"cmd\":\"autostop\",\"slave_id\":9,\"protocol\":\"SIEMES-PLC-\xCD\xF8\xBF\xDA\"}",
       {"00 00 00 00 00 06 00 06 00 0D 00 02"}, {}},
      {"rtc_set SIEMES as seven writes", SetPlcClock,
       "{\"cmd\":\"rtc_set\",\"slave_id\":1,\"protocol\":\"SIEMES-PLC-\xCD\xF8\xBF\xDA\","
       "\"year_set\":2020,\"month_set\":3,\"mday_set\":28,\"hour_set\":10,\"min_set\":20,"
       "\"sec_set\":30}",
       {"00 00 00 00 00 06 00 06 02 8A 07 E4", "00 00 00 00 00 06 00 06 02 8B 00 03",
        "00 00 00 00 00 06 00 06 02 8C 00 1C", "00 00 00 00 00 06 00 06 02 8D 00 0A",
        "00 00 00 00 00 06 00 06 02 8E 00 14", "00 00 00 00 00 06 00 06 02 8F 00 1E",
        "00 00 00 00 00 06 00 06 00 13 00 01"},
       {}},
      {"rtc_set RK as one block", SetPlcClock,
       "{\"cmd\":\"rtc_set\",\"slave_id\":1,\"protocol\":\"RK-PLC-\xCD\xF8\xBF\xDA\","
       "\"year_set\":2020,\"month_set\":3,\"mday_set\":28,\"hour_set\":10,\"min_set\":20,"
       "\"sec_set\":30}",
       {"00 00 00 00 00 13 00 10 00 46 00 06 0C 07 E4 00 03 00 1C 00 0A 00 14 00 1E"}, {}},
      {"tmr_read SIEMES", ReadTimerSchedule,
       "{\"cmd\":\"tmr_read\",\"slave_id\":1,\"protocol\":\"SIEMES-PLC-\xCD\xF8\xBF\xDA\"}",
       {"00 00 00 00 00 06 00 06 00 10 00 02", "00 00 00 00 00 06 00 03 01 C2 00 20",
        "00 00 00 00 00 06 00 03 01 E2 00 08", "00 00 00 00 00 06 00 03 00 19 00 01"},
       {100, 100, 100, 100}},
  };
  // The first six bytes of a frame are the transaction and protocol identifiers and a length that
  // counts what follows. For the rtc_set block, 00 13 is 19: one unit byte, six bytes of function,
  // start, count and byte count, and 12 of data.
  for (const WireCase& c : cases) EXPECT_EQ(Send(c), c.frames) << c.name;
  // Closing the connection makes the slave's receive fail, which ends its thread.
  tcp_link.Disconnect();
}

TEST_F(WireTest, SiemesScheduleOverTcpIsFortyTwoWrites) {
  ASSERT_TRUE(tcp_link.Connect("127.0.0.1"));
  // The frame list stays empty because the frames are checked by index below; Send still checks
  // the reply and the pauses.
  WireCase c{"tmr_write SIEMES", WriteTimerSchedule,
             "{\"cmd\":\"tmr_write\",\"slave_id\":1,\"protocol\":\"SIEMES-PLC-\xCD\xF8\xBF\xDA\","
             TIMES_RK ",\"t2_en\":65280}",
             {}, {100, 200, 200}};
  std::vector<std::string> sent = Send(c);
  // An assertion, because the lines below index up to 41. The 42 are 32 times, 8 enables and the
  // write to register 16 after each group.
  ASSERT_EQ(sent.size(), 42u);
  EXPECT_EQ(sent[0], "00 00 00 00 00 06 00 06 01 C2 00 01");    // 450 = t1_onhour
  EXPECT_EQ(sent[31], "00 00 00 00 00 06 00 06 01 E1 00 20");   // 481 = t8_offmin
  EXPECT_EQ(sent[32], "00 00 00 00 00 06 00 06 00 10 00 01");   // written
  EXPECT_EQ(sent[33], "00 00 00 00 00 06 00 06 01 E2 00 00");   // 482 = t1_en
  EXPECT_EQ(sent[34], "00 00 00 00 00 06 00 06 01 E3 00 01");   // 483 = t2_en, 0xFF00 as 1
  EXPECT_EQ(sent[41], "00 00 00 00 00 06 00 06 00 10 00 01");
  tcp_link.Disconnect();
}

}  // namespace
