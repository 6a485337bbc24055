#include "sim/program.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/ipv4.h"

namespace {

constexpr size_t kMaxControlLine = 4096;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void PrintUsage() {
  std::fprintf(stderr,
               "usage: tarnplc-sim --family rk|siemes [--tcp ADDR:PORT] [--rtu DEVICE] [--pty LINK]\n"
               "                   [--devices N] [--control-fifo PATH]\n");
}

bool ParseSimOptions(int argc, char** argv, SimOptions* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return false;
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
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || n < 1 || n > 247) {
        std::fprintf(stderr, "tarnplc-sim: --devices takes 1 to 247\n");
        return false;
      }
      o->devices = static_cast<int>(n);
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

bool ParseListenAddress(const std::string& text, std::string* host, uint32_t* address, uint16_t* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *host = text.substr(0, colon);
  std::optional<uint32_t> parsed = ParseIpv4(*host);
  if (!parsed) return false;
  *address = *parsed;
  char* end = nullptr;
  long p = std::strtol(text.c_str() + colon + 1, &end, 10);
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
  return static_cast<int>(1000 - ms % 1000);
}

void ControlLines::Take(const char* data, size_t size, Simulator& sim) {
  pending_.append(data, size);
  size_t newline;
  while ((newline = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    if (sim.quit_requested()) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Say(sim.Execute(line));
  }
  if (pending_.size() > kMaxControlLine) {
    pending_.clear();
    Say("error line too long");
  }
}

bool ServeTcpRequest(int client, modbus_t* tcp, Simulator& sim) {
  uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
  modbus_set_socket(tcp, client);
  int length = modbus_receive(tcp, request);
  if (length < 0) return false;
  if (length > 0) {
    AnswerRequest(tcp, modbus_get_header_length(tcp), request, length, sim.cabinet(1), sim.behaviour());
  }
  return true;
}
