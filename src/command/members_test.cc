/*
 * Checks how members are found in parsed JSON and how their values are read as numbers and texts.
 * Most tests run a table of cases against trees built by Parse, with SCOPED_TRACE naming the case
 * that failed.
 */
#include "command/members.h"

#include <gtest/gtest.h>

#include "command/call.h"

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the test goes on with a null root, which FindMember treats as having no members.
JsonPtr Parse(const char* text) {
  JsonPtr root(cJSON_Parse(text));
  EXPECT_NE(root, nullptr) << text;
  return root;
}

// Every spelling of "val" must give 2, the value of "Val", since it stands before "VAL" and "val",
// even where a later name matches exactly.
TEST(FindMember, IgnoresAsciiCaseAndTakesTheFirstMatch) {
  JsonPtr root = Parse(R"({"a":1,"Val":2,"VAL":3,"val":4,"b_c":5})");
  struct {
    const char* name;
    double value;  // 0: not found
  } cases[] = {{"val", 2}, {"VAL", 2}, {"vAl", 2}, {"a", 1}, {"A", 1},
               {"B_C", 5}, {"b-c", 0}, {"va", 0}, {"vall", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cJSON* found = FindMember(root.get(), c.name);
    if (c.value == 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Stops the test here, since the next line reads through the pointer.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->valuedouble, c.value);
    }
  }
}

TEST(FindMember, FoldsOnlyAsciiLetters) {
  // "网" is CD F8 and "屯" is CD CD in GBK; no byte above 127 may fold, nor
  // may '@' (one below 'A') match '`' (one below 'a').
  JsonPtr root = Parse("{\"\xCD\xF8\":1,\"@\":2}");
  EXPECT_NE(FindMember(root.get(), "\xCD\xF8"), nullptr);
  // F8 and D8 differ only in the bit 0x20, which also separates the two cases of an ASCII letter.
  // A fold that changed this bit without first checking for a letter would match here, and would
  // match '@' with '`' below.
  EXPECT_EQ(FindMember(root.get(), "\xCD\xD8"), nullptr);
  EXPECT_EQ(FindMember(root.get(), "`"), nullptr);
}

TEST(FindMember, RootsThatAreNotObjectsHaveNoMembers) {
  // The second text holds a "val" inside an array element: the search looks at the root's own
  // members and does not descend.
  for (const char* text : {R"(["val"])", R"([{"val":1}])", R"("val")", "5", "null"}) {
    SCOPED_TRACE(text);
    JsonPtr root = Parse(text);
    EXPECT_EQ(FindMember(root.get(), "val"), nullptr);
    EXPECT_EQ(NumberMember(root.get(), "val"), std::nullopt);
  }
  EXPECT_EQ(FindMember(nullptr, "val"), nullptr);
}

// The cases around 2147483647 and -2147483648 sit on both sides of each limit; 1e999 overflows to
// infinity when parsed and must still land on the limit.
TEST(NumberMember, TruncatesTowardZeroAndHoldsToInt32) {
  struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {R"({"v":0})", 0},
      {R"({"v":1.9})", 1},
      {R"({"v":-1.9})", -1},
      {R"({"v":-0.5})", 0},
      {R"({"v":1e3})", 1000},
      {R"({"v":2147483646.9})", 2147483646},
      {R"({"v":2147483647})", 2147483647},
      {R"({"v":2147483648})", 2147483647},
      {R"({"v":4294967297})", 2147483647},
      {R"({"v":-2147483648})", -2147483648LL},
      {R"({"v":-2147483649})", -2147483648LL},
      {R"({"v":1e999})", 2147483647},
      {R"({"v":-1e999})", -2147483648LL},
      {R"({"v":123456789012345678901234567890})", 2147483647},
      {R"({"v":"1"})", std::nullopt},
      {R"({"v":true})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"v":[1]})", std::nullopt},
      {R"({"v":{"v":1}})", std::nullopt},
      {R"({"w":1})", std::nullopt},
      {R"({"v":"x","v":1})", std::nullopt},  // the first "v" is not a number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonPtr root = Parse(c.text);
    EXPECT_EQ(NumberMember(root.get(), "v"), c.value);
  }
}

// 65537 is 0x10001 and keeps 1; 300 is 0x12C and keeps 0x2C, which is 44. 2147483648 is first held
// to 0x7FFFFFFF, so its low 16 bits are 65535 and not 0.
TEST(NumberMember, NarrowFieldsKeepTheLowBits) {
  JsonPtr root = Parse(R"({"a":65537,"b":-1,"c":300,"d":2147483648})");
  EXPECT_EQ(static_cast<uint16_t>(*NumberMember(root.get(), "a")), 1);
  EXPECT_EQ(static_cast<uint16_t>(*NumberMember(root.get(), "b")), 65535);
  EXPECT_EQ(static_cast<uint8_t>(*NumberMember(root.get(), "c")), 44);
  EXPECT_EQ(static_cast<uint16_t>(*NumberMember(root.get(), "d")), 65535);
}

TEST(TextMember, GivesTheBytesWithEscapesResolved) {
  JsonPtr root = Parse("{\"a\":\"x\\ny\\u0041\\\"\",\"b\":\"\xCD\xF8\xBF\xDA\",\"c\":5,\"d\":\"\"}");
  EXPECT_EQ(TextMember(root.get(), "A"), "x\nyA\"");
  EXPECT_EQ(TextMember(root.get(), "b"), "\xCD\xF8\xBF\xDA");
  EXPECT_EQ(TextMember(root.get(), "c"), std::nullopt);
  // An empty text is present and so differs from the missing "e" below.
  EXPECT_EQ(TextMember(root.get(), "d"), "");
  EXPECT_EQ(TextMember(root.get(), "e"), std::nullopt);
}

}  // namespace
