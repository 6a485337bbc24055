#ifndef TARNPLC_DEVICE_LIVE_STATUS_H_
#define TARNPLC_DEVICE_LIVE_STATUS_H_

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "device/address_map.h"
#include "device/target.h"

// The classic fixed-width calendar time, "Sat Mar  7 09:05:01 2020\n": 25
// characters with the line feed for years 1000 to 9999. Written out here
// rather than taken from the C library's shared static buffer.
std::string CalendarTimeText(const std::tm& local);

// The host's current time in that form, converted to local time.
std::string LocalTimeText();

// One poll of a cabinet's live status as typed values: each of the
// seventeen reads' status and the data bytes it left. What the page's reply,
// the history and the alarms make of it comes from here.
struct LivePoll {
  static constexpr size_t kArea = 16;  // the widest poll read's data bytes
  const FamilyMap* family = nullptr;   // null: the unmatched selection
  uint8_t slave = 0;
  // kNothingSent for a read that was never sent (the poll ended before it).
  std::array<ModbusStatus, kPollReads> status{};
  std::array<std::array<uint8_t, kArea>, kPollReads> data{};

  LivePoll() { status.fill(kNothingSent); }
  bool ok(size_t read) const { return status[read] == modbus_status::kOk; }
  // Whether the cabinet answered any read with its values.
  bool answered() const;
  // Its smoke and over-temperature alarms; nullopt when unread.
  std::optional<bool> smoke() const;
  std::optional<bool> hightemp() const;
};

// How a poll runs its reads. Before each read `before` (may be empty) is
// asked whether to go on, and `after` told the read's status once it is
// decided.
struct PollSteps {
  // A read that got no reply at all ends the poll: the others would wait as
  // long, and the cabinet is plainly not there now.
  bool end_at_silence = false;
  std::function<bool()> before;
  std::function<void(ModbusStatus)> after;
};

// Runs the poll's reads on the target in order.
LivePoll PollCabinet(Target& target, const PollSteps& steps = PollSteps());

// One member of the live status reply: its number (a value read, or -1 or 0
// for a failed read), or the text "?" where a measurement failed.
struct LiveMember {
  std::string key;
  std::optional<double> number;  // nullopt: "?"
};

// The members a poll stands for, in the reply's order; a member the Part's
// failure rule leaves out is not there.
std::vector<LiveMember> LiveMembers(const LivePoll& poll);

// The "get_data" reply of a poll: "ret", "time" and its members.
cJSON* LiveStatusReply(const LivePoll& poll, const std::string& time_text);

#endif  // TARNPLC_DEVICE_LIVE_STATUS_H_
