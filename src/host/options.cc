#include "host/options.h"

#include <cstdlib>

namespace {

// A whole decimal number in [low, high], nothing else.
bool ParseNumber(const std::string& text, long low, long high, int* value) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  long n = std::strtol(text.c_str(), nullptr, 10);
  if (n < low || n > high) return false;
  *value = static_cast<int>(n);
  return true;
}

bool ParseListen(const std::string& text, Options* options) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  int port;
  if (!ParseNumber(text.substr(colon + 1), 0, 65535, &port)) return false;
  options->listen_address = text.substr(0, colon);
  options->listen_port = port;
  return true;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    std::string name = word;
    std::string value;
    bool has_value = false;
    size_t equals = word.find('=');
    if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
      has_value = true;
    }
    auto take_value = [&]() {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    auto flag = [&](bool* field) {
      if (has_value) {
        *error = "option " + name + " takes no value";
        return false;
      }
      *field = true;
      return true;
    };

    if (name == "--stdio") {
      if (!flag(&options->stdio)) return false;
    } else if (name == "--no-browser") {
      if (!flag(&options->no_browser)) return false;
    } else if (name == "--allow-remote") {
      if (!flag(&options->allow_remote)) return false;
    } else if (name == "--loopback-only") {
      if (!flag(&options->loopback_only)) return false;
    } else if (name == "--help" || name == "-h") {
      if (!flag(&options->help)) return false;
    } else if (name == "--workdir" || name == "--listen" || name == "--serial" ||
               name == "--modbus-port") {
      if (!take_value()) {
        *error = "option " + name + " needs a value";
        return false;
      }
      if (name == "--workdir") {
        if (value.empty()) {
          *error = "option --workdir needs a folder";
          return false;
        }
        options->workdir = value;
      } else if (name == "--listen") {
        if (!ParseListen(value, options)) {
          *error = "option --listen needs ADDR:PORT, got '" + value + "'";
          return false;
        }
      } else if (name == "--serial") {
        if (value.empty()) {
          *error = "option --serial needs a path";
          return false;
        }
        options->serial.push_back(value);
      } else if (!ParseNumber(value, 1, 65535, &options->modbus_port)) {
        *error = "option --modbus-port needs a port from 1 to 65535, got '" + value + "'";
        return false;
      }
    } else {
      *error = "unknown option '" + word + "'";
      return false;
    }
  }
  return true;
}

std::string OptionsUsage(const char* program) {
  return std::string("usage: ") + program +
         " [options]\n"
         "  --stdio            read one command per line on standard input, write one\n"
         "                     reply per line on standard output\n"
         "  --workdir DIR      folder of the settings file \"config\" (default: .)\n"
         "  --listen ADDR:PORT address of the operator page (default: 127.0.0.1:0,\n"
         "                     a free port)\n"
         "  --allow-remote     let --listen name an address other machines can reach\n"
         "  --no-browser       do not open the operator page in a browser\n"
         "  --serial PATH      offer PATH to the serial port search (repeatable)\n"
         "  --modbus-port N    port of Modbus TCP connections (default: 502)\n"
         "  --loopback-only    connect and listen only on 127.0.0.0/8\n"
         "  --help             show this text\n";
}
