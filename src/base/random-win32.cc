#include "base/random.h"

#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>

bool SecureRandomBytes(uint8_t* bytes, size_t size, std::string* error) {
  // The system's preferred generator; one call takes at most a ULONG's worth.
  while (size > 0) {
    ULONG part = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
    NTSTATUS status = BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char why[64];
      std::snprintf(why, sizeof why, "BCryptGenRandom failed (status 0x%08lX)",
                    static_cast<unsigned long>(status));
      *error = why;
      return false;
    }
    bytes += part;
    size -= part;
  }
  return true;
}
