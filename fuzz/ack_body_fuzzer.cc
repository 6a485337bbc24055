// Any body posted to /alarms/ack: taken only as every alarm or one id the
// board may give (a whole number from 1 to 2^53).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/ack_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<AckRequest> ack = ParseAckBody(std::string(reinterpret_cast<const char*>(data), size));
  if (ack && !ack->all && (ack->id < 1 || ack->id > (int64_t{1} << 53))) std::abort();
  return 0;
}
