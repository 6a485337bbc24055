// The program's command table. Dispatch compares "cmd" with these names in
// this order; each row hands its module only the part of Services it acts on.
#include "host/commands.h"

#include "beep/beeper.h"
#include "device/handlers.h"
#include "settings/settings.h"

namespace {

// Adapts a module's handler, which takes its own part of the state, to the
// table's signature.
template <auto kHandler, auto kPart>
Reply Through(const cJSON* request, Call& call, Services& services) {
  return kHandler(request, call, services.*kPart);
}

}  // namespace

const Command kCommands[] = {
    {"read_menu", Through<ReadMenu, &Services::workdir>},
    {"write_menu", Through<WriteMenu, &Services::workdir>},
    {"beep", Through<Beep, &Services::beep_flag>},
    {"com_open", Through<OpenSerialPort, &Services::links>},
    {"com_close", Through<CloseSerialPort, &Services::links>},
    {"tcp_connect", Through<ConnectTcp, &Services::links>},
    {"tcp_disconnect", Through<DisconnectTcp, &Services::links>},
    {"get_data", Through<PollLiveStatus, &Services::engines>},
    {"com_find", Through<FindSerialPorts, &Services::links>},
    {"estop", Through<SwitchCommandHandler<kEstop>, &Services::engines>},
    {"autostart", Through<SwitchCommandHandler<kAutostart>, &Services::engines>},
    {"autostop", Through<SwitchCommandHandler<kAutostop>, &Services::engines>},
    {"setmode_auto", Through<SwitchCommandHandler<kSetmodeAuto>, &Services::engines>},
    {"setmode_manual", Through<SwitchCommandHandler<kSetmodeManual>, &Services::engines>},
    {"set_tmren", Through<SwitchCommandHandler<kSetTmrEnable>, &Services::engines>},
    {"set_tmrdis", Through<SwitchCommandHandler<kSetTmrDisable>, &Services::engines>},
    {"tmr_wday_up", Through<StepTimerWeekdayHandler<WeekdayDirection::kUp>, &Services::engines>},
    {"tmr_wday_down",
     Through<StepTimerWeekdayHandler<WeekdayDirection::kDown>, &Services::engines>},
    {"coil_write", Through<RunCoilWrite, &Services::engines>},
    {"rtc_set", Through<SetPlcClock, &Services::engines>},
    {"temp_write", Through<WriteTemperatureSetpoints, &Services::engines>},
    {"temp_read", Through<ReadTemperatureSetpoints, &Services::engines>},
    {"tmr_write", Through<WriteTimerSchedule, &Services::engines>},
    {"tmr_read", Through<ReadTimerSchedule, &Services::engines>},
};

const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

Bridge::Bridge(Services& services) : Bridge(services, kCommands, kCommandCount) {}
