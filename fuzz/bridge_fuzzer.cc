// Any command text through the program's bridge and its full command table,
// as a front end hands it over: UTF-8 converted to GBK at the boundary, the
// reply and notices converted back. The bytes after the first zero byte are
// what the slave sends back, over whichever link the command opens. Besides
// the sanitizers, it checks that what goes back to the page is valid UTF-8
// and that a JSON reply holds no whitespace outside its strings.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

#include "host/commands.h"
#include "command/encoding.h"
#include "fuzz/wire_feed.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "modbus/master.h"

namespace {

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// A JSON reply, as the page gets it, still parses, and has no space, tab or
// line break outside its strings.
void CheckJsonReply(const std::string& reply) {
  if (reply.empty() || reply[0] != '{') return;
  cJSON* parsed = cJSON_Parse(reply.c_str());
  if (!parsed) std::abort();
  cJSON_Delete(parsed);
  bool in_string = false;
  for (size_t i = 0; i < reply.size(); ++i) {
    char c = reply[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      } else if (c == '\n' || c == '\r') {
        std::abort();
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      std::abort();
    }
  }
}

// Settings files go to a folder of this run's own, removed at exit.
std::string& Workdir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/tarnplc-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    std::string path = made;
    static std::string removal = path;
    std::atexit([] {
      unlink((removal + "/config").c_str());
      rmdir(removal.c_str());
    });
    return path;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t text_size = zero ? static_cast<size_t>(zero - data) : size;
  std::string utf8(reinterpret_cast<const char*>(data), text_size);
  WireFeed feed(zero ? zero + 1 : data + size, zero ? size - text_size - 1 : 0);

  FuzzClock clock;
  // Every port and address opens, and each speaks with the fuzz bytes; no
  // device and no network is touched.
  SerialLink serial(clock, {}, [&feed](const std::string&, PortOpenError*) -> std::unique_ptr<SerialPort> {
    return std::make_unique<FeedSerialPort>(&feed);
  });
  TcpLinkOptions tcp_options;
  tcp_options.loopback_only = true;
  TcpLink tcp(clock, tcp_options, [&feed, &clock](uint32_t, uint16_t, int) -> std::unique_ptr<TcpSocket> {
    return std::make_unique<FeedTcpSocket>(&feed, &clock);
  });
  RtuMaster rtu(serial);
  TcpMaster modbus_tcp(tcp);
  Services services;
  services.workdir = Workdir();
  services.links = {&serial, &tcp};
  services.engines.rtu = &rtu;
  services.engines.tcp = &modbus_tcp;
  services.engines.clock = &clock;
  Bridge bridge(services);

  // One command a line, as the stdio front end takes them, so that a link
  // opened by one command carries the next.
  size_t start = 0;
  for (int line = 0; line < 8 && start <= utf8.size(); ++line) {
    size_t end = utf8.find('\n', start);
    if (end == std::string::npos) end = utf8.size();
    CallResult result = bridge.Run(Utf8ToGbk(utf8.substr(start, end - start)));
    start = end + 1;
    if (result.reply) {
      std::string reply = GbkToUtf8(*result.reply);
      if (!ValidUtf8(reply)) std::abort();
      CheckJsonReply(reply);
    }
    for (const std::string& notice : result.notices) {
      if (!ValidUtf8(GbkToUtf8(notice))) std::abort();
    }
  }
  return 0;
}
