#ifndef TARNPLC_HOST_BRIDGE_H_
#define TARNPLC_HOST_BRIDGE_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "command/call.h"

struct Services;

// A row of a command table: the handler gets the parsed command object
// (owned by the bridge), the call, and the process state, of which it hands
// its module only the part that module acts on (see commands.cc).
struct Command {
  const char* name;  // matched byte for byte, with case
  Reply (*handler)(const cJSON* request, Call& call, Services& services);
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
  // Sees every command that ran: its name, the parsed request and the reply
  // text, once the reply is printed. It runs inside the call, so it must only
  // take a copy and return.
  using CallHook = std::function<void(const char* name, const cJSON* request,
                                      const std::optional<std::string>& reply)>;

  Bridge(Services& services, const Command* commands, size_t count);
  // The program's own command table (commands.h).
  explicit Bridge(Services& services);

  // text == nullptr stands for a missing argument, which counts as a text
  // that does not parse.
  CallResult Run(const std::string* text);
  CallResult Run(const std::string& text) { return Run(&text); }

  void SetCallHook(CallHook hook) { hook_ = std::move(hook); }
  // Sees every command as it starts, before its handler runs; the same rules.
  using StartHook = std::function<void(const char* name, const cJSON* request)>;
  void SetStartHook(StartHook hook) { start_hook_ = std::move(hook); }

 private:
  Services& services_;
  const Command* commands_;
  size_t count_;
  CallHook hook_;
  StartHook start_hook_;
};

#endif  // TARNPLC_HOST_BRIDGE_H_
