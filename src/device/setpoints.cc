#include "device/handlers.h"
#include "device/target.h"

namespace {

// The set-points in handling order; FamilyMap::setpoints holds their registers.
const std::vector<std::string> kSetpointMembers = {"temp_acon", "temp_acoff", "temp_stop"};

}  // namespace

Reply WriteTemperatureSetpoints(const cJSON* request, Call&, Engines& engines) {
  std::optional<std::vector<uint16_t>> values = AllMembers16(request, kSetpointMembers);
  Selected selected = SelectTarget(request, engines);

  // A missing set-point would be written as a made-up temperature: such a
  // request is refused like an unknown selection.
  ModbusStatus res = kNothingSent;
  if (selected.target && values) {
    Target& t = *selected.target;
    res = modbus_status::kOk;
    for (int k = 0; k < 3; ++k) {
      uint16_t address = t.family.setpoints[k];
      ModbusStatus status;
      if (t.family.setpoints_write_multiple) {
        const uint8_t data[2] = {static_cast<uint8_t>((*values)[k] >> 8),
                                 static_cast<uint8_t>((*values)[k])};
        status = t.master.WriteMultiple(t.slave, address, 1, data);
      } else {
        status = t.master.WriteSingle(t.slave, fn::kWriteSingleRegister, address, (*values)[k]);
      }
      res = AddStatus(res, status);
    }
  }
  return OpAndResult("temp_write", res);
}

Reply ReadTemperatureSetpoints(const cJSON* request, Call&, Engines& engines) {
  // Created before any read: without a reply nothing is sent.
  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();

  Selected selected = SelectTarget(request, engines);
  ModbusStatus res = kNothingSent;
  if (selected.target) {
    Target& t = *selected.target;
    res = modbus_status::kOk;
    uint8_t area[kReplyArea] = {};
    for (int k = 0; k < 3; ++k) {
      res = AddStatus(res, t.master.Read(t.slave, fn::kReadHoldingRegisters, t.family.setpoints[k],
                                         1, area, sizeof area));
      // A set-point is shown only when it and every one before it was read.
      if (res == modbus_status::kOk) {
        cJSON_AddNumberToObject(reply, kSetpointMembers[k].c_str(), RegisterAt(area));
      }
    }
  }
  cJSON_AddStringToObject(reply, "op", "temp_read");
  cJSON_AddNumberToObject(reply, "res", res);
  return Reply::Object(reply);
}
