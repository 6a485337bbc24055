#include "sim/raw_write.h"

#include <winsock2.h>

// On Windows the simulator serves Modbus TCP only: the context's socket is a
// Winsock socket, which libmodbus keeps as an int.
bool WriteRaw(int socket, const uint8_t* data, int length) {
  return send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(data), length, 0) == length;
}
