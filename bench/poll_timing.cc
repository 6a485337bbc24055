// Times the live status poll (the seventeen reads of the RK family) against a
// Modbus slave, and prints the median time per poll.
//
//   poll_timing tcp OUR_PORT THEIR_PORT ROUNDS
//       our master on 127.0.0.1:OUR_PORT, libmodbus's master on THEIR_PORT
//       (one slave each: a slave serves one connection at a time), polls
//       interleaved; prints both medians and the ratio ours/libmodbus.
//   poll_timing rtu DEVICE SLAVE ROUNDS
//       our master on a serial device; prints the median and its ratio to the
//       floor of 17 x 25 ms (a 5 ms pause before the reply is seen, four empty
//       5 ms polls after it).
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "bench_util.h"
#include "base/clock.h"
#include "device/address_map.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "modbus/master.h"

namespace {

using Poll = std::function<int()>;  // gives the number of failed reads

double TimeMs(const Poll& poll, int* failures) {
  auto start = std::chrono::steady_clock::now();
  *failures += poll();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int OurPoll(ModbusMaster& master, uint8_t slave) {
  int failed = 0;
  uint8_t dest[16];
  for (const PollRead& read : kRkFamily.poll) {
    if (master.Read(slave, read.function, read.start, read.count, dest, read.capacity) != 0) {
      ++failed;
    }
  }
  return failed;
}

int Tcp(int our_port, int their_port, int rounds) {
  TcpLinkOptions options;
  options.port = static_cast<uint16_t>(our_port);
  options.loopback_only = true;
  TcpLink link(SystemClock::Instance(), options);
  TcpMaster ours(link);
  modbus_t* theirs = modbus_new_tcp("127.0.0.1", their_port);
  if (!link.Connect("127.0.0.1") || !theirs || modbus_connect(theirs) != 0) {
    fprintf(stderr, "poll_timing: cannot connect\n");
    return 1;
  }
  std::vector<double> our_ms, their_ms;
  int our_failures = 0, their_failures = 0;
  for (int i = 0; i < rounds; ++i) {
    // Interleaved, so that the machine's load falls on both alike.
    our_ms.push_back(TimeMs([&] { return OurPoll(ours, 1); }, &our_failures));
    their_ms.push_back(TimeMs([&] { return LibmodbusPoll(theirs, kRkFamily); }, &their_failures));
  }
  modbus_close(theirs);
  modbus_free(theirs);
  double a = Median(our_ms), b = Median(their_ms);
  printf("tcp loopback, %d polls of 17 reads each\n", rounds);
  printf("  ours       median %.3f ms per poll (%d failed reads)\n", a, our_failures);
  printf("  libmodbus  median %.3f ms per poll (%d failed reads)\n", b, their_failures);
  printf("  ratio ours/libmodbus %.2f (target <= 1.2)\n", a / b);
  return our_failures + their_failures == 0 ? 0 : 1;
}

int Rtu(const char* device, int slave, int rounds) {
  SerialLink link(SystemClock::Instance());
  RtuMaster ours(link);
  if (!link.Open(device)) {
    fprintf(stderr, "poll_timing: cannot open %s\n", device);
    return 1;
  }
  std::vector<double> ms;
  int failures = 0;
  for (int i = 0; i < rounds; ++i) {
    ms.push_back(TimeMs([&] { return OurPoll(ours, static_cast<uint8_t>(slave)); }, &failures));
  }
  double a = Median(ms);
  printf("rtu over a pseudo-terminal pair, %d polls of 17 reads each\n", rounds);
  printf("  ours       median %.3f ms per poll (%d failed reads)\n", a, failures);
  printf("  ratio to the floor of 425 ms %.3f (target <= 1.05)\n", a / 425.0);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "tcp") == 0) {
    return Tcp(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  }
  if (argc == 5 && strcmp(argv[1], "rtu") == 0) {
    return Rtu(argv[2], atoi(argv[3]), atoi(argv[4]));
  }
  fprintf(stderr, "usage: %s tcp OUR_PORT THEIR_PORT ROUNDS | rtu DEVICE SLAVE ROUNDS\n", argv[0]);
  return 2;
}
