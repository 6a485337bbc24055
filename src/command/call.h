#ifndef TARNPLC_COMMAND_CALL_H_
#define TARNPLC_COMMAND_CALL_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

// What every command module shares: the call it runs in and the reply it
// gives. The modules know nothing of each other or of the dispatcher; each
// gets, beside the call, only the part of the process state it acts on.

// Frees a cJSON tree; the dispatcher owns every tree it parses or gets back.
struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// One call of a command. Every text in here is GBK (code page 936).
struct Call {
  // Notices raised during the call ("fread error", "fwrite error"); each
  // front end shows them before it hands the reply on.
  std::vector<std::string> notices;
};

// What a handler answers: a JSON object that the dispatcher prints and
// frees, a fixed plain text (such as "JS json没有protocol!"), or no reply text.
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

// The most common reply: {"op":op,"res":res}, "res" a text ("success",
// "fail") or a number (a Modbus or step status).
Reply OpAndResult(const char* op, const char* res);
Reply OpAndResult(const char* op, int res);
// The settings and beep commands name the outcome first: adds "res", then
// "op", after the members `reply` already holds (taken over; null for none).
Reply ResultAndOp(cJSON* reply, const char* res, const char* op);

// The text a reply stands for: the object printed without whitespace, the
// fixed text, or nullopt for no reply text.
std::optional<std::string> ReplyText(const Reply& reply);

#endif  // TARNPLC_COMMAND_CALL_H_
