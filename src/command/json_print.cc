/*
 * Turns a cJSON tree into compact JSON text whose strings are GBK bytes. PrintJson starts with an
 * empty string, and Print walks the tree depth first, appending to that one buffer through
 * PrintString and PrintNumber. A std::bad_alloc from the growing string passes through to the
 * caller.
 */
#include "command/json_print.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

#include "command/encoding.h"

namespace {

// The closing zero byte is outside this range, so a lead byte at the very end is not paired with
// it and the scan cannot step past the terminator.
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

void PrintString(const char* text, std::string* out) {
  out->push_back('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    unsigned char c = *p;
    if (IsGbkLeadByte(c)) {
      if (IsGbkTrail(p[1])) {
        out->push_back(static_cast<char>(c));
        out->push_back(static_cast<char>(p[1]));
        p += 2;
      } else {
        // Only the lead byte is replaced. The next byte is read afresh, so the quote in 81 22
        // still gets its escape and cannot end the string early.
        out->push_back('?');
        p += 1;
      }
      continue;
    }
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 32) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          *out += escaped;
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++p;
  }
  out->push_back('"');
}

void PrintNumber(double d, std::string* out) {
  char buffer[64];
  if (d == 0) {
    *out += "0";
    return;
  }
  // JSON has no notation for these values.
  if (std::isnan(d) || std::isinf(d)) {
    *out += "null";
    return;
  }
  // The range test comes first because casting a double that does not fit an int is undefined.
  if (d >= INT_MIN && d <= INT_MAX && d == static_cast<int>(d)) {
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(d));
  } else if (std::fabs(std::floor(d) - d) <= DBL_EPSILON && std::fabs(d) < 1.0e60) {
    std::snprintf(buffer, sizeof buffer, "%.0f", d);
  } else if (std::fabs(d) < 1.0e-6 || std::fabs(d) > 1.0e9) {
    // With %f, 1e-7 would print as 0.000000; here it gives 1.000000e-07.
    std::snprintf(buffer, sizeof buffer, "%e", d);
  } else {
    std::snprintf(buffer, sizeof buffer, "%f", d);
  }
  *out += buffer;
}

// A null item matches none of the type tests and prints as null.
void Print(const cJSON* item, std::string* out) {
  if (cJSON_IsString(item)) {
    PrintString(item->valuestring, out);
  } else if (cJSON_IsNumber(item)) {
    PrintNumber(item->valuedouble, out);
  } else if (cJSON_IsTrue(item)) {
    *out += "true";
  } else if (cJSON_IsFalse(item)) {
    *out += "false";
  } else if (cJSON_IsRaw(item)) {
    *out += item->valuestring ? item->valuestring : "";
  } else if (cJSON_IsArray(item) || cJSON_IsObject(item)) {
    bool object = cJSON_IsObject(item);
    out->push_back(object ? '{' : '[');
    for (const cJSON* child = item->child; child; child = child->next) {
      if (child != item->child) out->push_back(',');
      if (object) {
        PrintString(child->string, out);
        out->push_back(':');
      }
      Print(child, out);
    }
    out->push_back(object ? '}' : ']');
  } else {
    *out += "null";
  }
}

}  // namespace

std::string PrintJson(const cJSON* item) {
  std::string out;
  Print(item, &out);
  return out;
}
