/*
 * Fills the buffer by repeated getentropy calls, giving up at the first that fails.
 */
#include "base/random.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool SecureRandomBytes(uint8_t* bytes, size_t size, std::string* error) {
  // getentropy hands out at most 256 bytes a call.
  constexpr size_t kMostPerCall = 256;
  while (size > 0) {
    // A size of 1000 goes as 256, 256, 256 and 232.
    size_t part = std::min(size, kMostPerCall);
    if (getentropy(bytes, part) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    bytes += part;
    size -= part;
  }
  return true;
}
