#include "command/members.h"

#include <cmath>

namespace {

char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters fold: GBK bytes above 127 are compared as they are.
bool NamesEqual(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

const cJSON* FindMember(const cJSON* object, const char* name) {
  if (!cJSON_IsObject(object) || !name) return nullptr;
  for (const cJSON* item = object->child; item; item = item->next) {
    if (item->string && NamesEqual(item->string, name)) return item;
  }
  return nullptr;
}

std::optional<int32_t> NumberMember(const cJSON* object, const char* name) {
  const cJSON* item = FindMember(object, name);
  if (!cJSON_IsNumber(item)) return std::nullopt;
  double value = item->valuedouble;
  // The parser cannot produce NaN, but a hand-built tree can; treat it as 0
  // rather than let the conversion below be undefined.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);  // truncates toward zero
}

std::optional<std::string> TextMember(const cJSON* object, const char* name) {
  const cJSON* item = FindMember(object, name);
  if (!cJSON_IsString(item) || !item->valuestring) return std::nullopt;
  return std::string(item->valuestring);
}
