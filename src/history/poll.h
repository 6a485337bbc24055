#ifndef TARNPLC_HISTORY_POLL_H_
#define TARNPLC_HISTORY_POLL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One answered "get_data" as the history keeps it: every member of the live
// status reply under the name the page knows it by, nullopt where the reply
// had no number ("?" for a failed measurement, the clock after a failed read).
// Failed outputs and flags keep the failure value the reply carried (-1 or 0).
enum Field : int {
  kY1, kY2, kY3, kY4, kY5, kY6, kY7, kY8,
  kComm, kMode, kTmrEn, kSmoke, kHightemp, kAutomanual,
  kTemp, kHumi, kVoltU, kVoltV, kVoltW, kCurrU, kCurrV, kCurrW, kPower,
  kYear, kMonth, kMday, kHour, kMin, kSec, kWday,
  kFieldCount
};

// The reply member of each field ("Y1", "temp", ...).
extern const char* const kFieldKeys[kFieldCount];

// The measurements that the trends draw, first to last.
constexpr Field kMeasurements[] = {kTemp, kHumi, kVoltU, kVoltV, kVoltW,
                                   kCurrU, kCurrV, kCurrW, kPower};
constexpr int kMeasurementCount = sizeof kMeasurements / sizeof kMeasurements[0];

struct Poll {
  int64_t t_ms = 0;  // the host's time of the call, ms since 1970 UTC
  int protocol = 0;  // 1 to 4, the page's protocol values
  int slave = 0;     // "slave_id" cut to 16 bits
  std::array<std::optional<int64_t>, kFieldCount> values;
};

// The page's protocol value (1 "RK-PLC-485" to 4 "SIEMES-PLC-网口") of a
// "protocol" text in GBK, 0 for the unmatched selection.
int ProtocolValue(std::string_view gbk);
// The text of a protocol value, UTF-8; "" for 0.
const char* ProtocolName(int value);

// The poll a "get_data" reply (GBK JSON text) stands for; nullopt for the
// short reply (no live status in it) and for text that is not a reply.
std::optional<Poll> ParsePoll(int64_t t_ms, int protocol, int slave, const std::string& reply);

#endif  // TARNPLC_HISTORY_POLL_H_
