// Times "get_data" end to end through the bridge (parse, seventeen reads,
// reply built and printed) against tarnplc-sim, and prints:
//   - over TCP loopback, the median poll and its ratio to libmodbus's master
//     doing the same seventeen reads against the same simulator;
//   - over a pseudo-terminal, the median poll and its ratio to the floor of
//     17 x 25 ms that the RTU polling sets;
//   - with the simulator silent, one poll over each link, beside the worst
//     case the polling implies (RTU 17 x 50 polls of 5 ms, TCP 17 x 1500 ms).
//
//   get_data_timing SIM_PROGRAM [rk|siemes] [TCP_ROUNDS] [PTY_ROUNDS]
#include <modbus/modbus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "base/clock.h"
#include "host/commands.h"
#include "device/address_map.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "modbus/master.h"
#include "sim/sim_process.h"

namespace {

double TimeMs(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string Request(bool rk, bool tcp) {
  std::string protocol = std::string(rk ? "RK" : "SIEMES") +
                         (tcp ? "-PLC-\xCD\xF8\xBF\xDA" : "-PLC-485");  // 网口 in GBK
  return "{\"cmd\":\"get_data\",\"protocol\":\"" + protocol + "\",\"slave_id\":1}";
}

// A poll answered in full carries every clock key and no "?".
bool Complete(const CallResult& result) {
  return result.reply && result.reply->find("\"wday\"") != std::string::npos &&
         result.reply->find("\"?\"") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SIM_PROGRAM [rk|siemes] [TCP_ROUNDS] [PTY_ROUNDS]\n", argv[0]);
    return 2;
  }
  bool rk = argc < 3 || std::string(argv[2]) != "siemes";
  int tcp_rounds = argc > 3 ? std::atoi(argv[3]) : 300;
  int pty_rounds = argc > 4 ? std::atoi(argv[4]) : 25;
  const FamilyMap& family = rk ? kRkFamily : kSiemesFamily;

  char dir_template[] = "/tmp/get_data_timingXXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  std::string pty = std::string(dir_template) + "/plc";
  int status = 0;
  {
    SimProcess sim(argv[1], {"--family", rk ? "rk" : "siemes", "--tcp", "127.0.0.1:0", "--pty", pty});
    std::string tcp_line = sim.WaitLine("ready tcp ");
    if (tcp_line.empty() || sim.WaitLine("ready pty ").empty()) {
      std::fprintf(stderr, "get_data_timing: the simulator did not start\n");
      return 1;
    }
    int port = std::atoi(tcp_line.substr(tcp_line.rfind(':') + 1).c_str());

    SystemClock& clock = SystemClock::Instance();
    SerialLink serial(clock);
    TcpLinkOptions options;
    options.port = static_cast<uint16_t>(port);
    options.loopback_only = true;
    TcpLink tcp(clock, options);
    RtuMaster rtu_master(serial);
    TcpMaster tcp_master(tcp);
    Services services;
    services.links = {&serial, &tcp};
    services.engines.rtu = &rtu_master;
    services.engines.tcp = &tcp_master;
    services.engines.clock = &clock;
    Bridge bridge(services);

    modbus_t* theirs = modbus_new_tcp("127.0.0.1", port);
    if (!tcp.Connect("127.0.0.1") || !serial.Open(pty) || !theirs || modbus_connect(theirs) != 0) {
      std::fprintf(stderr, "get_data_timing: cannot reach the simulator\n");
      if (theirs) modbus_free(theirs);
      return 1;
    }
    std::printf("get_data through the bridge against tarnplc-sim, %s family\n", family.name);

    const std::string tcp_request = Request(rk, true);
    std::vector<double> ours, libmodbus;
    int incomplete = 0, their_failures = 0;
    for (int i = 0; i < tcp_rounds; ++i) {
      // Interleaved, so that the machine's load falls on both alike.
      ours.push_back(TimeMs([&] { incomplete += !Complete(bridge.Run(tcp_request)); }));
      libmodbus.push_back(TimeMs([&] { their_failures += LibmodbusPoll(theirs, family); }));
    }
    double a = Median(ours), b = Median(libmodbus);
    std::printf("tcp loopback, %d polls\n", tcp_rounds);
    std::printf("  get_data   median %.3f ms (%d incomplete)\n", a, incomplete);
    std::printf("  libmodbus  median %.3f ms for the same 17 reads (%d failed reads)\n", b,
                their_failures);
    std::printf("  ratio %.2f (target <= 1.3)\n", a / b);
    status |= incomplete + their_failures;

    const std::string pty_request = Request(rk, false);
    std::vector<double> rtu;
    incomplete = 0;
    for (int i = 0; i < pty_rounds; ++i) {
      rtu.push_back(TimeMs([&] { incomplete += !Complete(bridge.Run(pty_request)); }));
    }
    double r = Median(rtu);
    std::printf("pseudo-terminal, %d polls\n", pty_rounds);
    std::printf("  get_data   median %.1f ms (%d incomplete)\n", r, incomplete);
    std::printf("  ratio to the floor of 425 ms %.3f (target <= 1.05)\n", r / 425.0);
    status |= incomplete;

    sim.Command("silent on");
    double silent_rtu = TimeMs([&] { bridge.Run(pty_request); });
    double silent_tcp = TimeMs([&] { bridge.Run(tcp_request); });
    std::printf("silent slave, one poll each\n");
    std::printf("  pseudo-terminal %.0f ms (17 x 50 polls of at least 5 ms: >= 4250 ms)\n",
                silent_rtu);
    std::printf("  tcp loopback    %.0f ms (17 x 1500 ms: 25500 ms)\n", silent_tcp);

    modbus_close(theirs);
    modbus_free(theirs);
    serial.Close();
    tcp.Disconnect();
    sim.CloseInput();
  }
  rmdir(dir_template);
  return status == 0 ? 0 : 1;
}
