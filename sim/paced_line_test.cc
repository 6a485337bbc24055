/*
 * Checks the 9600 baud constants and runs one Request through pieces with set arrival times,
 * comparing the due time and the bytes kept. No clock is read, so the results don't depend on the
 * machine's speed.
 */
#include "sim/paced_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = 1000000;

TEST(PacedLine, TimesAreThoseOfElevenBitsAt9600Baud) {
  // 11 * 10^9 / 9600 is 1145833.33; integer division drops the fraction.
  EXPECT_EQ(paced::kCharacterNs, 1145833);
  // A 17-register read's 39-byte reply takes 44.7 ms on the wire.
  EXPECT_EQ(paced::ByteDoneNs(0, 38) / 100000, 446);
  // 7 * 1145833 / 2 + 2000000 gives 6010415 ns.
  EXPECT_GT(paced::kTurnaroundNs, 4 * kMs);
  EXPECT_LT(paced::kTurnaroundNs, 10 * kMs);
}

TEST(PacedLine, RequestsWithGapsAreDroppedWholeAndRepliesWaitForTheRequestsWireTime) {
  constexpr int64_t kChar = paced::kCharacterNs;
  struct Piece {
    int64_t at_ns;
    size_t length;
  };
  const struct {
    const char* what;
    std::vector<Piece> pieces;
    size_t kept;
    int64_t last_byte_crossed_ns;  // the reply is due a turnaround later
  } cases[] = {
      {"in one piece", {{0, 8}}, 8, 7 * kChar},
      {"one byte", {{5 * kMs, 1}}, 1, 5 * kMs},
      {"pieces a character apart", {{0, 3}, {kChar, 5}}, 8, 7 * kChar},
      {"bytes slower than the wire", {{0, 1}, {kChar + kMs / 2, 1}, {2 * kChar + kMs, 1}}, 3, 2 * kChar + kMs},
      {"a gap of two characters", {{0, 3}, {2 * kChar, 5}}, 0, 7 * kChar},
      {"a gap after the byte count", {{0, 7}, {1 * kMs, 2}, {4 * kMs, 2}}, 0, 10 * kChar},
      {"longer than any request", {{0, 200}, {kMs, 100}}, 0, 199 * kChar},
  };
  paced::Request request;
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(300, 0x11);
    for (const Piece& piece : c.pieces) request.Take(bytes.data(), piece.length, piece.at_ns);
    // This comes before Finish, which empties the bytes that due_ns counts. A spoiled request
    // still has a due time: after the two-character gap it is reckoned from all 8 bytes.
    EXPECT_EQ(request.due_ns(), c.last_byte_crossed_ns + paced::kTurnaroundNs) << c.what;
    EXPECT_EQ(request.Finish().size(), c.kept) << c.what;
    EXPECT_TRUE(request.empty()) << c.what << ": the next request starts afresh";
  }
}

}  // namespace
