#include "command/json_print.h"

#include <gtest/gtest.h>

#include "command/call.h"

namespace {

// A GBK character whose second byte is a backslash is copied whole; escaping
// that byte would leave a stray backslash once the text is read as GBK. A lone
// lead byte, which no reader can decode, prints as "?".
TEST(PrintJson, KeepsGbkCharactersWhole) {
  JsonPtr reply(cJSON_CreateObject());
  cJSON_AddStringToObject(reply.get(), "com_sel", "\x81\x5C\\\"\xCD\xF8");
  cJSON_AddStringToObject(reply.get(), "lone", "a\x81\"b\x81");
  EXPECT_EQ(PrintJson(reply.get()),
            "{\"com_sel\":\"\x81\x5C\\\\\\\"\xCD\xF8\",\"lone\":\"a?\\\"b?\"}");
}

TEST(PrintJson, PrintsNumbersAsTheRulesSay) {
  struct {
    double value;
    const char* printed;
  } cases[] = {
      {0, "0"},           {-0.0, "0"},         {7, "7"},
      {-2147483648.0, "-2147483648"},          {4294967295.0, "4294967295"},
      {1e15, "1000000000000000"},              {0.5, "0.500000"},
      {1e-7, "1.000000e-07"},                  {12345678901.5, "1.234568e+10"},
  };
  for (const auto& c : cases) {
    JsonPtr number(cJSON_CreateNumber(c.value));
    EXPECT_EQ(PrintJson(number.get()), c.printed) << c.value;
  }
}

}  // namespace
