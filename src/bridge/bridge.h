#ifndef TARNPLC_BRIDGE_BRIDGE_H_
#define TARNPLC_BRIDGE_BRIDGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

class Clock;
class ModbusMaster;
class SerialLink;
class TcpLink;

// Frees a cJSON tree; the bridge owns every tree it parses or gets back.
struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// The process-wide state the commands act on. The front end builds one and
// keeps it for the life of the process; tests build their own.
struct Services {
  std::string workdir = ".";                 // folder of the settings file "config"
  std::atomic<int16_t>* beep_flag = nullptr;  // read by the beeper thread
  SerialLink* serial = nullptr;
  TcpLink* tcp = nullptr;
  // The transaction engines the device commands use: RTU over `serial`, TCP
  // over `tcp`. Tests put recording fakes here.
  ModbusMaster* rtu = nullptr;
  ModbusMaster* modbus_tcp = nullptr;
  Clock* clock = nullptr;                    // pauses between device transactions
};

// One call of the bridge. Every text in here is GBK (code page 936).
struct Call {
  Services& services;
  // Notices raised during the call ("fread error", "fwrite error"); each
  // front end shows them before it hands the reply on.
  std::vector<std::string> notices;
};

// What a handler answers: a JSON object that the bridge prints and frees, a
// fixed plain text (such as "JS json没有protocol!"), or no reply text.
struct Reply {
  enum class Kind { kNone, kText, kObject };

  static Reply None() { return Reply(); }
  static Reply Text(std::string text) {
    Reply r;
    r.kind = Kind::kText;
    r.text = std::move(text);
    return r;
  }
  // Takes ownership. A null object (out of memory) means no reply text.
  static Reply Object(cJSON* object) {
    Reply r;
    if (object) {
      r.kind = Kind::kObject;
      r.object.reset(object);
    }
    return r;
  }

  Kind kind = Kind::kNone;
  std::string text;
  JsonPtr object;
};

// A handler gets the parsed command object (owned by the bridge) and the call.
using Handler = Reply (*)(const cJSON* request, Call& call);

struct Command {
  const char* name;  // matched byte for byte, with case
  Handler handler;
};

// The result of one call: the reply text, or nullopt for no reply text, and
// the notices raised on the way.
struct CallResult {
  std::optional<std::string> reply;
  std::vector<std::string> notices;
};

// The one door every command enters by: parse, find "cmd", dispatch over the
// table in its order, print the reply without whitespace, free both trees.
// Texts in and out are GBK bytes. The bridge keeps no state between calls.
class Bridge {
 public:
  Bridge(Services& services, const Command* commands, size_t count);
  // The full command table of the program.
  explicit Bridge(Services& services);

  // text == nullptr stands for a missing argument, which counts as a text
  // that does not parse.
  CallResult Run(const std::string* text);
  CallResult Run(const std::string& text) { return Run(&text); }

 private:
  Services& services_;
  const Command* commands_;
  size_t count_;
};

// The program's command table, in dispatch order.
extern const Command kCommands[];
extern const size_t kCommandCount;

#endif  // TARNPLC_BRIDGE_BRIDGE_H_
