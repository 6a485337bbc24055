#include "mqtt/state_gate.h"

#include <gtest/gtest.h>

namespace {

// A cabinet's states as the scan's polls bring them, on a made-up clock.
TEST(StateGate, OnlyChangesAndAtMostOnceASecondPerKey) {
  StateGate gate(1000);
  struct Step {
    int64_t at_ms;
    const char* key;
    const char* content;
    bool due;
  };
  const Step steps[] = {
      {0, "c1", "A", true},       // the first one
      {0, "c2", "A", true},       // another cabinet has its own
      {400, "c1", "A", false},    // unchanged
      {500, "c1", "B", false},    // changed, but too soon
      {999, "c1", "B", false},
      {1000, "c1", "B", true},    // a second after the last sent
      {1200, "c1", "A", false},
      {1900, "c1", "B", false},   // back to what was sent: no change
      {5000, "c1", "B", false},
      {5000, "c1", "C", true},    // a change long after goes at once
  };
  for (const Step& s : steps) {
    EXPECT_EQ(gate.Due(s.key, s.content, s.at_ms), s.due) << s.at_ms << " " << s.key << " " << s.content;
  }
}

}  // namespace
