#ifndef TARNPLC_DEVICE_TARGET_H_
#define TARNPLC_DEVICE_TARGET_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "device/protocol.h"
#include "modbus/master.h"

class Clock;

// What the device commands act on: the transaction engines of the two links
// and the clock they pause by. An engine left null acts as a closed link; a
// null clock is the system clock.
struct Engines {
  ModbusMaster* rtu = nullptr;  // Modbus RTU over the serial link
  ModbusMaster* tcp = nullptr;  // Modbus TCP over the TCP link
  Clock* clock = nullptr;
};

// The "res" of a command that sent nothing: an unknown selection, or a
// request that lacks a value it would have to make up.
constexpr ModbusStatus kNothingSent = -8;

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
Selected SelectTarget(const cJSON* request, Engines& engines);

// The pause clock of the call: the engines', or the system clock.
Clock& PauseClock(Engines& engines);

// The low 16 bits of a number member; nullopt when missing or not a number.
std::optional<uint16_t> Member16(const cJSON* request, const char* name);

// The low 16 bits of each named number member, in order; nullopt when any
// of them is missing or not a number, so that no value is made up.
std::optional<std::vector<uint16_t>> AllMembers16(const cJSON* request,
                                                  const std::vector<std::string>& names);

// Writes consecutive registers from start: one write-multiple (values high
// byte first), or, when singles_over_tcp is set and the link is TCP, one
// write-single (function 6) per register in order. Gives the step status.
ModbusStatus WriteRegisterBlock(Target& target, uint16_t start, const uint16_t* values,
                                uint16_t count, bool singles_over_tcp);

#endif  // TARNPLC_DEVICE_TARGET_H_
