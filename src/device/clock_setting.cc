#include "device/handlers.h"
#include "device/target.h"

namespace {

// The clock block's members, in register order.
const std::vector<std::string> kClockMembers = {"year_set", "month_set", "mday_set",
                                                "hour_set", "min_set",   "sec_set"};

}  // namespace

Reply SetPlcClock(const cJSON* request, Call&, Engines& engines) {
  std::optional<std::vector<uint16_t>> block = AllMembers16(request, kClockMembers);
  Selected selected = SelectTarget(request, engines);

  // A missing date or time field would set the clock to a made-up value:
  // such a request is refused like an unknown selection.
  ModbusStatus res = kNothingSent;
  if (selected.target && block) {
    Target& t = *selected.target;
    const FamilyMap& f = t.family;
    res = WriteRegisterBlock(t, f.clock_block, block->data(), 6, f.clock_tcp_as_singles);
    if (f.clock_has_apply) {
      const SingleWrite& w = f.clock_apply;
      res = AddStatus(res, t.master.WriteSingle(t.slave, w.function, w.address, w.value));
    }
  }
  return OpAndResult("rtc_set", res);
}
