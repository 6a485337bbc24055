#ifndef TARNPLC_HOST_BRIDGE_H_
#define TARNPLC_HOST_BRIDGE_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "account/role.h"
#include "command/call.h"
#include "host/ticket_lock.h"

struct Services;

// A row of a command table: the handler gets the parsed command object
// (owned by the bridge), the call, and the process state, of which it hands
// its module only the part that module acts on (see commands.cc). `role` is
// the least role that may run it.
struct Command {
  const char* name;  // matched byte for byte, with case
  Reply (*handler)(const cJSON* request, Call& call, Services& services);
  Role role;
  // It reads the cabinet "slave_id" names, which a viewer may ask: the
  // bridge's gate (SetGate) may hold it back for a cabinet not on the line.
  bool reads_cabinet = false;
  // Answered from what the program's scan read (Services::polls) when there
  // is one: it then sends nothing and waits for no turn on the line.
  bool from_scan = false;
};

// Who sends a call: the role decides which commands run; the account and the
// address go to the history with each command that ran.
struct Caller {
  Role role = Role::kStation;
  std::string account;           // "" for the station
  std::string address = kHere;   // where it came from: a dotted IPv4 address, or kHere

  static constexpr const char* kHere = "\xE6\x9C\xAC\xE6\x9C\xBA";  // 本机 (UTF-8): the station itself
};

// The result of one call: the reply text, or nullopt for no reply text, and
// the notices raised on the way. A command the caller may not run is not
// run: no reply text, and `refused` names the role it needs.
struct CallResult {
  std::optional<std::string> reply;
  std::vector<std::string> notices;
  std::optional<Role> refused;
};

// The one door every command enters by: parse, find "cmd", dispatch over the
// table in its order, print the reply without whitespace, free both trees.
// Texts in and out are GBK bytes. The bridge keeps no state between calls.
class Bridge {
 public:
  // Sees every command that ran: its name, the parsed request and the reply
  // text, once the reply is printed.
//
// Commands run one at a time, in order of arrival, whoever sends them; the
// program's scan goes on between them, and before each of its transactions
// asks CallWaiting(), so a command waits at most for the transaction on the
// line. A poll answered from the scan waits for no one. It runs inside the call, so it must only
  // take a copy and return.
  using CallHook = std::function<void(const char* name, const cJSON* request,
                                      const std::optional<std::string>& reply, const Caller& caller)>;

  Bridge(Services& services, const Command* commands, size_t count);
  // The program's own command table (commands.h).
  explicit Bridge(Services& services);

  // text == nullptr stands for a missing argument, which counts as a text
  // that does not parse. The station runs every command.
  CallResult Run(const std::string* text, const Caller& caller = Caller());
  CallResult Run(const std::string& text, const Caller& caller = Caller()) { return Run(&text, caller); }

  void SetCallHook(CallHook hook) { hook_ = std::move(hook); }
  // Asked, after the role, whether a command may run; one it holds back
  // does not run, and has no reply text (as an unknown command),
  // so that it sends nothing and nothing hears of it. Whatever the role.
  using Gate = std::function<bool(const Command& command, const cJSON* request)>;
  void SetGate(Gate gate) { gate_ = std::move(gate); }

  // Whether a command waits for its turn or runs.
  bool CallWaiting() const { return in_flight_ > 0; }

 private:
  Services& services_;
  const Command* commands_;
  size_t count_;
  CallHook hook_;
  Gate gate_;
  TicketLock turns_;
  std::atomic<int> in_flight_{0};
};

#endif  // TARNPLC_HOST_BRIDGE_H_
