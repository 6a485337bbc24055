#include "base/ipv4.h"

#include <gtest/gtest.h>

namespace {

TEST(Ipv4, ParsesStrictDottedDecimalOnly) {
  const struct {
    // A std::string, not a char pointer, so that the last case keeps its null byte: 9 characters,
    // the null and an x make 11.
    std::string text;
    std::optional<uint32_t> address;
  } cases[] = {
      {"192.168.2.201", 0xC0A802C9u},
      {"127.0.0.1", 0x7F000001u},
      {"0.0.0.0", 0u},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"10.0.100.9", 0x0A006409u},
      {"192.168.2", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"127.1", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.00", std::nullopt},
      {" 127.0.0.1", std::nullopt},
      {"127.0.0.1 ", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1..2.3", std::nullopt},
      {".1.2.3", std::nullopt},
      {"", std::nullopt},
      {"localhost", std::nullopt},
      {"-1.0.0.0", std::nullopt},
      {"+1.0.0.0", std::nullopt},
      {std::string("127.0.0.1\0x", 11), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIpv4(c.text), c.address) << c.text;
}

TEST(Ipv4, LoopbackIsAll127) {
  for (const char* text : {"127.0.0.1", "127.200.0.9", "127.255.255.255", "127.0.0.0"}) {
    EXPECT_TRUE(IsLoopbackAddress(text)) << text;
  }
  // "127.1" is no loopback here because ParseIpv4 refuses short forms, and a text that does not
  // parse gives false.
  for (const char* text : {"128.0.0.1", "126.255.255.255", "192.168.2.201", "0.0.0.0",
                           "127.1", "localhost", ""}) {
    EXPECT_FALSE(IsLoopbackAddress(text)) << text;
  }
  // In host byte order the top byte decides: 0x7F is 127, 0x80 is 128.
  EXPECT_TRUE(IsLoopback(0x7F000005u));
  EXPECT_FALSE(IsLoopback(0x80000001u));
}

}  // namespace
