#ifndef TARNPLC_HISTORY_POLL_H_
#define TARNPLC_HISTORY_POLL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// One poll of a cabinet's live status as the history keeps it: every value
// under the name the page knows it by (the "get_data" reply's member),
// nullopt where it could not be read (a failed measurement, which the reply
// shows as "?"; the clock after a failed read, which the reply leaves out).
// Failed outputs and flags keep the failure value the reply carries (-1 or 0).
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
  int64_t t_ms = 0;  // the host's time of the poll, ms since 1970 UTC
  int protocol = 0;  // 1 to 4, the page's protocol values
  int slave = 0;     // "slave_id" cut to 16 bits
  std::array<std::optional<int64_t>, kFieldCount> values;
};

// The page's protocol value (1 "RK-PLC-485" to 4 "SIEMES-PLC-网口") of a
// "protocol" text in GBK, 0 for the unmatched selection.
int ProtocolValue(std::string_view gbk);
// The text of a protocol value, UTF-8; "" for 0.
const char* ProtocolName(int value);

#endif  // TARNPLC_HISTORY_POLL_H_
