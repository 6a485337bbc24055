#include "base/clock.h"
#include "device/handlers.h"
#include "device/target.h"

namespace {

// The "op" of each switch command, in SwitchCommand order.
const char* const kSwitchNames[kSwitchCommandCount] = {
    "estop", "autostart", "autostop", "setmode_auto", "setmode_manual", "set_tmren", "set_tmrdis",
};

const char* Outcome(bool success) { return success ? "success" : "fail"; }

// Output n of the family's switching scheme. The coil-pair scheme takes an
// 8-bit switch number and on-flag and writes the coil of the pair with
// 0xFF00 either way. The register scheme keeps
// 16 bits of both and writes 1 (on) or 2 (off).
ModbusStatus WriteOutput(Target& t, uint16_t coil_num, uint16_t coil_val) {
  const FamilyMap& f = t.family;
  switch (f.output_switching) {
    case OutputSwitching::kCoilPair: {
      uint8_t n = static_cast<uint8_t>(coil_num);
      bool on = static_cast<uint8_t>(coil_val) == 1;
      uint16_t coil = static_cast<uint16_t>(f.output_base + 2 * n + (on ? 0 : 1));
      return t.master.WriteSingle(t.slave, fn::kWriteSingleCoil, coil, kCoilOn);
    }
    case OutputSwitching::kCommandRegister:
      return t.master.WriteSingle(t.slave, fn::kWriteSingleRegister,
                                  static_cast<uint16_t>(f.output_base + coil_num),
                                  coil_val == 1 ? 1 : 2);
  }
  return modbus_status::kBadFunction;
}

}  // namespace

Reply RunSwitchCommand(const cJSON* request, Call&, Engines& engines, SwitchCommand command) {
  Selected selected = SelectTarget(request, engines);
  bool success = false;
  if (selected.target) {
    Target& t = *selected.target;
    const SingleWrite& w = t.family.switches[command];
    success = t.master.WriteSingle(t.slave, w.function, w.address, w.value) == modbus_status::kOk;
  }
  return OpAndResult(kSwitchNames[command], Outcome(success));
}

Reply StepTimerWeekday(const cJSON* request, Call&, Engines& engines, WeekdayDirection direction) {
  const char* op = direction == WeekdayDirection::kUp ? "tmr_wday_up" : "tmr_wday_down";
  Selected selected = SelectTarget(request, engines);
  if (!selected.target) return OpAndResult(op, Outcome(false));

  Target& t = *selected.target;
  const FamilyMap& f = t.family;
  const SingleWrite& pulse = direction == WeekdayDirection::kUp ? f.weekday_up : f.weekday_down;
  int a = t.master.WriteSingle(t.slave, pulse.function, pulse.address, pulse.value);
  PauseClock(engines).SleepMs(100);
  int b = t.master.WriteSingle(t.slave, pulse.function, pulse.address, f.weekday_off_value);
  uint8_t area[128] = {};
  int c = t.master.Read(t.slave, fn::kReadHoldingRegisters, f.weekday_register, 1, area,
                        sizeof area);

  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();
  cJSON_AddStringToObject(reply, "op", op);
  // Summed without wrapping: no mix of failures adds up to 0.
  cJSON_AddStringToObject(reply, "res", Outcome(a + b + c == 0));
  if (c == modbus_status::kOk) cJSON_AddNumberToObject(reply, "tmr_wday", RegisterAt(area));
  return Reply::Object(reply);
}

Reply RunCoilWrite(const cJSON* request, Call&, Engines& engines) {
  std::optional<uint16_t> coil_num = Member16(request, "coil_num");
  std::optional<uint16_t> coil_val = Member16(request, "coil_val");
  Selected selected = SelectTarget(request, engines);

  // Without a usable selection nothing is sent, and a missing "protocol"
  // must not read as a write that succeeded.
  int res = -1;
  if (selected.target) {
    if (!coil_num || !coil_val) {
      res = kNothingSent;  // no output or no value to switch: nothing sent
    } else {
      res = WriteOutput(*selected.target, *coil_num, *coil_val);
    }
  }
  return OpAndResult("coil_write", res);
}
