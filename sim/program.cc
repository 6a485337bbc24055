/*
 * Turns the command line into options, cuts the control input into commands for the simulator, and
 * answers Modbus TCP requests by picking the cabinet a unit identifier names. ParseCommandLine
 * gives an exit status when the program should end and nothing when it should go on. ControlLines
 * keeps an unfinished line between calls, while ServeTcpRequest borrows the caller's modbus
 * context for one request. The slave list parser serves both --slaves and --devices.
 */
#include "sim/program.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/ipv4.h"
#include "base/version.h"

namespace {

constexpr size_t kMaxControlLine = 4096;
constexpr int kMaxSlave = Simulator::kMaxSlave;
// Where the unit identifier sits in a Modbus TCP request.
constexpr int kMbapUnit = 6;
// The unit identifier for the server itself rather than a slave behind it,
// besides 0; libmodbus masters send it unless told a slave.
constexpr uint8_t kOwnUnit = MODBUS_TCP_SLAVE;

// One slave address in plain digits.
bool ParseSlave(const std::string& text, long* slave) {
  // strtol would take a sign or leading blanks, as in "+3"; three digits at most also keep the
  // number far from overflow.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *slave = std::strtol(text.c_str(), nullptr, 10);
  return *slave >= 1 && *slave <= kMaxSlave;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: tarnplc-sim --family rk|siemes [--tcp ADDR:PORT] [--rtu DEVICE] [--pty LINK] "
               "[--slaves LIST | --devices N] [--paced] [--control-fifo PATH]\n");
}

// --help: the synopsis, then each option; the manual page is made from it.
void Help(const char* platform_note) {
  Usage(stdout);
  std::printf(
      "A cabinet PLC of the RK or the SIEMES family, a Modbus slave for tests and\n"
      "operator training, version %s.\n"
      "  --family rk|siemes   the address map and command points of one family\n"
      "                       (required)\n"
      "  --tcp ADDR:PORT      Modbus TCP server bound to that IPv4 address only; port 0\n"
      "                       picks a free port\n"
      "  --rtu DEVICE         Modbus RTU on a serial device (9600 baud, 8 data bits,\n"
      "                       even parity, 1 stop bit)\n"
      "  --pty LINK           Modbus RTU on a pseudo-terminal of its own, its slave\n"
      "                       side symlinked at LINK\n"
      "  --slaves LIST        RTU slave addresses, each its own cabinet: numbers and\n"
      "                       ranges, as 1-8 or 1,3,5-8 (default 1); over TCP, as a\n"
      "                       gateway, unit identifier N is cabinet N, 255 the lowest,\n"
      "                       0 the lowest only when there is one cabinet (else the\n"
      "                       broadcast), and other units get no answer\n"
      "  --devices N          the same as --slaves 1-N\n"
      "  --paced              RTU replies take their time at 9600 baud 8E1, 1.146 ms a\n"
      "                       byte, and start 3.5 characters plus 2 ms (about 6 ms)\n"
      "                       after a request's last byte would have crossed the\n"
      "                       wire (its bytes a character apart: 8 ms from the\n"
      "                       first to the last of 8); a request with a gap of\n"
      "                       more than 1.5 characters between its bytes is ignored\n"
      "                       (meant for --pty, where the line itself has no pace)\n"
      "  --control-fifo PATH  read the control commands from a fifo instead of\n"
      "                       standard input\n"
      "  --version            show the version\n"
      "  --help               show this text\n",
      kTarnplcVersion);
  if (platform_note != nullptr) std::printf("%s\n", platform_note);
  std::printf(
      "Each listener, once ready, prints one line: \"ready tcp ADDR:PORT\",\n"
      "\"ready rtu DEVICE\", \"ready pty LINK -> PTY\". Control commands, one a line,\n"
      "each answered \"ok\" or \"error WHY\": smoke on|off [N], hightemp on|off [N],\n"
      "set KEY VALUE [N], set KEY drift [N], silent [N], talk [N], dump [N],\n"
      "drift on|off, silent on|off, delay MS, exception ADDR [CODE], exception off,\n"
      "slave N, quit. N names a cabinet by its slave address; without it the\n"
      "command acts on the one \"slave N\" selected (at first the lowest). The\n"
      "simulator ends on SIGINT, SIGTERM, \"quit\" or the end of its control input.\n");
}

// Walks the arguments in pairs, apart from the flags that take no value. A repeated option
// replaces the earlier value, and false means the reason has been printed.
bool ParseSimOptions(int argc, char** argv, SimOptions* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Ends the parse at once, so --help works without a family or a listener, and what follows it
    // isn't looked at.
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    }
    if (arg == "--version") {
      o->version = true;
      return true;
    }
    if (arg == "--paced") {
      o->paced = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tarnplc-sim: %s needs a value\n", arg.c_str());
      return false;
    }
    std::string value = argv[++i];
    if (arg == "--family") {
      if (Lower(value) == "rk") {
        o->family = &kRkFamily;
      } else if (Lower(value) == "siemes") {
        o->family = &kSiemesFamily;
      } else {
        std::fprintf(stderr, "tarnplc-sim: unknown family %s\n", value.c_str());
        return false;
      }
    } else if (arg == "--tcp") {
      o->tcp = value;
    } else if (arg == "--rtu") {
      o->rtu = value;
    } else if (arg == "--pty") {
      o->pty = value;
    } else if (arg == "--control-fifo") {
      o->control_fifo = value;
    } else if (arg == "--devices") {
      // The digits check is needed because the text is pasted into a range: "5,7" would become
      // "1-5,7" and pass as a list. An empty value becomes "1-", which the list parser refuses.
      if (value.find_first_not_of("0123456789") != std::string::npos || !ParseSlaveList("1-" + value, &o->slaves)) {
        std::fprintf(stderr, "tarnplc-sim: --devices takes 1 to 247\n");
        return false;
      }
    } else if (arg == "--slaves") {
      if (!ParseSlaveList(value, &o->slaves)) {
        std::fprintf(stderr, "tarnplc-sim: --slaves takes addresses 1 to 247 and ranges of them, as 1,3,5-8\n");
        return false;
      }
    } else {
      std::fprintf(stderr, "tarnplc-sim: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  if (o->family == nullptr || (o->tcp.empty() && o->rtu.empty() && o->pty.empty())) {
    std::fprintf(stderr, "tarnplc-sim: --family and at least one of --tcp, --rtu, --pty are needed\n");
    return false;
  }
  return true;
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, const char* platform_note,
                                    SimOptions* options) {
  if (!ParseSimOptions(argc, argv, options)) {
    Usage(stderr);
    return 2;
  }
  if (options->help) {
    Help(platform_note);
    return 0;
  }
  if (options->version) {
    std::printf("tarnplc-sim %s\n", kTarnplcVersion);
    return 0;
  }
  return std::nullopt;
}

// The outputs are filled as parsing goes, so host and address may have changed even when the
// result is false.
bool ParseListenAddress(const std::string& text, std::string* host, uint32_t* address, uint16_t* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *host = text.substr(0, colon);
  std::optional<uint32_t> parsed = ParseIpv4(*host);
  if (!parsed) return false;
  *address = *parsed;
  char* end = nullptr;
  long p = std::strtol(text.c_str() + colon + 1, &end, 10);
  // An empty port needs its own test, since strtol turns it into 0 with end at the terminator,
  // just like a real port 0.
  if (colon + 1 == text.size() || *end != '\0' || p < 0 || p > 65535) return false;
  *port = static_cast<uint16_t>(p);
  return true;
}

void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int MillisecondsToNextSecond() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // At 250 ms past the second this gives 750. On the second itself it gives 1000, not 0, so a
  // caller that sleeps this long doesn't spin.
  return static_cast<int>(1000 - ms % 1000);
}

// Input may come in arbitrary pieces: "smo" and then "ke on" with its newline run as one command.
// The bytes after the last newline stay in pending_ for the next call.
void ControlLines::Take(const char* data, size_t size, Simulator& sim) {
  pending_.append(data, size);
  size_t newline;
  while ((newline = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    // Checked for each line because the line before may have been "quit"; the rest is still taken
    // out of pending_, but without an answer.
    if (sim.quit_requested()) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Say(sim.Execute(line));
  }
  // By now the complete lines are gone, so the limit holds for the unfinished tail alone. It
  // bounds the memory that input without a newline can take.
  if (pending_.size() > kMaxControlLine) {
    pending_.clear();
    Say("error line too long");
  }
}

// Marks each address in a table first and reads the table in order afterwards, which sorts the
// list and drops duplicates: "7,2,2-3" gives 2, 3, 7. *slaves stays untouched until the whole text
// has passed.
bool ParseSlaveList(const std::string& text, std::vector<int>* slaves) {
  std::vector<bool> listed(kMaxSlave + 1, false);
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t dash = item.find('-');
    long first = 0;
    long last = 0;
    // Without a dash both ends come from the whole item, so "5" is the range 5 to 5. Only the
    // first dash splits: "1-2-3" leaves "2-3" as the end, which isn't plain digits.
    if (!ParseSlave(item.substr(0, dash), &first) ||
        !ParseSlave(dash == std::string::npos ? item : item.substr(dash + 1), &last) || last < first) {
      return false;
    }
    for (long slave = first; slave <= last; ++slave) listed[static_cast<size_t>(slave)] = true;
    // Testing for the last item here, after parsing it, means that "1," still yields an empty item
    // and is refused.
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  slaves->clear();
  for (int slave = 1; slave <= kMaxSlave; ++slave) {
    if (listed[static_cast<size_t>(slave)]) slaves->push_back(slave);
  }
  return true;
}

bool ServeTcpRequest(int client, modbus_t* tcp, Simulator& sim) {
  uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
  modbus_set_socket(tcp, client);
  int length = modbus_receive(tcp, request);
  if (length < 0) return false;
  // Too short to hold the unit identifier at index 6, so there is nothing to answer; the
  // connection stays.
  if (length <= kMbapUnit) return true;
  const uint8_t unit = request[kMbapUnit];
  // A PLC on its own answers unit 0; behind a gateway to several, 0 is the
  // broadcast, which no cabinet answers.
  const bool lowest = unit == kOwnUnit || (unit == 0 && sim.cabinet_count() == 1);
  // With cabinets 2, 5 and 6, unit 255 goes to 2, while unit 0 is passed on as slave 0.
  Cabinet* cabinet = sim.Answering(lowest ? sim.first_slave() : unit);
  // Without a cabinet nothing is sent and the connection stays open; the master sees a timeout.
  if (cabinet != nullptr) {
    AnswerRequest(tcp, modbus_get_header_length(tcp), request, length, *cabinet, sim.behaviour());
  }
  return true;
}
