#include "command/encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/text.h"

namespace {

TEST(Encoding, RoundTripsThePagesTexts) {
  struct {
    const char* utf8;
    const char* gbk;
  } cases[] = {
      {"RK-PLC-网口", "RK-PLC-\xCD\xF8\xBF\xDA"},
      {"JS json没有cmd!", "JS json\xC3\xBB\xD3\xD0" "cmd!"},
      {"JS json cmd不是string!", "JS json cmd\xB2\xBB\xCA\xC7string!"},
      {"write_menu failed！", "write_menu failed\xA3\xA1"},
      {"€", "\x80"},  // code page 936, not plain GBK
      {"plain ascii {\"cmd\":\"beep\"}\n", "plain ascii {\"cmd\":\"beep\"}\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  }
}

TEST(Encoding, WhatGbkLacksBecomesAQuestionMark) {
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80" "b"), "a?b");      // an emoji
  EXPECT_EQ(Utf8ToGbk("\xE0\xB8\x81"), "?");                 // Thai ko kai
  EXPECT_EQ(Utf8ToGbk("a\xFF" "b"), "a?b");                  // not UTF-8
  EXPECT_EQ(Utf8ToGbk("a\xE7\xBD"), "a?" "?");               // cut off at the end
  EXPECT_EQ(Utf8ToGbk("\xE7\xBD" "A"), "??A");               // bad lead, then bad byte
  EXPECT_EQ(Utf8ToGbk(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// "乗" is 81 5C in GBK: its second byte is a backslash, which a byte-wise JSON
// parser would read as an escape of the byte after it.
TEST(Encoding, CharactersEndingInABackslashByteBecomeAQuestionMark) {
  EXPECT_EQ(Utf8ToGbk("{\"com_sel\":\"乗\"}"), "{\"com_sel\":\"?\"}");
  EXPECT_EQ(Utf8ToGbk("网乗口\\"), "\xCD\xF8?\xBF\xDA\\");
  EXPECT_EQ(GbkToUtf8("\x81\x5C"), "乗");  // the way out keeps it
}

TEST(Encoding, InvalidGbkGivesValidUtf8) {
  const std::string cases[] = {"\x81", "a\x81", "\x81\x20", "\xFF", "\xFF\xFF\xFF",
                               "\x81\x7F", "\xCD\xF8\xCD", "\x80\x81\x82\x83"};
  for (const std::string& gbk : cases) {
    std::string utf8 = GbkToUtf8(gbk);
    EXPECT_TRUE(IsUtf8(utf8)) << utf8;
    EXPECT_FALSE(utf8.empty());
  }
  EXPECT_EQ(GbkToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Encoding, RandomBytesGiveValidUtf8BothWays) {
  std::mt19937 random(936);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 64);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(length(random), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    EXPECT_TRUE(IsUtf8(GbkToUtf8(bytes)));
    EXPECT_TRUE(IsUtf8(GbkToUtf8(Utf8ToGbk(bytes))));
  }
}

TEST(Encoding, LongTextsConvertWhole) {
  std::string utf8;
  for (int i = 0; i < 100000; ++i) utf8 += "网口";
  std::string gbk = Utf8ToGbk(utf8);
  EXPECT_EQ(gbk.size(), 400000u);
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

}  // namespace
