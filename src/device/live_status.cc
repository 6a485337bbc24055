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

void AddFallback(cJSON* reply, const PollRead& read, Missing missing) {
  for (const std::string& key : KeysOf(read)) {
    switch (missing) {
      case Missing::kMinusOne:
        cJSON_AddNumberToObject(reply, key.c_str(), -1);
        break;
      case Missing::kZero:
        cJSON_AddNumberToObject(reply, key.c_str(), 0);
        break;
      case Missing::kQuestion:
        cJSON_AddStringToObject(reply, key.c_str(), "?");
        break;
      case Missing::kAbsent:
        break;
    }
  }
}

void AddDecoded(cJSON* reply, const PollRead& read, const uint8_t* d) {
  std::vector<std::string> keys = KeysOf(read);
  for (size_t k = 0; k < keys.size(); ++k) {
    double value = 0;
    switch (read.decoding) {
      case Decoding::kBits8:
        value = (d[0] >> k) & 1;
        break;
      case Decoding::kClock:
        value = RegisterAt(d + 2 * k);
        break;
      case Decoding::kByte:
        value = d[0];
        break;
      case Decoding::kRegister:
        value = RegisterAt(d);
        break;
      case Decoding::kRegisterPair:
        value = RegisterAt(d) * 65536.0 + RegisterAt(d + 2);
        break;
    }
    cJSON_AddNumberToObject(reply, keys[k].c_str(), value);
  }
}

}  // namespace

std::string CalendarTimeText(const std::tm& local) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                kWeekdays[(local.tm_wday % 7 + 7) % 7], kMonths[(local.tm_mon % 12 + 12) % 12],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
  return text;
}

std::string LocalTimeText() {
  return CalendarTimeText(LocalTime(std::time(nullptr)));
}

Reply PollLiveStatus(const cJSON* request, Call&, Engines& engines) {
  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();
  cJSON_AddStringToObject(reply, "ret", "data");
  cJSON_AddStringToObject(reply, "time", LocalTimeText().c_str());

  // Slave 0 would be the broadcast address, which never answers a read.
  if (SlaveId(request) == 0 || !FindMember(request, "protocol")) return Reply::Object(reply);

  Selected selected = SelectTarget(request, engines);
  for (size_t i = 0; i < kPollReads; ++i) {
    if (!selected.target) {
      // The reply keys are the same in every family.
      AddFallback(reply, kRkFamily.poll[i], kPollFallbacks[i].on_unmatched);
      continue;
    }
    Target& t = *selected.target;
    const PollRead& read = t.family.poll[i];
    uint8_t area[kPollArea] = {};
    uint16_t capacity = std::min<uint16_t>(read.capacity, kPollArea);
    ModbusStatus status =
        t.master.Read(t.slave, read.function, read.start, read.count, area, capacity);
    if (status == modbus_status::kOk) {
      AddDecoded(reply, read, area);
    } else {
      AddFallback(reply, read, kPollFallbacks[i].on_failure);
    }
  }
  return Reply::Object(reply);
}
