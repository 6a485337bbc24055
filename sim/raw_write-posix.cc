#include "sim/raw_write.h"

#include <unistd.h>

// A TCP connection, a serial device or a pseudo-terminal alike.
bool WriteRaw(int socket, const uint8_t* data, int length) {
  return length >= 0 && write(socket, data, static_cast<size_t>(length)) == length;
}
