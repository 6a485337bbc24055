/*
 * Turns a request into something a handler can write to. SelectTarget resolves the protocol text
 * to a link and family, picks the engine for that link and adds the slave address; handlers then
 * send through the resulting Target. The member readers reduce numbers to 16 bits, and
 * WriteRegisterBlock sends a run of registers in the form the link calls for.
 */
#include "device/target.h"

#include <vector>

#include "base/clock.h"
#include "command/members.h"

namespace {

// Stands in for an engine the front end did not provide: every transaction
// fails as it does on a closed link, and nothing is sent.
class ClosedEngine : public ModbusMaster {
 public:
  explicit ClosedEngine(ModbusStatus status) : status_(status) {}
  ModbusStatus Read(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t) override {
    return status_;
  }
  ModbusStatus WriteSingle(uint8_t, uint8_t, uint16_t, uint16_t) override { return status_; }
  ModbusStatus WriteMultiple(uint8_t, uint16_t, uint16_t, const uint8_t*) override {
    return status_;
  }

 private:
  ModbusStatus status_;
};

ModbusMaster& EngineFor(LinkKind link, Engines& engines) {
  static ClosedEngine closed_serial(modbus_status::kNoPort);
  static ClosedEngine closed_tcp(modbus_status::kNoReply);
  if (link == LinkKind::kSerial) {
    return engines.rtu ? *engines.rtu : closed_serial;
  }
  return engines.tcp ? *engines.tcp : closed_tcp;
}

}  // namespace

uint16_t SlaveId(const cJSON* request) {
  return Member16(request, "slave_id").value_or(0);
}

// Keeps the low 16 bits, so -1 becomes 65535 and 65536 becomes 0; only a member without a usable
// number gives nullopt.
std::optional<uint16_t> Member16(const cJSON* request, const char* name) {
  std::optional<int32_t> value = NumberMember(request, name);
  if (!value) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::optional<std::vector<uint16_t>> AllMembers16(const cJSON* request,
                                                  const std::vector<std::string>& names) {
  std::vector<uint16_t> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    std::optional<uint16_t> value = Member16(request, name.c_str());
    // One unusable member discards the whole list, so callers can index the result by the position
    // of a name.
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

Selected SelectTarget(const cJSON* request, Engines& engines) {
  std::optional<std::string> text = TextMember(request, "protocol");
  if (!text) return {ProtocolOutcome::kNotText, std::nullopt};
  std::optional<ProtocolSelection> selection = ResolveProtocol(*text);
  if (!selection) return {ProtocolOutcome::kUnmatched, std::nullopt};
  Target target{EngineFor(selection->link, engines), static_cast<uint8_t>(SlaveId(request)),
                selection->link, *selection->family};
  return {ProtocolOutcome::kMatched, target};
}

Clock& PauseClock(Engines& engines) {
  return engines.clock ? *engines.clock : SystemClock::Instance();
}

// With singles_over_tcp on a TCP link, each register gets its own write; a failure does not stop
// the rest, and the statuses are added up. Otherwise one transaction carries the whole block and
// its status is returned as it is.
ModbusStatus WriteRegisterBlock(Target& target, uint16_t start, const uint16_t* values,
                                uint16_t count, bool singles_over_tcp) {
  if (singles_over_tcp && target.link == LinkKind::kTcp) {
    ModbusStatus sum = modbus_status::kOk;
    for (uint16_t k = 0; k < count; ++k) {
      sum = AddStatus(sum, target.master.WriteSingle(target.slave, fn::kWriteSingleRegister,
                                                     static_cast<uint16_t>(start + k), values[k]));
    }
    return sum;
  }
  std::vector<uint8_t> data(2u * count);
  for (uint16_t k = 0; k < count; ++k) {
    // Registers travel high byte first: 0x1234 is stored as 12, then 34.
    data[2 * k] = static_cast<uint8_t>(values[k] >> 8);
    data[2 * k + 1] = static_cast<uint8_t>(values[k]);
  }
  return target.master.WriteMultiple(target.slave, start, count, data.data());
}
