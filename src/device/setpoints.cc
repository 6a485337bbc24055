#include "device/handlers.h"
#include "device/target.h"

namespace {

// The set-points in handling order; FamilyMap::setpoints holds their registers.
const char* const kSetpointMembers[] = {"temp_acon", "temp_acoff", "temp_stop"};

}  // namespace

Reply WriteTemperatureSetpoints(const cJSON* request, Call& call) {
  uint16_t values[3];
  bool complete = true;
  for (int k = 0; k < 3; ++k) {
    std::optional<uint16_t> value = Member16(request, kSetpointMembers[k]);
    complete = complete && value.has_value();
    values[k] = value.value_or(0);
  }
  Selected selected = SelectTarget(request, call.services);

  // A missing set-point would be written as a made-up temperature: such a
  // request is refused like an unknown selection.
  ModbusStatus res = -8;
  if (selected.target && complete) {
    Target& t = *selected.target;
    res = modbus_status::kOk;
    for (int k = 0; k < 3; ++k) {
      uint16_t address = t.family.setpoints[k];
      ModbusStatus status;
      if (t.family.setpoints_write_multiple) {
        const uint8_t data[2] = {static_cast<uint8_t>(values[k] >> 8),
                                 static_cast<uint8_t>(values[k])};
        status = t.master.WriteMultiple(t.slave, address, 1, data);
      } else {
        status = t.master.WriteSingle(t.slave, fn::kWriteSingleRegister, address, values[k]);
      }
      res = AddStatus(res, status);
    }
  }
  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();
  cJSON_AddStringToObject(reply, "op", "temp_write");
  cJSON_AddNumberToObject(reply, "res", res);
  return Reply::Object(reply);
}

Reply ReadTemperatureSetpoints(const cJSON* request, Call& call) {
  // Created before any read: without a reply nothing is sent.
  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();

  Selected selected = SelectTarget(request, call.services);
  ModbusStatus res = -8;
  if (selected.target) {
    Target& t = *selected.target;
    res = modbus_status::kOk;
    uint8_t area[260] = {};
    for (int k = 0; k < 3; ++k) {
      res = AddStatus(res, t.master.Read(t.slave, fn::kReadHoldingRegisters, t.family.setpoints[k],
                                         1, area, sizeof area));
      // A set-point is shown only when it and every one before it was read.
      if (res == modbus_status::kOk) {
        cJSON_AddNumberToObject(reply, kSetpointMembers[k], area[0] * 256 + area[1]);
      }
    }
  }
  cJSON_AddStringToObject(reply, "op", "temp_read");
  cJSON_AddNumberToObject(reply, "res", res);
  return Reply::Object(reply);
}
