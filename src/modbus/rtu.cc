#include "modbus/rtu.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "link/serial_link.h"
#include "modbus/framing.h"
#include "modbus/transaction.h"

namespace {

using namespace modbus_status;

// The receive area of a write-multiple; the others use all of kReplyArea.
// Bytes beyond the area are never read.
constexpr size_t kWriteMultipleArea = 32;

// A frame that ends on silence ends after this many empty polls in a row
// that follow data.
constexpr int kEndOfFramePolls = 4;
// How long the line must stay quiet after a request that got no reply, in
// polls: as many as a usual transaction awaits a reply, whatever no-reply
// time the silent request had.
constexpr int kQuietPolls = kRtuTiming.no_reply_ms / kRtuTiming.poll_ms;

// The quiet line between a reply's last byte and the next request: 3.5
// characters of 11 bits at 9600 baud are 4.01 ms, in whole clock ticks.
constexpr int kFrameGapMs = 5;

// Whether the bytes collected are exactly the reply frame their first bytes
// announce, with a CRC that checks.
bool WholeReply(const uint8_t* frame, size_t total) {
  if (total < 3) return false;
  const uint8_t function = frame[1];
  size_t length = 0;
  if (function & 0x80) {
    length = 5;  // exception: slave, function, code, CRC
  } else if (function >= 1 && function <= 3) {
    length = 5 + frame[2];  // slave, function, byte count, data, CRC
  } else if (function == 5 || function == 6 || function == 16) {
    length = 8;  // the echo: slave, function, address, value or count, CRC
  }
  return total == length && kRtuFraming.intact(frame, total);
}

// Polls the port: a pause, then a read of what has arrived into the room left.
// Returns the bytes of one frame, 0 when the slave stayed silent.
size_t CollectFrame(SerialLink& link, const RtuTiming& timing, RtuFrameEnd end, uint8_t* area,
                    size_t room) {
  const int give_up_polls = (timing.no_reply_ms + timing.poll_ms - 1) / timing.poll_ms;
  size_t total = 0;
  int idle = 0;
  for (;;) {
    link.clock().SleepMs(timing.poll_ms);
    size_t got = link.Receive(area + total, room - total);
    if (got > 0) {
      total += got;
      idle = 0;
      link.set_heard_ms(link.clock().TickMs());
      if (end == RtuFrameEnd::kKnownLength && WholeReply(area, total)) return total;
      continue;
    }
    ++idle;
    if (total > 0 && idle >= kEndOfFramePolls) return total;
    if (total == 0 && idle >= give_up_polls) return 0;
  }
}

// After a request that got no reply, the slave may still be answering it, and
// an RTU frame does not say which request it answers. So before the next
// request the line must first stay quiet for as long as a reply may take,
// and whatever arrives meanwhile is thrown away. Time since that request was
// given up counts when nothing arrived in it, so a line left idle long enough
// costs the next request nothing, and one idle for part of it the rest. A
// line that never falls quiet is given up on after four times that.
void AwaitQuietLine(SerialLink& link, int poll_ms) {
  uint8_t sink[64];
  const int64_t idle_polls = (link.clock().TickMs() - link.settled_ms()) / poll_ms;
  int quiet = 0;
  if (link.Receive(sink, sizeof sink) == 0) {
    quiet = static_cast<int>(std::min<int64_t>(idle_polls, kQuietPolls));
  }
  for (int polls = 0; quiet < kQuietPolls && polls < 4 * kQuietPolls; ++polls) {
    link.clock().SleepMs(poll_ms);
    quiet = link.Receive(sink, sizeof sink) > 0 ? 0 : quiet + 1;
  }
}

// A reply that ended at its last byte leaves the line busy as far as the
// slaves know until 3.5 characters have passed; a request sooner would run
// into that frame's end. A reply that ended on silence has waited longer.
void AwaitFrameGap(SerialLink& link) {
  const int64_t since = link.clock().TickMs() - link.heard_ms();
  if (since < kFrameGapMs) link.clock().SleepMs(static_cast<int>(kFrameGapMs - since));
}

// Sends a request under the lock held by the caller and collects the reply
// into the first `room` bytes of the reply area, zeroed first.
class RtuExchange : public ModbusExchange {
 public:
  RtuExchange(SerialLink& link, const RtuTiming& timing, RtuFrameEnd end, size_t room)
      : link_(link), timing_(timing), end_(end), room_(room) {}

  int Exchange(const uint8_t* request, size_t size, uint8_t* reply) override {
    if (link_.late_reply_possible()) AwaitQuietLine(link_, timing_.poll_ms);
    AwaitFrameGap(link_);
    link_.Send(request, size);  // a failed write shows as silence
    if (timing_.settle_ms > 0) link_.clock().SleepMs(timing_.settle_ms);
    std::memset(reply, 0, room_);
    size_t total = CollectFrame(link_, timing_, end_, reply, room_);
    link_.set_late_reply_possible(total == 0);
    return static_cast<int>(total);
  }

 private:
  SerialLink& link_;
  const RtuTiming& timing_;
  const RtuFrameEnd end_;
  const size_t room_;
};

// One transaction with the port's lock held throughout.
ModbusStatus Run(SerialLink& link, uint8_t slave, const ModbusRequest& request,
                 const RtuTiming& timing, RtuFrameEnd end, size_t room, uint8_t* dest,
                 uint16_t capacity) {
  if (!link.is_open()) return kNoPort;
  std::lock_guard<std::mutex> hold(link.lock());
  RtuExchange exchange(link, timing, end, room);
  return Transact(kRtuFraming, slave, request, exchange, dest, capacity);
}

}  // namespace

ModbusStatus JudgeRtuRead(const uint8_t* reply, size_t total, uint8_t slave, uint8_t function,
                          uint8_t* dest, uint16_t capacity) {
  uint8_t request[kRtuShortFrame];
  BuildRequest(kRtuFraming, slave, ReadRequest(function, 0, 0), request);
  return JudgeRead(kRtuFraming, request, reply, static_cast<int>(total), dest, capacity);
}

ModbusStatus RtuRead(SerialLink& link, uint8_t slave, uint8_t function, uint16_t start,
                     uint16_t count, uint8_t* dest, uint16_t capacity, const RtuTiming& timing,
                     RtuFrameEnd end) {
  return Run(link, slave, ReadRequest(function, start, count), timing, end, kReplyArea, dest,
             capacity);
}

ModbusStatus RtuWriteSingle(SerialLink& link, uint8_t slave, uint8_t function, uint16_t address,
                            uint16_t value, const RtuTiming& timing, RtuFrameEnd end) {
  return Run(link, slave, WriteSingleRequest(function, address, value), timing, end, kReplyArea,
             nullptr, 0);
}

ModbusStatus RtuWriteMultiple(SerialLink& link, uint8_t slave, uint16_t start, uint16_t count,
                              const uint8_t* data, const RtuTiming& timing, RtuFrameEnd end) {
  return Run(link, slave, WriteMultipleRequest(start, count, data), timing, end,
             kWriteMultipleArea, nullptr, 0);
}
