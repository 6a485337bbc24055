// The program's command table. Dispatch compares "cmd" with these names in
// this order; each row hands its module only the part of Services it acts on
// and names the least role that may run it: a viewer watches (the live
// status, the reads), an operator commands the cabinet (outputs, modes,
// emergency stop, set-points, clock, schedule, the station's beeper), an
// admin changes the links and the stored settings. The reads a viewer may
// ask of a cabinet are marked, so that the page host can hold back those of
// a cabinet outside the declared count (declared_cabinets.h).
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

// "get_data": from the scan where the program scans its lines.
Reply LiveStatus(const cJSON* request, Call& call, Services& services) {
  if (services.polls) return services.polls->Answer(request);
  return PollLiveStatus(request, call, services.engines);
}

}  // namespace

const Command kCommands[] = {
    {"read_menu", Through<ReadMenu, &Services::workdir>, Role::kViewer},
    {"write_menu", Through<WriteMenu, &Services::workdir>, Role::kAdmin},
    {"beep", Through<Beep, &Services::beep_flag>, Role::kOperator},
    {"com_open", Through<OpenSerialPort, &Services::links>, Role::kAdmin},
    {"com_close", Through<CloseSerialPort, &Services::links>, Role::kAdmin},
    {"tcp_connect", Through<ConnectTcp, &Services::links>, Role::kAdmin},
    {"tcp_disconnect", Through<DisconnectTcp, &Services::links>, Role::kAdmin},
    {"get_data", LiveStatus, Role::kViewer, true, true},
    {"com_find", Through<FindSerialPorts, &Services::links>, Role::kAdmin},
    {"estop", Through<SwitchCommandHandler<kEstop>, &Services::engines>, Role::kOperator},
    {"autostart", Through<SwitchCommandHandler<kAutostart>, &Services::engines>, Role::kOperator},
    {"autostop", Through<SwitchCommandHandler<kAutostop>, &Services::engines>, Role::kOperator},
    {"setmode_auto", Through<SwitchCommandHandler<kSetmodeAuto>, &Services::engines>, Role::kOperator},
    {"setmode_manual", Through<SwitchCommandHandler<kSetmodeManual>, &Services::engines>, Role::kOperator},
    {"set_tmren", Through<SwitchCommandHandler<kSetTmrEnable>, &Services::engines>, Role::kOperator},
    {"set_tmrdis", Through<SwitchCommandHandler<kSetTmrDisable>, &Services::engines>, Role::kOperator},
    {"tmr_wday_up", Through<StepTimerWeekdayHandler<WeekdayDirection::kUp>, &Services::engines>, Role::kOperator},
    {"tmr_wday_down", Through<StepTimerWeekdayHandler<WeekdayDirection::kDown>, &Services::engines>, Role::kOperator},
    {"coil_write", Through<RunCoilWrite, &Services::engines>, Role::kOperator},
    {"rtc_set", Through<SetPlcClock, &Services::engines>, Role::kOperator},
    {"temp_write", Through<WriteTemperatureSetpoints, &Services::engines>, Role::kOperator},
    {"temp_read", Through<ReadTemperatureSetpoints, &Services::engines>, Role::kViewer, true},
    {"tmr_write", Through<WriteTimerSchedule, &Services::engines>, Role::kOperator},
    {"tmr_read", Through<ReadTimerSchedule, &Services::engines>, Role::kViewer, true},
};

const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

Bridge::Bridge(Services& services) : Bridge(services, kCommands, kCommandCount) {}
