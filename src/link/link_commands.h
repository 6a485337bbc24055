#ifndef TARNPLC_LINK_LINK_COMMANDS_H_
#define TARNPLC_LINK_LINK_COMMANDS_H_

#include <cjson/cJSON.h>

#include "bridge/bridge.h"

// The link commands of the bridge's table. They open and close the links in
// Services (serial, tcp) and never take the links' transaction locks.

// "com_find": the serial ports that can be opened now.
Reply FindSerialPorts(const cJSON* request, Call& call);
// "com_open": "protocol" must be "RK-PLC-485"; opens "com_port".
Reply OpenSerialPort(const cJSON* request, Call& call);
// "com_close".
Reply CloseSerialPort(const cJSON* request, Call& call);
// "tcp_connect": connects to "ip" (any "protocol" text).
Reply ConnectTcp(const cJSON* request, Call& call);
// "tcp_disconnect".
Reply DisconnectTcp(const cJSON* request, Call& call);

#endif  // TARNPLC_LINK_LINK_COMMANDS_H_
