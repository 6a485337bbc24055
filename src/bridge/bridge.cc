#include "bridge/bridge.h"

#include <new>

#include "bridge/json_print.h"
#include "bridge/members.h"

namespace {

const char kParseError[] = "JS json error!";
const char kNoCmd[] = "JS json\xC3\xBB\xD3\xD0" "cmd!";           // JS json没有cmd!
const char kCmdNotText[] = "JS json cmd\xB2\xBB\xCA\xC7string!";  // JS json cmd不是string!

// Prints without whitespace; an empty text when printing runs out of memory.
std::string Print(const cJSON* object) {
  try {
    return PrintJson(object);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

}  // namespace

Bridge::Bridge(Services& services, const Command* commands, size_t count)
    : services_(services), commands_(commands), count_(count) {}

CallResult Bridge::Run(const std::string* text) {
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
    Call call{services_, {}};
    Reply reply = commands_[i].handler(request.get(), call);
    result.notices = std::move(call.notices);
    switch (reply.kind) {
      case Reply::Kind::kNone:
        break;
      case Reply::Kind::kText:
        result.reply = std::move(reply.text);
        break;
      case Reply::Kind::kObject:
        result.reply = Print(reply.object.get());
        break;
    }
    return result;
  }
  return result;  // unknown command: no reply text
}
