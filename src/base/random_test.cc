#include "base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// More than one call's worth: every part of the buffer must be drawn, and
// two draws must differ.
TEST(SecureRandomBytes, FillsTheWholeBufferAfresh) {
  std::vector<uint8_t> first(1000, 0), second(1000, 0);
  std::string error;
  ASSERT_TRUE(SecureRandomBytes(first.data(), first.size(), &error)) << error;
  ASSERT_TRUE(SecureRandomBytes(second.data(), second.size(), &error)) << error;
  for (size_t start = 0; start < first.size(); start += 100) {
    auto begin = first.begin() + static_cast<long>(start);
    EXPECT_TRUE(std::any_of(begin, begin + 100, [](uint8_t b) { return b != 0; }))
        << "bytes " << start << " to " << start + 99 << " were left zero";
  }
  EXPECT_NE(first, second);
}

}  // namespace
