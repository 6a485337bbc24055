#ifndef TARNPLC_HOST_ACK_BODY_H_
#define TARNPLC_HOST_ACK_BODY_H_

#include <cstdint>
#include <optional>
#include <string>

// What POST /alarms/ack asks: one alarm by its id, or every one.
struct AckRequest {
  bool all = false;
  int64_t id = 0;  // when not `all`
};

// The body {"all": true} or {"id": N} with N a whole number from 1 to 2^53
// (the ids the board gives; a JSON number holds no larger whole number
// exactly); nullopt for anything else: other JSON, an id that is a string,
// negative, fractional or out of range, text after the object.
std::optional<AckRequest> ParseAckBody(const std::string& body);

#endif  // TARNPLC_HOST_ACK_BODY_H_
