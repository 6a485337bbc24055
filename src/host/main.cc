// tarnplc: the operator program. Builds the process-wide state, starts the
// beeper and hands the commands to a front end.
#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "base/clock.h"
#include "bridge/bridge.h"
#include "host/beeper.h"
#include "host/options.h"
#include "host/speaker.h"
#include "host/stdio_front.h"

namespace {

// Written by "beep", read by the beeper thread; lives as long as the process.
std::atomic<int16_t> beep_flag{0};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::cerr << argv[0] << ": " << error << "\n" << OptionsUsage(argv[0]);
    return 2;
  }
  if (options.help) {
    std::cout << OptionsUsage(argv[0]);
    return 0;
  }

  Clock& clock = SystemClock::Instance();
  Services services;
  services.workdir = options.workdir;
  services.beep_flag = &beep_flag;
  services.clock = &clock;
  Bridge bridge(services);

  // The thread owns the beeper; without a thread the program runs silent.
  BeeperThread::Start(std::make_unique<BeeperThread>(beep_flag, Speaker::Create(clock), clock));

  if (!options.stdio) {
    std::cerr << argv[0] << ": the operator page host is not built yet; "
              << "reading commands on standard input\n";
  }
  RunStdioFront(bridge, std::cin, std::cout, std::cerr);
  return 0;
}
