/*
 * Builds the JSON replies that handlers give and turns a finished reply into its text. The
 * builders pass their tree to Reply::Object, which owns it from then on.
 */
#include "command/call.h"

#include <new>

#include "command/json_print.h"

Reply OpAndResult(const char* op, const char* res) {
  // If this runs out of memory, the add calls do nothing on the null tree and the reply ends up
  // without text.
  cJSON* reply = cJSON_CreateObject();
  cJSON_AddStringToObject(reply, "op", op);
  cJSON_AddStringToObject(reply, "res", res);
  return Reply::Object(reply);
}

Reply OpAndResult(const char* op, int res) {
  cJSON* reply = cJSON_CreateObject();
  cJSON_AddStringToObject(reply, "op", op);
  cJSON_AddNumberToObject(reply, "res", res);
  return Reply::Object(reply);
}

Reply ResultAndOp(cJSON* reply, const char* res, const char* op) {
  cJSON_AddStringToObject(reply, "res", res);
  cJSON_AddStringToObject(reply, "op", op);
  return Reply::Object(reply);
}

std::optional<std::string> ReplyText(const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::kText:
      return reply.text;
    case Reply::Kind::kObject:
      try {
        return PrintJson(reply.object.get());
      } catch (const std::bad_alloc&) {
        return std::string();  // printing ran out of memory: an empty text
      }
    case Reply::Kind::kNone:
      break;
  }
  return std::nullopt;
}
