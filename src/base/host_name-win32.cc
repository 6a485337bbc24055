/*
 * Reads the DNS host name; on success `size` leaves out the terminating null.
 */
#include "base/host_name.h"

#include <windows.h>

std::string MachineName() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return "";
  return std::string(name, size);
}
