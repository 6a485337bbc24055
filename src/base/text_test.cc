#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, DecodesWellFormedCharactersOnly) {
  struct {
    const char* bytes;
    size_t length;  // 0: not one character
    char32_t code;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xC3\xA9", 2, 0xE9},
      {"网", 3, 0x7F51},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC0\xAF", 0, 0},          // overlong "/"
      {"\xE0\x80\xAF", 0, 0},      // overlong "/"
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xE7\xBD", 0, 0},          // cut off
      {"\xE7" "A\x91", 0, 0},      // not a continuation
      {"\x80", 0, 0},              // a lone continuation
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string bytes = c.bytes;
    char32_t code = 0;
    EXPECT_EQ(DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &code),
              c.length);
    if (c.length > 0) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(IsUtf8(bytes), c.length > 0);
  }
  EXPECT_TRUE(IsUtf8(""));
  EXPECT_FALSE(IsUtf8("ok\xFF"));
}

// The conversions both ways, with the marks for what does not convert; the
// command boundary (command/encoding_test.cc) covers them further.
TEST(Cp936, ConvertsBothWaysAndMarksWhatDoesNotConvert) {
  EXPECT_EQ(Cp936FromUtf8("RK-PLC-网口"), "RK-PLC-\xCD\xF8\xBF\xDA");
  EXPECT_EQ(Utf8FromCp936("RK-PLC-\xCD\xF8\xBF\xDA"), "RK-PLC-网口");
  EXPECT_EQ(Cp936FromUtf8("\x80"), "?");  // a lone continuation byte
  // An encoded surrogate is malformed: each of its bytes is marked alone.
  EXPECT_EQ(Cp936FromUtf8("a\xED\xA0\x80" "b"), "a???b");
  EXPECT_EQ(Cp936FromUtf8("\xF0\x9F\x98\x80"), "?");  // one mark for a character GBK lacks
  EXPECT_EQ(Utf8FromCp936("\xCD"), "\xEF\xBF\xBD");
}

}  // namespace
