/*
 * Reads the host name into a zeroed buffer whose last byte stays a terminator.
 */
#include "base/host_name.h"

#include <unistd.h>

std::string MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}
