#include "command/encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = p[i];
    size_t len;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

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
