/*
 * Gathers a request from pieces that arrive over time, marks it spoiled when a gap or its length
 * rules it out, and works out when the reply may start. due_ns has to be read before Finish, which
 * empties the bytes it counts.
 */
#include "sim/paced_line.h"

#include <modbus/modbus.h>

#include <algorithm>

namespace paced {

void Request::Take(const uint8_t* data, size_t length, int64_t now_ns) {
  if (length == 0) return;
  if (bytes_.empty()) first_ns_ = now_ns;
  if (!bytes_.empty() && now_ns - last_ns_ > kMaxByteGapNs) spoiled_ = true;
  // Nothing longer is a request; the rest is noise that spoils it anyway.
  if (bytes_.size() + length > MODBUS_RTU_MAX_ADU_LENGTH) {
    spoiled_ = true;
  } else {
    bytes_.insert(bytes_.end(), data, data + length);
  }
  last_ns_ = now_ns;
}

int64_t Request::due_ns() const {
  const size_t later_bytes = bytes_.empty() ? 0 : bytes_.size() - 1;
  // Eight bytes taken at 0 have crossed by 7 * 1145833 = 8020831 ns.
  const int64_t crossed = first_ns_ + static_cast<int64_t>(later_bytes) * kCharacterNs;
  return std::max(last_ns_, crossed) + kTurnaroundNs;
}

std::vector<uint8_t> Request::Finish() {
  std::vector<uint8_t> bytes;
  if (!spoiled_) bytes.swap(bytes_);
  bytes_.clear();
  spoiled_ = false;
  return bytes;
}

}  // namespace paced
