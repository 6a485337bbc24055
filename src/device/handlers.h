#ifndef TARNPLC_DEVICE_HANDLERS_H_
#define TARNPLC_DEVICE_HANDLERS_H_

#include <cjson/cJSON.h>

#include "bridge/bridge.h"
#include "device/address_map.h"

// The device commands of the bridge's table. Each reads "protocol" (link and
// family) and "slave_id" from the request, runs its Modbus transactions over
// the selected engine in Services and answers a reply object; none keeps
// anything between calls.

// "get_data": the seventeen reads of the live status.
Reply PollLiveStatus(const cJSON* request, Call& call);

// "estop", "autostart", "autostop", "setmode_auto", "setmode_manual",
// "set_tmren", "set_tmrdis": one write each.
Reply RunSwitchCommand(const cJSON* request, Call& call, SwitchCommand command);
template <SwitchCommand kCommand>
Reply SwitchCommandHandler(const cJSON* request, Call& call) {
  return RunSwitchCommand(request, call, kCommand);
}

// "tmr_wday_up", "tmr_wday_down": pulse, 100 ms, release, read back.
enum class WeekdayDirection : uint8_t { kUp, kDown };
Reply StepTimerWeekday(const cJSON* request, Call& call, WeekdayDirection direction);
template <WeekdayDirection kDirection>
Reply StepTimerWeekdayHandler(const cJSON* request, Call& call) {
  return StepTimerWeekday(request, call, kDirection);
}

// "coil_write": switch one output.
Reply RunCoilWrite(const cJSON* request, Call& call);

// "rtc_set".
Reply SetPlcClock(const cJSON* request, Call& call);

// "temp_write", "temp_read".
Reply WriteTemperatureSetpoints(const cJSON* request, Call& call);
Reply ReadTemperatureSetpoints(const cJSON* request, Call& call);

// "tmr_write", "tmr_read".
Reply WriteTimerSchedule(const cJSON* request, Call& call);
Reply ReadTimerSchedule(const cJSON* request, Call& call);

#endif  // TARNPLC_DEVICE_HANDLERS_H_
