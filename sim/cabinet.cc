/*
 * Simulates one PLC cabinet on top of Modbus registers and coils. AfterWrite expects the master's
 * values to be in memory already, acts on the command points that the write touched and then runs
 * Control. Update advances the clock, lets the measurements drift, writes them to their registers
 * and runs Control as well. Control reads those registers back rather than the exact values, so it
 * has to run after whatever changes them. The timer schedule it follows is a private copy, which
 * changes only when the master signals that a new one was written.
 */
#include "sim/cabinet.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/local_time.h"

namespace {

// The order is that of MeasurementIndex, and kStartValues follows it too. The constructor pairs
// them by index, so an entry moved in one place must move in all three.
const char* const kMeasurementKeys[] = {"temp",   "humi",   "volt_u", "volt_v", "volt_w",
                                        "curr_u", "curr_v", "curr_w", "power"};
const char* const kFlagKeys[] = {"comm", "mode", "tmr_en", "smoke", "hightemp_alarm", "automanual"};
const char* const kClockKeys[] = {"year", "month", "mday", "hour", "min", "sec", "wday"};

// Where the cabinet starts: a warm summer day, loads off, 1000 kWh metered.
constexpr double kStartValues[] = {26, 55, 221, 220, 222, 0, 0, 0, 1000};
constexpr double kAmbient = 32;       // where the cabinet warms to without cooling
constexpr double kCooled = 18;        // where the air conditioner would bring it
// Time constant of warming and cooling: about 45% of the gap to the target closes in 60 s and
// about 63% in 100 s.
constexpr double kThermalSeconds = 100;
// Indexed by output from zero. Spread by PhaseOf, the seven loads draw 4+2+2 = 8 A, 3+3 = 6 A and
// 5+4 = 9 A on the three phases; the air conditioner, last, adds 8 A to the second.
constexpr double kLoadAmps[Cabinet::kOutputs] = {4, 3, 5, 2, 3, 4, 2, 8};
constexpr uint16_t kSetpointDefaults[3] = {30, 25, 45};  // AC on, AC off, shutdown

// Callers index the poll table with the result unchecked, which is why a missing key ends the
// program instead of returning -1.
int FindPoll(const FamilyMap& family, const char* key) {
  for (size_t i = 0; i < kPollReads; ++i) {
    if (std::strcmp(family.poll[i].key, key) == 0) return static_cast<int>(i);
  }
  std::abort();  // every family polls every key
}

int PhaseOf(int output) { return output % 3; }

}  // namespace

// The family is kept by reference and must outlive the cabinet. Because now_ already equals now,
// the closing Update sees zero elapsed seconds: it fills the clock and measurement registers
// without any drift.
Cabinet::Cabinet(const FamilyMap& family, time_t now, uint32_t seed)
    : family_(family), memory_(family), random_(seed), now_(now) {
  for (int i = 0; i < kMeasurements; ++i) {
    measurements_[i].poll = FindPoll(family, kMeasurementKeys[i]);
    measurements_[i].value = kStartValues[i];
  }
  PutPoll("comm", 1);
  PutPoll("mode", 1);
  Put(TableOf(family.switches[kSetmodeAuto].function), family.switches[kSetmodeAuto].address,
      StoredValue(family.switches[kSetmodeAuto]));
  for (int i = 0; i < 3; ++i) Put(Table::kHoldingRegister, family.setpoints[i], kSetpointDefaults[i]);
  std::tm local = LocalTime(now);
  // tm_wday counts Sunday as 0, while the register runs from 1 for Monday to 7 for Sunday.
  Put(Table::kHoldingRegister, family.weekday_register, local.tm_wday == 0 ? 7 : local.tm_wday);
  Update(now);
}

uint16_t Cabinet::GetPoll(const char* key) const {
  const PollRead& read = family_.poll[FindPoll(family_, key)];
  return Get(TableOf(read.function), read.start);
}

void Cabinet::PutPoll(const char* key, uint16_t value) {
  const PollRead& read = family_.poll[FindPoll(family_, key)];
  Put(TableOf(read.function), read.start, value);
}

// Here n counts from zero, while the keys count from one: n = 7 is "Y8".
void Cabinet::SetOutput(int n, bool on) {
  const PollRead& y = family_.poll[FindPoll(family_, "Y")];
  Put(TableOf(y.function), static_cast<uint16_t>(y.start + n), on);
}

void Cabinet::SwitchLoads(bool on) {
  for (int n = 0; n < kOutputs; ++n) {
    if (n != kAirConditioner) SetOutput(n, on);
  }
}

uint16_t Cabinet::Weekday() const { return Get(Table::kHoldingRegister, family_.weekday_register); }

void Cabinet::StepWeekday(int step) {
  int day = Weekday();
  if (day < 1 || day > 7) day = 1;
  // Adding 7 keeps the remainder from going negative: from day 1, a step of -1 gives (0 - 1 + 7) %
  // 7 + 1 = 7, and from day 7 a step of 1 gives 1.
  day = (day - 1 + step + 7) % 7 + 1;
  Put(Table::kHoldingRegister, family_.weekday_register, static_cast<uint16_t>(day));
}

void Cabinet::WriteClock() {
  // The PLC clock is kept only as an offset from the host's, so it goes on running after being set
  // and needs no ticking of its own.
  time_t plc = now_ + clock_offset_;
  std::tm t = LocalTime(plc);
  const uint16_t values[7] = {static_cast<uint16_t>(t.tm_year + 1900),
                              static_cast<uint16_t>(t.tm_mon + 1),
                              static_cast<uint16_t>(t.tm_mday),
                              static_cast<uint16_t>(t.tm_hour),
                              static_cast<uint16_t>(t.tm_min),
                              static_cast<uint16_t>(t.tm_sec),
                              static_cast<uint16_t>(t.tm_wday == 0 ? 7 : t.tm_wday)};
  const PollRead& clock = family_.poll[FindPoll(family_, "clock")];
  for (int i = 0; i < 7; ++i) Put(Table::kHoldingRegister, static_cast<uint16_t>(clock.start + i), values[i]);
}

// A real-time clock chip takes only a valid date; anything else leaves it running.
void Cabinet::SetClockFromBlock() {
  uint16_t v[6];
  for (int i = 0; i < 6; ++i) v[i] = Get(Table::kHoldingRegister, static_cast<uint16_t>(family_.clock_block + i));
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (v[0] % 4 == 0 && v[0] % 100 != 0) || v[0] % 400 == 0;
  // The month is checked before it indexes kDays. The table gives February 29 days and one is
  // taken off outside leap years, so 29 February passes for 2024 and fails for 2023.
  bool valid = v[0] >= 1970 && v[0] <= 2099 && v[1] >= 1 && v[1] <= 12 && v[2] >= 1 &&
               v[2] <= kDays[v[1] - 1] - (v[1] == 2 && !leap ? 1 : 0) && v[3] < 24 && v[4] < 60 && v[5] < 60;
  if (valid) {
    struct tm t = {};
    t.tm_year = v[0] - 1900;
    t.tm_mon = v[1] - 1;
    t.tm_mday = v[2];
    t.tm_hour = v[3];
    t.tm_min = v[4];
    t.tm_sec = v[5];
    // Lets mktime work out whether daylight saving time applies to the date; a fixed 0 could shift
    // the clock by an hour in summer.
    t.tm_isdst = -1;
    clock_offset_ = mktime(&t) - now_;
  }
  // Runs for a refused date too, so that the polled clock registers show at once which time the
  // PLC really keeps.
  WriteClock();
}

// Takes the master's block into the private copy. Until this runs, edits to the block have no
// effect on what Control switches.
void Cabinet::StoreSchedule() {
  Table enables = TableOf(family_.enable_write_function);
  for (int i = 0; i < 32; ++i) schedule_times_[i] = Get(Table::kHoldingRegister, static_cast<uint16_t>(family_.times_start + i));
  for (int i = 0; i < 8; ++i) schedule_enables_[i] = Get(enables, static_cast<uint16_t>(family_.enable_start + i));
}

void Cabinet::PresentSchedule() {
  Table enables = TableOf(family_.enable_write_function);
  for (int i = 0; i < 32; ++i) Put(Table::kHoldingRegister, static_cast<uint16_t>(family_.times_start + i), schedule_times_[i]);
  for (int i = 0; i < 8; ++i) Put(enables, static_cast<uint16_t>(family_.enable_start + i), schedule_enables_[i]);
}

bool Cabinet::WriteRange::Touches(Table t, uint16_t address) const {
  // Comparing the distance from start with count makes a range of start 10, count 3 cover 10 to
  // 12, and a count of 0 cover nothing.
  return t == table && address >= start && address - start < count;
}

bool Cabinet::WriteRange::Touches(const SingleWrite& w) const {
  return Touches(TableOf(w.function), w.address);
}

// The reactions come before Control, so a new mode, set-point or clock takes effect within the
// same write instead of waiting for the next Update.
void Cabinet::AfterWrite(Table table, uint16_t start, uint16_t count) {
  const WriteRange range{table, start, count};
  ActOnOutputCommands(range);
  ActOnSwitches(range);
  ActOnWeekdayAndClock(range);
  ActOnSchedule(range);
  Control();
}

void Cabinet::Clear(const SingleWrite& w) { Put(TableOf(w.function), w.address, 0); }

// Output commands act once and are cleared, as the PLC's program does with
// its command bits, so the next command of the same kind acts again.
void Cabinet::ActOnOutputCommands(const WriteRange& range) {
  for (int n = 0; n < kOutputs; ++n) {
    if (family_.output_switching == OutputSwitching::kCoilPair) {
      for (int off = 0; off < 2; ++off) {
        // Each output has two neighbouring coils, on first and then off: for n = 2 they are base +
        // 4 and base + 5. If one write sets both, off is handled last and wins.
        uint16_t coil = static_cast<uint16_t>(family_.output_base + 2 * n + off);
        if (range.Touches(Table::kCoil, coil) && Get(Table::kCoil, coil)) {
          SetOutput(n, off == 0);
          Put(Table::kCoil, coil, 0);
        }
      }
    } else {
      uint16_t reg = static_cast<uint16_t>(family_.output_base + n);
      if (range.Touches(Table::kHoldingRegister, reg)) {
        uint16_t code = Get(Table::kHoldingRegister, reg);
        // Code 1 switches on and 2 switches off. Any other code leaves the output as it is, but
        // the register is cleared all the same.
        if (code == 1 || code == 2) SetOutput(n, code == 1);
        Put(Table::kHoldingRegister, reg, 0);
      }
    }
  }
}

void Cabinet::ActOnSwitches(const WriteRange& range) {
  const SingleWrite& estop = family_.switches[kEstop];
  const SingleWrite& autostart = family_.switches[kAutostart];
  const SingleWrite& autostop = family_.switches[kAutostop];
  // All three are read before any is cleared. If two commands shared an address and differed only
  // in value, clearing the first would otherwise hide the second.
  bool do_estop = range.Touches(estop) && Holds(estop);
  bool do_start = range.Touches(autostart) && Holds(autostart);
  bool do_stop = range.Touches(autostop) && Holds(autostop);
  for (const SingleWrite* w : {&estop, &autostart, &autostop}) {
    if (range.Touches(*w)) Clear(*w);
  }
  // The order decides when one write carries several commands: stop overrides start, and the
  // emergency stop overrides both.
  if (do_start) SwitchLoads(true);
  if (do_stop) SwitchLoads(false);
  if (do_estop) {
    // Everything off, and out of automatic mode so that nothing restarts by itself.
    for (int n = 0; n < kOutputs; ++n) SetOutput(n, false);
    // The mode must change here, before AfterWrite reaches Control, or a hot cabinet would get its
    // air conditioner switched on again in the same scan.
    const SingleWrite& manual = family_.switches[kSetmodeManual];
    Put(TableOf(manual.function), manual.address, StoredValue(manual));
  }
}

void Cabinet::ActOnWeekdayAndClock(const WriteRange& range) {
  // The weekday steps on the pulse's "on" write; the "off" write that ends
  // the pulse matches neither step.
  if (range.Touches(family_.weekday_up) && Holds(family_.weekday_up)) StepWeekday(1);
  if (range.Touches(family_.weekday_down) && Holds(family_.weekday_down)) StepWeekday(-1);

  if (family_.clock_has_apply) {
    // The block is taken over only on the apply command, so the master may fill it in several
    // writes. The command point is cleared even if it held some other value.
    if (range.Touches(family_.clock_apply)) {
      if (Holds(family_.clock_apply)) SetClockFromBlock();
      Clear(family_.clock_apply);
    }
    return;
  }
  // Without an apply command, touching any of the six registers sets the clock from the whole
  // block. Returning at the first hit makes a write of all six set it once.
  for (int i = 0; i < 6; ++i) {
    if (range.Touches(Table::kHoldingRegister, static_cast<uint16_t>(family_.clock_block + i))) {
      SetClockFromBlock();
      return;
    }
  }
}

void Cabinet::ActOnSchedule(const WriteRange& range) {
  const SingleWrite& written = family_.schedule_written;
  const SingleWrite& read_request = family_.schedule_read_request;
  bool do_store = range.Touches(written) && Holds(written);
  bool do_present = range.Touches(read_request) && Holds(read_request);
  if (range.Touches(written)) Clear(written);
  if (range.Touches(read_request)) Clear(read_request);
  // Storing comes first, so a write that asks for both gets back the schedule it has just stored.
  if (do_store) StoreSchedule();
  if (do_present) PresentSchedule();
}

void Cabinet::Update(time_t now) {
  // A host clock that steps back counts as no time, and a long gap as one minute: after an hour's
  // pause only 60 s of drift and energy are added, though the PLC clock shows the full hour.
  double seconds = std::clamp(static_cast<double>(now - now_), 0.0, 60.0);
  now_ = now;
  WriteClock();
  if (drift_ && seconds > 0) Drift(seconds);
  WriteMeasurements(seconds);
  Control();
}

void Cabinet::Drift(double seconds) {
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  bool cooling = Value("Y8") == 1;
  // The share of the gap closed in this step. The exponential form can't overshoot the target, and
  // two steps of 30 s settle as far as one of 60 s. From 26 toward 32, a minute adds about 2.7
  // degrees.
  double settle = 1.0 - std::exp(-seconds / kThermalSeconds);
  Measurement& temp = measurements_[kTemp];
  if (!temp.pinned) temp.value += ((cooling ? kCooled : kAmbient) - temp.value) * settle + 0.05 * noise(random_);
  Measurement& humi = measurements_[kHumi];
  if (!humi.pinned) {
    double target = cooling ? 45 : 60;
    humi.value += (target - humi.value) * settle / 3 + 0.2 * noise(random_);
    humi.value = std::clamp(humi.value, 20.0, 95.0);
  }
  for (int i = kVoltU; i <= kVoltW; ++i) {
    Measurement& volt = measurements_[i];
    // Unlike the temperature, this pull toward 221 V is 5% per call, however many seconds have
    // passed. The clamp bounds what the noise can add up to.
    if (!volt.pinned) volt.value = std::clamp(volt.value + 0.05 * (221 - volt.value) + 0.6 * noise(random_), 212.0, 232.0);
  }
  for (double& factor : load_factor_) factor = std::clamp(factor + 0.02 * noise(random_), 0.85, 1.15);
}

void Cabinet::WriteMeasurements(double seconds) {
  double amps[3] = {0, 0, 0};
  for (int n = 0; n < kOutputs; ++n) {
    // The currents follow from the outputs as they stand, so a switched load shows up the next
    // time this runs, also when no time has passed.
    if (Value("Y" + std::to_string(n + 1)) == 1) amps[PhaseOf(n)] += kLoadAmps[n];
  }
  double watts = 0;
  for (int p = 0; p < 3; ++p) {
    Measurement& curr = measurements_[kCurrU + p];
    if (!curr.pinned) curr.value = amps[p] * load_factor_[p];
    watts += measurements_[kVoltU + p].value * curr.value;
  }
  Measurement& power = measurements_[kPower];
  // Pinned voltages and currents count here as well. With the seven loads on, 23 A at 221 V is
  // about 5.1 kW, or 0.085 kWh a minute; the fraction is kept in value, as the registers hold
  // whole numbers only.
  if (!power.pinned) power.value += watts * seconds / 3.6e6;  // kWh metered

  for (int i = 0; i < kMeasurements; ++i) {
    const PollRead& read = family_.poll[measurements_[i].poll];
    double value = measurements_[i].value;
    if (read.count == 2) {
      // Two-register values go high word first, as Value reads them back: 70000 is stored as 1 and
      // 4464. They are rounded down, while single registers round to the nearest.
      uint32_t v = static_cast<uint32_t>(std::clamp(std::floor(value), 0.0, 4294967295.0));
      Put(Table::kHoldingRegister, read.start, static_cast<uint16_t>(v >> 16));
      Put(Table::kHoldingRegister, static_cast<uint16_t>(read.start + 1), static_cast<uint16_t>(v));
    } else {
      Put(Table::kHoldingRegister, read.start, static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 65535L)));
    }
  }
}

void Cabinet::Control() {
  uint16_t temp = Get(Table::kHoldingRegister, family_.poll[measurements_[kTemp].poll].start);
  uint16_t ac_on = Get(Table::kHoldingRegister, family_.setpoints[0]);
  uint16_t ac_off = Get(Table::kHoldingRegister, family_.setpoints[1]);
  uint16_t shutdown = Get(Table::kHoldingRegister, family_.setpoints[2]);

  // In automatic mode the air conditioner keeps the cabinet between its two set-points.
  if (Holds(family_.switches[kSetmodeAuto])) {
    // Between the set-points neither branch applies and the output keeps its state, which prevents
    // rapid switching: with 30 and 25, it goes on at 30 and stays on until 25.
    if (temp >= ac_on) {
      SetOutput(kAirConditioner, true);
    } else if (temp <= ac_off) {
      SetOutput(kAirConditioner, false);
    }
  }

  // At the shutdown temperature the loads go off once and the alarm stands
  // until the cabinet has cooled below it; the air conditioner keeps running.
  bool over = shutdown > 0 && temp >= shutdown;
  // Acts only on the step from below to above, so loads restarted while it is still hot stay on. A
  // shutdown set-point of 0 turns the protection off.
  if (over && !overheated_) SwitchLoads(false);
  overheated_ = over;
  PutPoll("hightemp_alarm", hightemp_forced_ || overheated_);

  // The timer schedule switches the loads at the minute its slots name.
  time_t plc = now_ + clock_offset_;
  long minute = static_cast<long>(plc / 60);
  // Control runs several times a minute, but the slots are looked at once per new minute. The
  // minute is used up even with the timer disabled, so enabling it later in that minute does not
  // switch anything.
  if (minute != last_minute_) {
    last_minute_ = minute;
    if (Holds(family_.switches[kSetTmrEnable])) {
      std::tm t = LocalTime(plc);
      for (int slot = 0; slot < 8; ++slot) {
        if (schedule_enables_[slot] == 0) continue;
        const uint16_t* times = &schedule_times_[4 * slot];
        // Off is tested before on, so a slot whose two times are equal leaves the loads on.
        // Between slots that name the same minute, the later one decides.
        if (times[2] == t.tm_hour && times[3] == t.tm_min) SwitchLoads(false);
        if (times[0] == t.tm_hour && times[1] == t.tm_min) SwitchLoads(true);
      }
    }
  }
}

bool Cabinet::Set(const std::string& key, uint32_t value) {
  for (Measurement& m : measurements_) {
    if (key == family_.poll[m.poll].key) {
      m.value = value;
      m.pinned = true;
      // Zero seconds refresh the registers without metering energy, and Control then reacts at
      // once, so a caller sees the effect without an Update.
      WriteMeasurements(0);
      Control();
      return true;
    }
  }
  for (const char* flag : kFlagKeys) {
    if (key == flag) {
      if (key == "hightemp_alarm") {
        // Control rewrites this flag on each run, so a value put there directly would be lost; the
        // forced state has to be remembered separately.
        SetHighTemp(value != 0);
      } else {
        PutPoll(flag, static_cast<uint16_t>(value));
        Control();
      }
      return true;
    }
  }
  return false;
}

bool Cabinet::Release(const std::string& key) {
  for (Measurement& m : measurements_) {
    if (key == family_.poll[m.poll].key) {
      // The value itself stays, so drift goes on from the one that was set.
      m.pinned = false;
      return true;
    }
  }
  return false;
}

void Cabinet::SetSmoke(bool on) { PutPoll("smoke", on); }

void Cabinet::SetHighTemp(bool on) {
  hightemp_forced_ = on;
  Control();
}

uint32_t Cabinet::Value(const std::string& key) const {
  // The exact length keeps "Y10" out. The bare key "Y" goes on to the poll loop below and yields
  // the first output only.
  if (key.size() == 2 && key[0] == 'Y' && key[1] >= '1' && key[1] <= '8') {
    const PollRead& y = family_.poll[FindPoll(family_, "Y")];
    return Get(TableOf(y.function), static_cast<uint16_t>(y.start + key[1] - '1'));
  }
  for (size_t i = 0; i < 7; ++i) {
    if (key == kClockKeys[i]) {
      const PollRead& clock = family_.poll[FindPoll(family_, "clock")];
      return Get(Table::kHoldingRegister, static_cast<uint16_t>(clock.start + i));
    }
  }
  for (size_t i = 0; i < kPollReads; ++i) {
    const PollRead& read = family_.poll[i];
    if (key != read.key) continue;
    Table table = TableOf(read.function);
    uint32_t value = Get(table, read.start);
    if (read.count == 2) value = value << 16 | Get(table, static_cast<uint16_t>(read.start + 1));
    return value;
  }
  // An unknown key gives 0, which a caller can't tell from a real zero.
  return 0;
}

std::string Cabinet::Dump() const {
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "family", family_.name);
  cJSON* outputs = cJSON_AddArrayToObject(root, "outputs");
  for (int n = 1; n <= kOutputs; ++n) cJSON_AddItemToArray(outputs, cJSON_CreateNumber(Value("Y" + std::to_string(n))));
  cJSON* clock = cJSON_AddObjectToObject(root, "clock");
  for (const char* key : kClockKeys) cJSON_AddNumberToObject(clock, key, Value(key));
  cJSON* flags = cJSON_AddObjectToObject(root, "flags");
  for (const char* key : kFlagKeys) cJSON_AddNumberToObject(flags, key, Value(key));
  cJSON* measurements = cJSON_AddObjectToObject(root, "measurements");
  for (const char* key : kMeasurementKeys) cJSON_AddNumberToObject(measurements, key, Value(key));
  cJSON* setpoints = cJSON_AddObjectToObject(root, "setpoints");
  const char* const kSetpointKeys[] = {"temp_acon", "temp_acoff", "temp_stop"};
  for (int i = 0; i < 3; ++i) {
    cJSON_AddNumberToObject(setpoints, kSetpointKeys[i], Get(Table::kHoldingRegister, family_.setpoints[i]));
  }
  cJSON* schedule = cJSON_AddArrayToObject(root, "schedule");
  const char* const kTimeKeys[] = {"onhour", "onmin", "offhour", "offmin"};
  for (int slot = 0; slot < 8; ++slot) {
    cJSON* item = cJSON_CreateObject();
    // Shows the stored schedule that Control follows, not the register block the master may be
    // editing.
    for (int k = 0; k < 4; ++k) cJSON_AddNumberToObject(item, kTimeKeys[k], schedule_times_[4 * slot + k]);
    cJSON_AddNumberToObject(item, "en", schedule_enables_[slot]);
    cJSON_AddItemToArray(schedule, item);
  }
  cJSON_AddNumberToObject(root, "weekday", Weekday());
  char* text = cJSON_PrintUnformatted(root);
  std::string out = text != nullptr ? text : "{}";
  // The printed text is a separate allocation from the tree: deleting root frees its children but
  // not this string, which is already copied into out.
  cJSON_free(text);
  cJSON_Delete(root);
  return out;
}
