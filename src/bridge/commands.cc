// The program's command table. Dispatch compares "cmd" with these names in
// this order; each module adds its rows here and links its library into
// tarnplc_commands.
#include "bridge/bridge.h"
#include "device/handlers.h"
#include "host/beeper.h"
#include "link/link_commands.h"
#include "settings/settings.h"

// Bridge::Run takes the first row whose name equals "cmd", so a second row with the same name
// would never run. The SwitchCommandHandler and StepTimerWeekdayHandler rows fix their variant as
// a template argument, because a Handler is a plain function pointer and can carry no data of its
// own.
const Command kCommands[] = {
    {"read_menu", ReadMenu},
    {"write_menu", WriteMenu},
    {"beep", Beep},
    {"com_open", OpenSerialPort},
    {"com_close", CloseSerialPort},
    {"tcp_connect", ConnectTcp},
    {"tcp_disconnect", DisconnectTcp},
    {"get_data", PollLiveStatus},
    {"com_find", FindSerialPorts},
    {"estop", SwitchCommandHandler<kEstop>},
    {"autostart", SwitchCommandHandler<kAutostart>},
    {"autostop", SwitchCommandHandler<kAutostop>},
    {"setmode_auto", SwitchCommandHandler<kSetmodeAuto>},
    {"setmode_manual", SwitchCommandHandler<kSetmodeManual>},
    {"set_tmren", SwitchCommandHandler<kSetTmrEnable>},
    {"set_tmrdis", SwitchCommandHandler<kSetTmrDisable>},
    {"tmr_wday_up", StepTimerWeekdayHandler<WeekdayDirection::kUp>},
    {"tmr_wday_down", StepTimerWeekdayHandler<WeekdayDirection::kDown>},
    {"coil_write", RunCoilWrite},
    {"rtc_set", SetPlcClock},
    {"temp_write", WriteTemperatureSetpoints},
    {"temp_read", ReadTemperatureSetpoints},
    {"tmr_write", WriteTimerSchedule},
    {"tmr_read", ReadTimerSchedule},
};

// Must stand where the whole array is visible, since the header declares kCommands without a size.
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// The bridge keeps only the table's address, which stays good because kCommands lasts as long as
// the program.
Bridge::Bridge(Services& services) : Bridge(services, kCommands, kCommandCount) {}
