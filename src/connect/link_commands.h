#ifndef TARNPLC_CONNECT_LINK_COMMANDS_H_
#define TARNPLC_CONNECT_LINK_COMMANDS_H_

#include <cjson/cJSON.h>

#include "command/call.h"

class SerialLink;
class TcpLink;

// The link commands: they open and close the process's two links, which
// wait for the transaction on the line (the program's scan runs beside the
// commands).

// The links the commands act on; a link left null acts as a closed one.
struct Links {
  SerialLink* serial = nullptr;
  TcpLink* tcp = nullptr;
};

// "com_find": the serial ports that can be opened now.
Reply FindSerialPorts(const cJSON* request, Call& call, Links& links);
// "com_open": "protocol" must be "RK-PLC-485"; opens "com_port".
Reply OpenSerialPort(const cJSON* request, Call& call, Links& links);
// "com_close".
Reply CloseSerialPort(const cJSON* request, Call& call, Links& links);
// "tcp_connect": connects to "ip" (any "protocol" text).
Reply ConnectTcp(const cJSON* request, Call& call, Links& links);
// "tcp_disconnect".
Reply DisconnectTcp(const cJSON* request, Call& call, Links& links);

#endif  // TARNPLC_CONNECT_LINK_COMMANDS_H_
