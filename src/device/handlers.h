#ifndef TARNPLC_DEVICE_HANDLERS_H_
#define TARNPLC_DEVICE_HANDLERS_H_

#include <cjson/cJSON.h>

#include "command/call.h"
#include "device/address_map.h"
#include "device/target.h"

// The device commands of the bridge's table. Each reads "protocol" (link and
// family) and "slave_id" from the request, runs its Modbus transactions over
// the selected engine and answers a reply object; none keeps anything
// between calls.

// The signature every device command has.
using DeviceHandler = Reply (*)(const cJSON* request, Call& call, Engines& engines);

// "get_data": the seventeen reads of the live status.
Reply PollLiveStatus(const cJSON* request, Call& call, Engines& engines);

// "estop", "autostart", "autostop", "setmode_auto", "setmode_manual",
// "set_tmren", "set_tmrdis": one write each.
Reply RunSwitchCommand(const cJSON* request, Call& call, Engines& engines, SwitchCommand command);
template <SwitchCommand kCommand>
Reply SwitchCommandHandler(const cJSON* request, Call& call, Engines& engines) {
  return RunSwitchCommand(request, call, engines, kCommand);
}

// "tmr_wday_up", "tmr_wday_down": pulse, 100 ms, release, read back.
enum class WeekdayDirection : uint8_t { kUp, kDown };
Reply StepTimerWeekday(const cJSON* request, Call& call, Engines& engines, WeekdayDirection direction);
template <WeekdayDirection kDirection>
Reply StepTimerWeekdayHandler(const cJSON* request, Call& call, Engines& engines) {
  return StepTimerWeekday(request, call, engines, kDirection);
}

// "coil_write": switch one output.
Reply RunCoilWrite(const cJSON* request, Call& call, Engines& engines);

// "rtc_set".
Reply SetPlcClock(const cJSON* request, Call& call, Engines& engines);

// "temp_write", "temp_read".
Reply WriteTemperatureSetpoints(const cJSON* request, Call& call, Engines& engines);
Reply ReadTemperatureSetpoints(const cJSON* request, Call& call, Engines& engines);

// "tmr_write", "tmr_read".
Reply WriteTimerSchedule(const cJSON* request, Call& call, Engines& engines);
Reply ReadTimerSchedule(const cJSON* request, Call& call, Engines& engines);

#endif  // TARNPLC_DEVICE_HANDLERS_H_
