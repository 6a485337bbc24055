#ifndef TARNPLC_SIM_PROGRAM_H_
#define TARNPLC_SIM_PROGRAM_H_

// What the simulator's main loops (main-<platform>.cc) share: the command
// line, the lines it prints, the control channel's lines and the answer to
// one Modbus TCP request.

#include <modbus/modbus.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/address_map.h"
#include "sim/simulator.h"

struct SimOptions {
  const FamilyMap* family = nullptr;
  std::string tcp;
  std::string rtu;
  std::string pty;
  std::string control_fifo;
  std::vector<int> slaves = {1};  // RTU slave addresses, ascending
  bool paced = false;
  bool help = false;
  bool version = false;
};

// A PLC serves a handful of masters, not a flood: connections beyond these
// are closed at once.
constexpr size_t kMaxTcpClients = 16;

// Fills *options from the command line. Gives the exit status when the
// program ends here: after --help or --version, whose text it prints (with
// `platform_note`, when there is one, after the options), or after saying
// on standard error why the command line is not complete and valid.
std::optional<int> ParseCommandLine(int argc, char** argv, const char* platform_note,
                                    SimOptions* options);

// "ADDR:PORT" with a dotted IPv4 address and a port 0 to 65535 (0: a free
// one); the address in host byte order.
bool ParseListenAddress(const std::string& text, std::string* host, uint32_t* address, uint16_t* port);

// Prints one line on standard output and flushes it, for the test or script
// that waits for it.
void Say(const std::string& line);

// The time until the next full second of the wall clock, when the cabinets
// move on.
int MillisecondsToNextSecond();

// The control channel's input, cut into lines: each complete line (a CR
// before its LF dropped, blank lines skipped) runs on the simulator and its
// answer is said. Lines after "quit" are not run.
class ControlLines {
 public:
  void Take(const char* data, size_t size, Simulator& sim);

 private:
  std::string pending_;
};

// "1-8" or "1,3,5-8": slave addresses 1 to 247, ascending, each once.
bool ParseSlaveList(const std::string& text, std::vector<int>* slaves);

// Answers one request that waits on a Modbus TCP connection as a gateway to
// the line: unit identifier N is the cabinet at slave address N, 255 (the
// server itself) the one with the lowest address, and so is 0 when there is
// one cabinet (a PLC on its own; behind a gateway to several, 0 is the
// broadcast); no answer from a cabinet that is not there or is silent. False when the connection is lost
// or a frame broke off, which loses the stream.
bool ServeTcpRequest(int client, modbus_t* tcp, Simulator& sim);

#endif  // TARNPLC_SIM_PROGRAM_H_
