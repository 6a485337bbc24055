/*
 * Polls a cabinet's live status and turns the result into the "get_data" reply. PollCabinet runs
 * the family's reads in order and keeps each status with its raw bytes in a LivePoll; LiveMembers
 * decodes those bytes, or picks the fallback for a failed read, and LiveStatusReply prints the
 * members as JSON. The poll result has no link to the reply format, so the alarm flags can be read
 * from it directly.
 */
#include "device/live_status.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "base/local_time.h"
#include "command/members.h"
#include "device/handlers.h"
#include "device/target.h"

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// In register order: AddMembers uses a key's index as its register offset within the clock read.
const char* const kClockKeys[] = {"year", "month", "mday", "hour", "min", "sec", "wday"};

// Holds the data bytes of the widest poll read; bytes a short reply did not
// fill stay zero.
constexpr size_t kPollArea = 16;

// The reply members one read fills: its own key, or its group's keys.
std::vector<std::string> KeysOf(const PollRead& read) {
  switch (read.decoding) {
    case Decoding::kBits8: {
      std::vector<std::string> keys;
      for (int n = 1; n <= 8; ++n) {
        char key[8];
        std::snprintf(key, sizeof key, "Y%d", n);
        keys.push_back(key);
      }
      return keys;
    }
    case Decoding::kClock:
      return {std::begin(kClockKeys), std::end(kClockKeys)};
    default:
      return {read.key};
  }
}

// The members of one read: its values, or its failure values when it failed.
void AddMembers(std::vector<LiveMember>& out, const PollRead& read, const uint8_t* d, Missing missing) {
  std::vector<std::string> keys = KeysOf(read);
  for (size_t k = 0; k < keys.size(); ++k) {
    // Null data marks a read that failed or was never sent. The fallback applies to every key of
    // the group, so one failed coil read fills all of Y1 to Y8.
    if (!d) {
      switch (missing) {
        case Missing::kMinusOne:
          out.push_back({keys[k], -1});
          break;
        case Missing::kZero:
          out.push_back({keys[k], 0});
          break;
        case Missing::kQuestion:
          out.push_back({keys[k], std::nullopt});
          break;
        case Missing::kAbsent:
          break;
      }
      continue;
    }
    double value = 0;
    switch (read.decoding) {
      case Decoding::kBits8:
        // Bit 0 is Y1, so a byte of 0x81 sets Y1 and Y8 only.
        value = (d[0] >> k) & 1;
        break;
      case Decoding::kClock:
        // Each register takes two bytes: "hour", at index 3, comes from bytes 6 and 7.
        value = RegisterAt(d + 2 * k);
        break;
      case Decoding::kByte:
        value = d[0];
        break;
      case Decoding::kRegister:
        value = RegisterAt(d);
        break;
      case Decoding::kRegisterPair:
        // The high word comes first. The sum is done in double because 0xFFFF times 65536 would
        // overflow a 32-bit int; all ones gives 4294967295 exactly.
        value = RegisterAt(d) * 65536.0 + RegisterAt(d + 2);
        break;
    }
    out.push_back({keys[k], value});
  }
}

// Nothing came back: no reply in time (over TCP a time-out counts as a bad
// reply), or no link.
bool NoReply(ModbusStatus status) {
  // A Modbus exception is not in this list: the cabinet did answer, so the poll goes on.
  return status == modbus_status::kNoReply || status == modbus_status::kBadReply || status == modbus_status::kNoPort;
}

// An alarm flag as the page reads it: raised when its value is 1.
std::optional<bool> Flag(const LivePoll& poll, size_t read) {
  if (!poll.family || !poll.ok(read)) return std::nullopt;
  // The same alarm is a single bit in one family and a register in another. A register holding 1
  // arrives as bytes 0 and 1, so testing only the first byte would miss it.
  return poll.family->poll[read].decoding == Decoding::kRegister ? RegisterAt(poll.data[read].data()) == 1
                                                                 : poll.data[read][0] == 1;
}

}  // namespace

std::string CalendarTimeText(const std::tm& local) {
  char text[64];
  // The double modulo keeps the table index in range even for negative fields: -1 becomes 6 for
  // the weekday. The day is padded with spaces to three columns.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                kWeekdays[(local.tm_wday % 7 + 7) % 7], kMonths[(local.tm_mon % 12 + 12) % 12],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
  return text;
}

std::string LocalTimeText() {
  return CalendarTimeText(LocalTime(std::time(nullptr)));
}

bool LivePoll::answered() const {
  for (size_t i = 0; i < kPollReads; ++i) {
    if (ok(i)) return true;
  }
  return false;
}

std::optional<bool> LivePoll::smoke() const { return Flag(*this, kSmokeRead); }
std::optional<bool> LivePoll::hightemp() const { return Flag(*this, kHightempRead); }

LivePoll PollCabinet(Target& t, const PollSteps& steps) {
  LivePoll poll;
  // A pointer, not a copy: the target's family must outlive the poll.
  poll.family = &t.family;
  poll.slave = t.slave;
  for (size_t i = 0; i < kPollReads; ++i) {
    const PollRead& read = t.family.poll[i];
    // Stopping here leaves the remaining statuses at kNothingSent, so their members are reported
    // as failed reads.
    if (steps.before && !steps.before()) break;
    // Clipped to the data array, so a larger capacity in the map cannot write past it.
    uint16_t capacity = std::min<uint16_t>(read.capacity, LivePoll::kArea);
    poll.status[i] = t.master.Read(t.slave, read.function, read.start, read.count, poll.data[i].data(), capacity);
    // Called before the silence check, so the read that ends the poll is reported too.
    if (steps.after) steps.after(poll.status[i]);
    if (steps.end_at_silence && NoReply(poll.status[i])) break;
  }
  return poll;
}

std::vector<LiveMember> LiveMembers(const LivePoll& poll) {
  std::vector<LiveMember> members;
  for (size_t i = 0; i < kPollReads; ++i) {
    if (!poll.family) {
      // The reply keys are the same in every family.
      AddMembers(members, kRkFamily.poll[i], nullptr, kPollFallbacks[i].on_unmatched);
    } else {
      AddMembers(members, poll.family->poll[i], poll.ok(i) ? poll.data[i].data() : nullptr,
                 kPollFallbacks[i].on_failure);
    }
  }
  return members;
}

cJSON* LiveStatusReply(const LivePoll& poll, const std::string& time_text) {
  cJSON* reply = cJSON_CreateObject();
  if (!reply) return nullptr;
  cJSON_AddStringToObject(reply, "ret", "data");
  cJSON_AddStringToObject(reply, "time", time_text.c_str());
  for (const LiveMember& m : LiveMembers(poll)) {
    // Tests whether a number is present, not its value: a reading of 0 is still written as a
    // number.
    if (m.number) {
      cJSON_AddNumberToObject(reply, m.key.c_str(), *m.number);
    } else {
      cJSON_AddStringToObject(reply, m.key.c_str(), "?");
    }
  }
  return reply;
}

Reply PollLiveStatus(const cJSON* request, Call&, Engines& engines) {
  // Slave 0 would be the broadcast address, which never answers a read.
  if (SlaveId(request) == 0 || !FindMember(request, "protocol")) {
    cJSON* reply = cJSON_CreateObject();
    if (!reply) return Reply::None();
    cJSON_AddStringToObject(reply, "ret", "data");
    cJSON_AddStringToObject(reply, "time", LocalTimeText().c_str());
    return Reply::Object(reply);
  }
  const std::string time = LocalTimeText();  // as the poll begins
  Selected selected = SelectTarget(request, engines);
  // An unmatched selection gives a default poll with a null family, which sends nothing and makes
  // LiveMembers use the on_unmatched fallbacks.
  LivePoll poll = selected.target ? PollCabinet(*selected.target) : LivePoll();
  return Reply::Object(LiveStatusReply(poll, time));
}
