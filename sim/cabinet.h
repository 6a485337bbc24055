#ifndef TARNPLC_SIM_CABINET_H_
#define TARNPLC_SIM_CABINET_H_

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

#include "device/address_map.h"
#include "sim/plc_memory.h"

// One cabinet and the program its PLC runs, laid out on the family's address
// map. The master only reads and writes memory; what the PLC makes of those
// writes happens in AfterWrite (the scan after a write) and Update (the scan
// that runs the clock, the measurements and the automatic control).
class Cabinet {
 public:
  static constexpr int kOutputs = 8;
  static constexpr int kAirConditioner = 7;  // output 8, "空调"

  // now seeds the PLC clock (it starts at the host's local time); seed the
  // measurement noise, so that tests can repeat a run.
  Cabinet(const FamilyMap& family, time_t now, uint32_t seed);

  const FamilyMap& family() const { return family_; }
  modbus_mapping_t* mapping() { return memory_.mapping(); }
  bool Contains(Table table, uint16_t address) const { return memory_.Contains(table, address); }

  // Brings the cabinet up to now: clock registers, drift, automatic control.
  void Update(time_t now);
  // The PLC's reaction to a master's write of count points from start.
  void AfterWrite(Table table, uint16_t start, uint16_t count);

  // Control channel. Set holds a live-status value ("temp", "comm", ...);
  // a measurement so set stops drifting until Release. False: unknown key.
  bool Set(const std::string& key, uint32_t value);
  bool Release(const std::string& key);
  void SetSmoke(bool on);
  void SetHighTemp(bool on);  // raised by hand, beside the automatic alarm
  void SetDrift(bool on) { drift_ = on; }

  // A live-status value as the poll decodes it; "Y1".."Y8" for the outputs.
  uint32_t Value(const std::string& key) const;
  uint16_t Weekday() const;
  // The whole state as one JSON line.
  std::string Dump() const;

 private:
  struct Measurement {
    int poll = -1;  // index into the family's poll table
    double value = 0;
    bool pinned = false;
  };
  enum MeasurementIndex { kTemp, kHumi, kVoltU, kVoltV, kVoltW, kCurrU, kCurrV, kCurrW, kPower, kMeasurements };

  uint16_t Get(Table table, uint16_t address) const { return memory_.Get(table, address); }
  void Put(Table table, uint16_t address, uint16_t value) { memory_.Put(table, address, value); }
  uint16_t GetWrite(const SingleWrite& w) const { return Get(TableOf(w.function), w.address); }
  bool Holds(const SingleWrite& w) const { return GetWrite(w) == StoredValue(w); }
  uint16_t GetPoll(const char* key) const;
  void PutPoll(const char* key, uint16_t value);

  // The addresses one write request covered.
  struct WriteRange {
    Table table;
    uint16_t start;
    uint16_t count;
    bool Touches(Table t, uint16_t address) const;
    bool Touches(const SingleWrite& w) const;
  };
  void ActOnOutputCommands(const WriteRange& range);
  void ActOnSwitches(const WriteRange& range);  // estop, automatic start and stop
  void ActOnWeekdayAndClock(const WriteRange& range);
  void ActOnSchedule(const WriteRange& range);
  void Clear(const SingleWrite& w);  // a command point, once acted on

  void SetOutput(int n, bool on);
  void SwitchLoads(bool on);  // every output but the air conditioner
  void StepWeekday(int step);
  void WriteClock();
  void SetClockFromBlock();
  void StoreSchedule();
  void PresentSchedule();
  void Drift(double seconds);
  void WriteMeasurements(double seconds);
  void Control();

  const FamilyMap& family_;
  PlcMemory memory_;
  std::mt19937 random_;
  Measurement measurements_[kMeasurements];
  double load_factor_[3] = {1, 1, 1};  // per phase, slowly wandering
  time_t now_;
  time_t clock_offset_ = 0;  // PLC clock minus host clock
  long last_minute_ = -1;
  bool drift_ = true;
  bool hightemp_forced_ = false;
  bool overheated_ = false;
  uint16_t schedule_times_[32] = {};
  uint16_t schedule_enables_[8] = {};
};

#endif  // TARNPLC_SIM_CABINET_H_
