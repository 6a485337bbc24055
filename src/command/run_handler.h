#ifndef TARNPLC_COMMAND_RUN_HANDLER_H_
#define TARNPLC_COMMAND_RUN_HANDLER_H_

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "command/call.h"
#include "command/members.h"

// For the tests of a command module: runs the module's handlers on command
// texts as the program's dispatcher would, without the program's table.

template <typename Part>
struct HandlerRow {
  const char* name;
  Reply (*handler)(const cJSON* request, Call& call, Part& part);
};

struct HandlerResult {
  std::optional<std::string> reply;  // nullopt: no reply text
  std::vector<std::string> notices;
};

// Parses `text`, runs the row whose name is its "cmd" with `part` and prints
// the reply. A text that does not parse or names no row gives no reply text.
template <typename Part, size_t N, typename Given>
HandlerResult RunHandler(const HandlerRow<Part> (&rows)[N], Given& part, const std::string& text) {
  HandlerResult result;
  JsonPtr request(cJSON_Parse(text.c_str()));
  const cJSON* cmd = FindMember(request.get(), "cmd");
  if (!cJSON_IsString(cmd)) return result;
  for (const HandlerRow<Part>& row : rows) {
    if (std::strcmp(row.name, cmd->valuestring) != 0) continue;
    Call call;
    result.reply = ReplyText(row.handler(request.get(), call, part));
    result.notices = std::move(call.notices);
    break;
  }
  return result;
}

#endif  // TARNPLC_COMMAND_RUN_HANDLER_H_
