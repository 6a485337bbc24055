/*
 * Checks the conversions between UTF-8, UTF-16 and code page 936 on one mixed ASCII and Chinese
 * name, a cut-off pair and empty text.
 */
#include "base/text-win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WideText, Utf8AndCp936ToUtf16) {
  EXPECT_EQ(WideFromUtf8("COM3 网口"), L"COM3 \x7F51\x53E3");
  EXPECT_EQ(Utf8FromWide(std::wstring(L"COM3 \x7F51\x53E3")), "COM3 网口");
  EXPECT_EQ(WideFromCp936("COM3 \xCD\xF8\xBF\xDA"), L"COM3 \x7F51\x53E3");
  EXPECT_EQ(WideFromCp936("COM3 \xCD"), L"");  // not code page 936
  EXPECT_EQ(WideFromUtf8(""), L"");
}

}  // namespace
