/*
 * Fixed tables and two lookups that tie the page's reply names and GBK protocol texts to the
 * numbers the history keeps.
 */
#include "history/poll.h"

// Indexed by Field, so the order must stay that of the enum.
const char* const kFieldKeys[kFieldCount] = {
    "Y1", "Y2", "Y3", "Y4", "Y5", "Y6", "Y7", "Y8",
    "comm", "mode", "tmr_en", "smoke", "hightemp_alarm", "automanual",
    "temp", "humi", "volt_u", "volt_v", "volt_w", "curr_u", "curr_v", "curr_w", "power",
    "year", "month", "mday", "hour", "min", "sec", "wday",
};

namespace {

// GBK bytes as the page sends them; "网口" is CD F8 BF DA.
const char* const kProtocolsGbk[] = {"RK-PLC-485", "RK-PLC-\xCD\xF8\xBF\xDA", "SIEMES-PLC-485",
                                     "SIEMES-PLC-\xCD\xF8\xBF\xDA"};
const char* const kProtocolsUtf8[] = {"RK-PLC-485", "RK-PLC-网口", "SIEMES-PLC-485", "SIEMES-PLC-网口"};

}  // namespace

int ProtocolValue(std::string_view gbk) {
  for (int i = 0; i < 4; ++i) {
    // The value is the index plus one, which leaves 0 for no match: "SIEMES-PLC-485" at index 2
    // gives 3.
    if (gbk == kProtocolsGbk[i]) return i + 1;
  }
  return 0;
}

const char* ProtocolName(int value) {
  return value >= 1 && value <= 4 ? kProtocolsUtf8[value - 1] : "";
}
