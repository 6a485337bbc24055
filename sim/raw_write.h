#ifndef TARNPLC_SIM_RAW_WRITE_H_
#define TARNPLC_SIM_RAW_WRITE_H_

#include <cstdint>

// Writes bytes as they are on the connection or line that a libmodbus context
// answers on (its socket), for the answers libmodbus will not build. True
// when all went out. One file per platform (raw_write-<platform>.cc).
bool WriteRaw(int socket, const uint8_t* data, int length);

#endif  // TARNPLC_SIM_RAW_WRITE_H_
