#include "device/handlers.h"
#include "device/target.h"

namespace {

// The clock block's members, in register order.
const char* const kClockMembers[] = {"year_set", "month_set", "mday_set",
                                     "hour_set", "min_set",   "sec_set"};

}  // namespace

Reply SetPlcClock(const cJSON* request, Call& call) {
  uint16_t block[6];
  bool complete = true;
  for (int k = 0; k < 6; ++k) {
    std::optional<uint16_t> value = Member16(request, kClockMembers[k]);
    complete = complete && value.has_value();
    block[k] = value.value_or(0);
  }
  Selected selected = SelectTarget(request, call.services);

  // A missing date or time field would set the clock to a made-up value:
  // such a request is refused like an unknown selection.
  ModbusStatus res = -8;
  if (selected.target && complete) {
    Target& t = *selected.target;
    const FamilyMap& f = t.family;
    res = WriteRegisterBlock(t, f.clock_block, block, 6, f.clock_tcp_as_singles);
    if (f.clock_has_apply) {
      const SingleWrite& w = f.clock_apply;
      res = AddStatus(res, t.master.WriteSingle(t.slave, w.function, w.address, w.value));
    }
  }
  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();
  cJSON_AddStringToObject(reply, "op", "rtc_set");
  cJSON_AddNumberToObject(reply, "res", res);
  return Reply::Object(reply);
}
