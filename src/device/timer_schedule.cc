/*
 * Writes an eight-slot timer schedule to a PLC, or reads it back, and reports the result as a JSON
 * object. Both handlers pause, resolve the request to an engine and an address map, then run their
 * Modbus steps in a fixed order: a write sends the times and then the enables, while a read first
 * sends the family's read request and then fetches times, enables and weekday. A failed step does
 * not stop the later ones; the statuses are summed into the reply. A request without a text
 * protocol gets no reply at all.
 */
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "device/handlers.h"
#include "device/target.h"

namespace {

constexpr int kSlots = 8;
constexpr int kTimes = 4 * kSlots;  // the times block: 32 registers

const char* const kTimeParts[] = {"onhour", "onmin", "offhour", "offmin"};

// Time member k of the block order: "t1_onhour", "t1_onmin", ... "t8_offmin".
std::string TimeMember(int k) {
  // The longest name, such as t8_offhour, has ten characters, so it fits. For k = 5, 5 / 4 + 1 is
  // 2 and 5 % 4 is 1, which gives t2_onmin.
  char name[16];
  std::snprintf(name, sizeof name, "t%d_%s", k / 4 + 1, kTimeParts[k % 4]);
  return name;
}

// Names count slots from 1, so callers that loop from 0 pass s + 1.
std::string EnableMember(int slot) {
  char name[16];
  std::snprintf(name, sizeof name, "t%d_en", slot);
  return name;
}

ModbusStatus Write(Target& t, const SingleWrite& w) {
  return t.master.WriteSingle(t.slave, w.function, w.address, w.value);
}

}  // namespace

Reply WriteTimerSchedule(const cJSON* request, Call&, Engines& engines) {
  Clock& clock = PauseClock(engines);
  clock.SleepMs(100);

  // Built once, on the first call. Its order is the register order, which lets the collected
  // values go out as one block.
  static const std::vector<std::string> kTimeMembers = [] {
    std::vector<std::string> names;
    for (int k = 0; k < kTimes; ++k) names.push_back(TimeMember(k));
    return names;
  }();
  std::optional<std::vector<uint16_t>> times = AllMembers16(request, kTimeMembers);
  uint16_t enables[kSlots];
  for (int s = 0; s < kSlots; ++s) {
    // Unlike a missing time, a missing enable does not refuse the request: it is written as 0.
    enables[s] = Member16(request, EnableMember(s + 1).c_str()).value_or(0);
  }
  Selected selected = SelectTarget(request, engines);
  if (selected.outcome == ProtocolOutcome::kNotText) return Reply::None();

  // A missing time member would be written as a made-up time: such a
  // request is handled like an unknown selection and sends nothing.
  Target* t = times && selected.target ? &*selected.target : nullptr;

  ModbusStatus res1 = kNothingSent;
  if (t) {
    res1 = WriteRegisterBlock(*t, t->family.times_start, times->data(), kTimes,
                              t->family.times_tcp_as_singles);
    // Sent even when the times failed, so res1 covers both: -3 and 0 give -3.
    res1 = AddStatus(res1, Write(*t, t->family.schedule_written));
  }
  clock.SleepMs(t ? 200 : 100);

  ModbusStatus res2 = kNothingSent;
  if (t) {
    const FamilyMap& f = t->family;
    res2 = modbus_status::kOk;
    for (int s = 0; s < kSlots; ++s) {
      uint16_t value = enables[s];
      // Only the exact value 65280 is replaced; a 7, for instance, goes out as 7.
      if (f.enable_ff00_as_one && value == kCoilOn) value = 1;
      res2 = AddStatus(res2, t->master.WriteSingle(t->slave, f.enable_write_function,
                                                   static_cast<uint16_t>(f.enable_start + s),
                                                   value));
    }
    res2 = AddStatus(res2, Write(*t, f.schedule_written));
  }
  clock.SleepMs(t ? 200 : 100);

  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();
  cJSON_AddStringToObject(reply, "op", "tmr_write");
  cJSON_AddNumberToObject(reply, "res", res1 + res2);
  cJSON_AddNumberToObject(reply, "res1", res1);
  cJSON_AddNumberToObject(reply, "res2", res2);
  cJSON_AddNumberToObject(reply, "res3", 0);
  return Reply::Object(reply);
}

Reply ReadTimerSchedule(const cJSON* request, Call&, Engines& engines) {
  Clock& clock = PauseClock(engines);
  clock.SleepMs(100);

  Selected selected = SelectTarget(request, engines);
  if (selected.outcome == ProtocolOutcome::kNotText) return Reply::None();
  if (!selected.target) {
    // Nothing was read, so no schedule, enable or weekday is reported, and
    // there is nothing to pause for.
    cJSON* reply = cJSON_CreateObject();
    if (!reply) return Reply::None();
    cJSON_AddStringToObject(reply, "op", "tmr_read");
    cJSON_AddNumberToObject(reply, "res1", kNothingSent);
    cJSON_AddNumberToObject(reply, "res2", kNothingSent);
    cJSON_AddNumberToObject(reply, "res", -16);
    return Reply::Object(reply);
  }

  Target& t = *selected.target;
  const FamilyMap& f = t.family;
  Write(t, f.schedule_read_request);  // the PLC answers the reads either way
  clock.SleepMs(100);

  uint8_t b[kReplyArea] = {};
  ModbusStatus res1 = modbus_status::kOk;
  if (t.link == LinkKind::kSerial) {
    // The RTU reads come in pieces, which for some families overlap; the
    // last bytes to land at offsets 0..63 are the times block in order.
    for (const TimesRead& r : f.rtu_times_reads) {
      // The capacity is what remains behind the offset, so it ends where the buffer ends: offset
      // 16 leaves 244 of 260 bytes.
      res1 = AddStatus(res1, t.master.Read(t.slave, fn::kReadHoldingRegisters, r.start, r.count,
                                           b + r.offset, static_cast<uint16_t>(kReplyArea - r.offset)));
    }
  } else {
    res1 = t.master.Read(t.slave, fn::kReadHoldingRegisters, f.times_start, kTimes, b, kReplyArea);
  }

  cJSON* reply = cJSON_CreateObject();
  if (!reply) return Reply::None();
  // Runs even after a failed read; bytes that no read filled are still 0 and are reported as times
  // of 0.
  for (int k = 0; k < kTimes; ++k) {
    cJSON_AddNumberToObject(reply, TimeMember(k).c_str(), RegisterAt(b + 2 * k));
  }

  // The buffer is reused, and leftover times must not pass for enables.
  std::memset(b, 0, sizeof b);
  ModbusStatus e = t.master.Read(t.slave, f.enable_read_function, f.enable_start, kSlots, b, kReplyArea);
  clock.SleepMs(100);
  if (e == modbus_status::kOk) {
    // The enables are left out when their read fails. With coils, a first byte of 0x05 gives 1 for
    // slots 1 and 3.
    for (int s = 0; s < kSlots; ++s) {
      // Coils come packed one bit per slot; registers one per slot.
      int value = f.enable_read_function == fn::kReadCoils ? (b[0] >> s) & 1
                                                            : RegisterAt(b + 2 * s);
      cJSON_AddNumberToObject(reply, EnableMember(s + 1).c_str(), value);
    }
  }
  clock.SleepMs(100);

  ModbusStatus w = t.master.Read(t.slave, fn::kReadHoldingRegisters, f.weekday_register, 1, b, kReplyArea);
  if (w == modbus_status::kOk) cJSON_AddNumberToObject(reply, "tmr_wday", RegisterAt(b));

  cJSON_AddStringToObject(reply, "op", "tmr_read");
  cJSON_AddNumberToObject(reply, "res1", res1);
  cJSON_AddNumberToObject(reply, "res2", e);
  // The weekday status has no member of its own and counts only here: -4, -1 and -1 give -6.
  cJSON_AddNumberToObject(reply, "res", res1 + e + w);
  return Reply::Object(reply);
}
