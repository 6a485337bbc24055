/*
 * Parses dotted decimal text by hand into one number and tests its top byte for loopback.
 */
#include "base/ipv4.h"

std::optional<uint32_t> ParseIpv4(const std::string& text) {
  uint32_t address = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    size_t start = at;
    unsigned value = 0;
    // Stops after three digits, so in "1.2.3.1000" the last 0 is left over and fails the end
    // check.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    size_t digits = at - start;
    // "010" would be octal to some readers and decimal to others.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    // Earlier parts move up a byte: 192 then 168 gives 0xC0, then 0xC0A8.
    address = address << 8 | value;
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

bool IsLoopbackAddress(const std::string& text) {
  std::optional<uint32_t> address = ParseIpv4(text);
  return address && IsLoopback(*address);
}
