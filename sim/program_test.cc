/*
 * Runs ParseSlaveList over accepted and refused lists, checking the result, its order and that a
 * refusal leaves the output alone.
 */
#include "sim/program.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SimCommandLine, SlaveListsTakeNumbersAndRanges) {
  const struct {
    const char* text;
    bool ok;
    std::vector<int> slaves;
  } cases[] = {
      {"1-8", true, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"1,3,5-8", true, {1, 3, 5, 6, 7, 8}},
      {"7,2,2-3", true, {2, 3, 7}},
      {"247", true, {247}},
      {"4-4", true, {4}},
      {"0", false, {}},
      {"248", false, {}},
      {"5-3", false, {}},
      {"1,", false, {}},
      {",1", false, {}},
      {"1-", false, {}},
      {"1-2-3", false, {}},
      {"+3", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    // 99 is in no expected list, so an accepted text has to replace the old content, and a refused
    // one has to keep it.
    std::vector<int> slaves = {99};
    EXPECT_EQ(ParseSlaveList(c.text, &slaves), c.ok) << c.text;
    EXPECT_EQ(slaves, c.ok ? c.slaves : std::vector<int>{99}) << c.text << ": a refused list changes nothing";
  }
}

}  // namespace
