/*
 * Carries one command text from JSON to reply: the first table row whose name equals "cmd"
 * supplies the role, what the gate judges, and the handler. Each check returns before a turn is
 * taken, so a command refused or held back neither waits nor shows in CallWaiting(). The handler,
 * the printing and the hook all run inside the turn.
 */
#include "host/bridge.h"

#include "command/members.h"
#include "host/commands.h"

namespace {

const char kParseError[] = "JS json error!";
const char kNoCmd[] = "JS json\xC3\xBB\xD3\xD0" "cmd!";           // JS json没有cmd!
const char kCmdNotText[] = "JS json cmd\xB2\xBB\xCA\xC7string!";  // JS json cmd不是string!

}  // namespace

Bridge::Bridge(Services& services, const Command* commands, size_t count)
    : services_(services), commands_(commands), count_(count) {}

CallResult Bridge::Run(const std::string* text, const Caller& caller) {
  CallResult result;
  if (!text) {
    result.reply = kParseError;
    return result;
  }
  // The text ends at its first zero byte, as it would for any C string.
  JsonPtr request(cJSON_Parse(text->c_str()));
  if (!request) {
    result.reply = kParseError;
    return result;
  }
  const cJSON* cmd = FindMember(request.get(), "cmd");
  if (!cmd) {
    result.reply = kNoCmd;
    return result;
  }
  if (!cJSON_IsString(cmd) || !cmd->valuestring) {
    result.reply = kCmdNotText;
    return result;
  }
  const std::string name = cmd->valuestring;
  for (size_t i = 0; i < count_; ++i) {
    if (name != commands_[i].name) continue;
    if (!Covers(caller.role, commands_[i].role)) {
      result.refused = commands_[i].role;
      return result;
    }
    if (gate_ && !gate_(commands_[i], request.get())) return result;
    const bool turn = !(commands_[i].from_scan && services_.polls);
    if (turn) {
      // Counted before the lock, so that a command still waiting in turns_ already makes
      // CallWaiting() true.
      ++in_flight_;
      turns_.lock();
    }
    Call call;
    Reply reply = commands_[i].handler(request.get(), call, services_);
    result.notices = std::move(call.notices);
    result.reply = ReplyText(reply);
    // The request tree is still alive here, and a command that took a turn still holds it, so the
    // next has not started.
    if (hook_) hook_(commands_[i].name, request.get(), result.reply, caller);
    if (turn) {
      turns_.unlock();
      --in_flight_;
    }
    return result;
  }
  return result;  // unknown command: no reply text
}
