/*
 * Checks that each exact selection text gives its link and family map, and that near misses give
 * no selection.
 */
#include "device/protocol.h"

#include <gtest/gtest.h>

TEST(ResolveProtocol, FourTextsNameLinkAndFamily) {
  struct Case {
    const char* text;
    LinkKind link;
    const FamilyMap* family;
  } cases[] = {
      {"RK-PLC-485", LinkKind::kSerial, &kRkFamily},
      {"RK-PLC-\xCD\xF8\xBF\xDA", LinkKind::kTcp, &kRkFamily},  // RK-PLC-网口
      {"SIEMES-PLC-485", LinkKind::kSerial, &kSiemesFamily},
      {"SIEMES-PLC-\xCD\xF8\xBF\xDA", LinkKind::kTcp, &kSiemesFamily},  // SIEMES-PLC-网口
  };
  for (const Case& c : cases) {
    std::optional<ProtocolSelection> s = ResolveProtocol(c.text);
    // Stops the test on an empty result, since the next lines dereference it.
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->link, c.link) << c.text;
    EXPECT_EQ(s->family, c.family) << c.text;
  }
}

TEST(ResolveProtocol, AnythingElseIsUnmatched) {
  const char* texts[] = {
      "",
      "rk-plc-485",                         // other letter case
      "RK-PLC-485 ",                        // trailing space
      "RK-PLC-48",                          // prefix
      "RK-PLC-\xE7\xBD\x91\xE5\x8F\xA3",    // the word in UTF-8, not GBK
      "SIEMENS-PLC-485",
  };
  for (const char* text : texts) EXPECT_FALSE(ResolveProtocol(text)) << text;
  // The explicit length of 11 keeps the NUL after the ten characters; built from a plain C string,
  // the view would end before it and match.
  EXPECT_FALSE(ResolveProtocol(std::string_view("RK-PLC-485\0", 11)));  // embedded NUL
}
