#ifndef TARNPLC_COMMAND_MEMBERS_H_
#define TARNPLC_COMMAND_MEMBERS_H_

#include <cstdint>
#include <optional>
#include <string>

#include <cjson/cJSON.h>

// Member lookup shared by every command: names compared without regard to
// ASCII case, members searched in text order, the first match wins. A root
// that is not an object has no members.
const cJSON* FindMember(const cJSON* object, const char* name);

// A number member's value truncated toward zero and held to the signed
// 32-bit range; nullopt when the member is missing or not a JSON number.
// Narrower fields keep the low bits: static_cast<uint16_t>(*value).
std::optional<int32_t> NumberMember(const cJSON* object, const char* name);

// A text member's bytes (escapes resolved); nullopt when missing or not a
// JSON string.
std::optional<std::string> TextMember(const cJSON* object, const char* name);

#endif  // TARNPLC_COMMAND_MEMBERS_H_
