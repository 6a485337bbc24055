// Polls a PLC the way the operator page does: the seventeen live-status reads
// of the family's map, once a second, for the given number of seconds.
// Usage: sim_poll rk|siemes tcp HOST:PORT | rtu DEVICE  SECONDS

#include <modbus/modbus.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "device/address_map.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sim_poll rk|siemes tcp HOST:PORT|rtu DEVICE SECONDS\n");
    return 2;
  }
  const FamilyMap& family = strcasecmp(argv[1], "rk") == 0 ? kRkFamily : kSiemesFamily;
  std::string where = argv[3];
  modbus_t* ctx;
  if (std::string(argv[2]) == "tcp") {
    size_t colon = where.rfind(':');
    ctx = modbus_new_tcp(where.substr(0, colon).c_str(), std::atoi(where.c_str() + colon + 1));
  } else {
    ctx = modbus_new_rtu(where.c_str(), 9600, 'E', 8, 1);
    modbus_set_slave(ctx, 1);
  }
  if (ctx == nullptr || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "sim_poll: cannot connect to %s\n", where.c_str());
    return 1;
  }
  int failures = 0;
  for (int second = std::atoi(argv[4]); second > 0; --second) {
    failures += LibmodbusPoll(ctx, family);
    sleep(1);
  }
  modbus_close(ctx);
  modbus_free(ctx);
  if (failures > 0) std::fprintf(stderr, "sim_poll: %d reads failed\n", failures);
  return failures > 0 ? 1 : 0;
}
