/*
 * Checks the CRC against a known request and the splitter against whole, damaged and cut-off
 * chunks. The helpers build frames with their CRC, join them and collect what SplitRtuFrames hands
 * on, so a case is bytes in and frames out.
 */
#include "sim/slave.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low byte first, the order SplitRtuFrames checks: a CRC of 0x1E24 becomes 0x24, 0x1E.
Bytes WithCrc(Bytes frame) {
  uint16_t crc = Crc16(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<Bytes> Split(const Bytes& chunk) {
  std::vector<Bytes> frames;
  // The pointer leads into chunk, so each frame is copied for the comparison.
  SplitRtuFrames(chunk.data(), chunk.size(),
                 [&](const uint8_t* frame, int length) { frames.emplace_back(frame, frame + length); });
  return frames;
}

TEST(RtuFraming, CrcIsTheModbusOne) {
  // Read of register 66 from slave 1, as the weekday step sends it.
  EXPECT_EQ(WithCrc({0x01, 0x03, 0x00, 0x42, 0x00, 0x01}), (Bytes{0x01, 0x03, 0x00, 0x42, 0x00, 0x01, 0x24, 0x1E}));
}

TEST(RtuFraming, ChunksSplitByFunctionLengthAndStopAtTheFirstBadPiece) {
  const Bytes read = WithCrc({1, 3, 0x04, 0xB0, 0, 1});
  // Eleven bytes with its CRC: 9 plus the byte count of 2 at index 6.
  const Bytes write16 = WithCrc({2, 16, 0x04, 0xB0, 0, 1, 2, 0, 28});
  const Bytes unknown = WithCrc({1, 0x41, 9, 9});
  Bytes bad_crc = read;
  // Spoils the last CRC byte of the 8-byte read.
  bad_crc[7] ^= 1;
  const struct {
    Bytes chunk;
    std::vector<Bytes> frames;
  } cases[] = {
      {read, {read}},
      {Join({read, write16}), {read, write16}},
      {Join({bad_crc, read}), {}},
      {Join({read, {0xFF, 0x00}}), {read}},
      {unknown, {unknown}},                                   // answered with "illegal function"
      {WithCrc({1, 16, 0x04}), {}},                           // too short to hold its byte count
      {WithCrc({1, 16, 0x04, 0xB0, 0, 1, 200, 0, 28}), {}},   // claims more than came
      {{1, 3}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.chunk), c.frames);
}

}  // namespace
