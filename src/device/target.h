#ifndef TARNPLC_DEVICE_TARGET_H_
#define TARNPLC_DEVICE_TARGET_H_

#include <cstdint>
#include <optional>

#include <cjson/cJSON.h>

#include "device/protocol.h"
#include "modbus/master.h"

class Clock;
struct Services;

// What every device command needs once it knows where to go: the engine of
// the selected link, the slave address and the family's address map.
struct Target {
  ModbusMaster& master;
  uint8_t slave;  // RTU slave address; the TCP engine ignores it
  LinkKind link;
  const FamilyMap& family;
};

// How a request's "protocol" member came out.
enum class ProtocolOutcome : uint8_t {
  kNotText,    // missing, or not a JSON string
  kUnmatched,  // a text naming none of the four selections
  kMatched,
};

struct Selected {
  ProtocolOutcome outcome;
  std::optional<Target> target;  // set when kMatched
};

// The low 16 bits of "slave_id", 0 when it is missing or not a number.
uint16_t SlaveId(const cJSON* request);

// Looks up "protocol" and "slave_id" and picks the engine for the link.
Selected SelectTarget(const cJSON* request, Services& services);

// The pause clock of the call: the service's, or the system clock.
Clock& PauseClock(Services& services);

// The low 16 bits of a number member; nullopt when missing or not a number.
std::optional<uint16_t> Member16(const cJSON* request, const char* name);

// Writes consecutive registers from start: one write-multiple (values high
// byte first), or, when singles_over_tcp is set and the link is TCP, one
// write-single (function 6) per register in order. Gives the step status.
ModbusStatus WriteRegisterBlock(Target& target, uint16_t start, const uint16_t* values,
                                uint16_t count, bool singles_over_tcp);

#endif  // TARNPLC_DEVICE_TARGET_H_
