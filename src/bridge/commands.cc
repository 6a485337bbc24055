// The program's command table. Dispatch compares "cmd" with these names in
// this order; each module adds its rows here and links its library into
// tarnplc_commands.
#include "bridge/bridge.h"
#include "host/beeper.h"
#include "link/link_commands.h"
#include "settings/settings.h"

const Command kCommands[] = {
    {"read_menu", ReadMenu},
    {"write_menu", WriteMenu},
    {"beep", Beep},
    {"com_open", OpenSerialPort},
    {"com_close", CloseSerialPort},
    {"tcp_connect", ConnectTcp},
    {"tcp_disconnect", DisconnectTcp},
    {"com_find", FindSerialPorts},
};

const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

Bridge::Bridge(Services& services) : Bridge(services, kCommands, kCommandCount) {}
