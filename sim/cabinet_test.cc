/*
 * Tests the cabinet as a master would see it, then the simulator's text commands and its handling
 * of several cabinets. The cabinet tests put values straight into the Modbus mapping, call
 * AfterWrite as the server would, and read the outcome through Value. Most run once for each of
 * the two families, so they take addresses from the family map instead of writing them out. Time
 * is passed in by hand, so no test waits for a real clock.
 */
#include "sim/cabinet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/simulator.h"

namespace {

// It falls on a whole minute, but the local hour depends on the host's time zone, so a test that
// needs a certain hour sets the PLC clock first.
constexpr time_t kStart = 1585362000;  // some afternoon in March 2020

// What a master's write does: memory first (as modbus_reply leaves it), then the PLC's scan.
void MasterWrite(Cabinet& cabinet, const SingleWrite& w) {
  modbus_mapping_t* m = cabinet.mapping();
  Table table = TableOf(w.function);
  if (table == Table::kCoil) {
    // A coil is kept as one byte of 0 or 1. A wire value such as 0xFF00 stored directly would be
    // cut to its low byte, 0, and read as off.
    m->tab_bits[w.address - m->start_bits] = w.value != 0;
  } else {
    // The mapping's arrays begin at the family's first address, not at 0, so that start has to be
    // subtracted.
    m->tab_registers[w.address - m->start_registers] = w.value;
  }
  cabinet.AfterWrite(table, w.address, 1);
}

void MasterWriteRegisters(Cabinet& cabinet, uint16_t start, std::initializer_list<uint16_t> values) {
  modbus_mapping_t* m = cabinet.mapping();
  uint16_t at = start;
  // All values go in before the single AfterWrite, as in one multi-register request. Reacting
  // after each register would set the clock from a half-written block.
  for (uint16_t v : values) m->tab_registers[at++ - m->start_registers] = v;
  cabinet.AfterWrite(Table::kHoldingRegister, start, static_cast<uint16_t>(values.size()));
}

// Eight digits, output 1 first and the air conditioner last: "11111110" means all loads on and no
// cooling.
std::string Outputs(const Cabinet& cabinet) {
  std::string bits;
  for (int n = 1; n <= 8; ++n) bits += std::to_string(cabinet.Value("Y" + std::to_string(n)));
  return bits;
}

class CabinetTest : public ::testing::TestWithParam<const FamilyMap*> {
 protected:
  // Drift is switched off so that measurements stay exactly as started or set. Nothing has drifted
  // before that, as the constructor's own Update covers zero seconds.
  CabinetTest() : cabinet_(*GetParam(), kStart, 1) { cabinet_.SetDrift(false); }
  const FamilyMap& family() const { return *GetParam(); }
  Cabinet cabinet_;
};

TEST_P(CabinetTest, TheMapCoversEveryPointOfTheFamily) {
  FamilyExtents e = ExtentsOf(family());
  for (const PollRead& read : family().poll) {
    EXPECT_TRUE(cabinet_.Contains(TableOf(read.function), read.start)) << read.key;
    // Checks the last register of each read as well as the first, since a read may span several;
    // below, +7 and +31 are likewise the last of 8 enables and 32 slot times.
    EXPECT_TRUE(cabinet_.Contains(TableOf(read.function), static_cast<uint16_t>(read.start + read.count - 1))) << read.key;
  }
  for (const SingleWrite& w : family().switches) EXPECT_TRUE(cabinet_.Contains(TableOf(w.function), w.address));
  EXPECT_TRUE(cabinet_.Contains(TableOf(family().enable_write_function), static_cast<uint16_t>(family().enable_start + 7)));
  EXPECT_TRUE(cabinet_.Contains(Table::kHoldingRegister, static_cast<uint16_t>(family().times_start + 31)));
  if (&family() == &kRkFamily) {
    EXPECT_EQ(e.table[static_cast<int>(Table::kCoil)].start, 0);
    // Starting at 0, a count of 4073 makes 4072 the highest coil address.
    EXPECT_EQ(e.table[static_cast<int>(Table::kCoil)].count, 4073);  // up to the communications flag
    EXPECT_EQ(e.table[static_cast<int>(Table::kDiscreteInput)].count, 0);
  } else {
    EXPECT_EQ(e.table[static_cast<int>(Table::kDiscreteInput)].count, 3);
    EXPECT_EQ(e.table[static_cast<int>(Table::kHoldingRegister)].start, 0);
    EXPECT_EQ(e.table[static_cast<int>(Table::kHoldingRegister)].count, 1503);
  }
}

TEST_P(CabinetTest, AirConditionerKeepsBetweenSetpointsInAutomaticModeOnly) {
  MasterWriteRegisters(cabinet_, family().setpoints[0], {28});
  MasterWriteRegisters(cabinet_, family().setpoints[1], {24});
  ASSERT_EQ(cabinet_.Value("automanual"), 1);  // the cabinet starts in automatic mode
  const struct {
    uint32_t temp;
    uint32_t ac;
  } steps[] = {{26, 0}, {28, 1}, {25, 1}, {24, 0}, {27, 0}, {29, 1}};
  // The same band is crossed in both directions: 26 leaves it off, 28 switches on, 25 keeps it on,
  // 24 switches off, 27 keeps it off and 29 switches on. Each step depends on the one before.
  for (const auto& step : steps) {
    ASSERT_TRUE(cabinet_.Set("temp", step.temp));
    EXPECT_EQ(cabinet_.Value("Y8"), step.ac) << "at " << step.temp;
  }
  MasterWrite(cabinet_, family().switches[kSetmodeManual]);
  // 20 is well below the off set-point of 24, so automatic mode would have switched it off here.
  ASSERT_TRUE(cabinet_.Set("temp", 20));
  EXPECT_EQ(cabinet_.Value("Y8"), 1) << "manual mode leaves the air conditioner alone";
}

TEST_P(CabinetTest, ShutdownTemperatureStopsTheLoadsAndRaisesTheAlarm) {
  MasterWrite(cabinet_, family().switches[kAutostart]);
  ASSERT_EQ(Outputs(cabinet_), "11111110");
  // 45 also passes the air conditioner's default set-point of 30, so the same call that drops the
  // loads starts the cooling.
  ASSERT_TRUE(cabinet_.Set("temp", 45));  // the default shutdown temperature
  EXPECT_EQ(Outputs(cabinet_), "00000001");  // only the air conditioner runs
  EXPECT_EQ(cabinet_.Value("hightemp_alarm"), 1);
  MasterWrite(cabinet_, family().switches[kAutostart]);  // restart while still hot
  // The loads stay on because the shutdown acts only when the limit is first reached, and the
  // temperature has not been below it since.
  EXPECT_EQ(Outputs(cabinet_), "11111111");
  ASSERT_TRUE(cabinet_.Set("temp", 40));
  EXPECT_EQ(cabinet_.Value("hightemp_alarm"), 0);
  cabinet_.SetHighTemp(true);
  EXPECT_EQ(cabinet_.Value("hightemp_alarm"), 1);
  EXPECT_EQ(Outputs(cabinet_), "11111111") << "a raised alarm alone shuts nothing down";
}

TEST_P(CabinetTest, EnabledScheduleSwitchesTheLoadsAtItsMinutes) {
  // Clock to 10:19:59, slot 3 from 10:20 to 10:22, timer enabled.
  MasterWriteRegisters(cabinet_, family().clock_block, {2020, 3, 28, 10, 19, 59});
  if (family().clock_has_apply) MasterWrite(cabinet_, family().clock_apply);
  // The new time shows before any Update, because setting the clock rewrites the polled registers
  // immediately.
  ASSERT_EQ(cabinet_.Value("min"), 19);
  // Slot 3 has index 2, so its four times begin at 2 * 4 = 8 and its enable is at +2.
  MasterWriteRegisters(cabinet_, static_cast<uint16_t>(family().times_start + 8), {10, 20, 10, 22});
  MasterWrite(cabinet_, {family().enable_write_function, static_cast<uint16_t>(family().enable_start + 2), 1});
  // Until this command the cabinet follows its stored copy, in which no slot is enabled.
  MasterWrite(cabinet_, family().schedule_written);
  MasterWrite(cabinet_, family().switches[kSetTmrEnable]);
  ASSERT_TRUE(cabinet_.Set("temp", 20));

  // The clock was set to 10:19:59 while the cabinet stood at kStart, so +1 is 10:20:00, +61 is
  // 10:21:00 and +121 is 10:22:00.
  cabinet_.Update(kStart + 1);
  EXPECT_EQ(Outputs(cabinet_), "11111110");
  cabinet_.Update(kStart + 61);
  EXPECT_EQ(Outputs(cabinet_), "11111110");
  cabinet_.Update(kStart + 121);
  EXPECT_EQ(Outputs(cabinet_), "00000000");

  // Disabled, the same minute passes without effect.
  MasterWriteRegisters(cabinet_, family().clock_block, {2020, 3, 28, 10, 19, 59});
  if (family().clock_has_apply) MasterWrite(cabinet_, family().clock_apply);
  MasterWrite(cabinet_, family().switches[kSetTmrDisable]);
  // The cabinet stood at kStart + 121 when its clock was set back, so this is 10:20:00 again, the
  // slot's on time.
  cabinet_.Update(kStart + 122);
  EXPECT_EQ(Outputs(cabinet_), "00000000");
}

TEST_P(CabinetTest, MeasurementsFollowTheLoadAndStayPlausible) {
  cabinet_.SetDrift(true);
  // Pinned below the off set-point, the temperature keeps the air conditioner off, so only the
  // seven loads count toward current and energy.
  ASSERT_TRUE(cabinet_.Set("temp", 20));
  EXPECT_EQ(cabinet_.Value("curr_u") + cabinet_.Value("curr_v") + cabinet_.Value("curr_w"), 0u);
  uint32_t power = cabinet_.Value("power");
  MasterWrite(cabinet_, family().switches[kAutostart]);
  time_t now = kStart;
  for (int minute = 0; minute < 120; ++minute) {
    // One minute is the most that Update counts in one call; longer steps would meter too little
    // energy.
    now += 60;
    cabinet_.Update(now);
    for (const char* volt : {"volt_u", "volt_v", "volt_w"}) {
      ASSERT_GE(cabinet_.Value(volt), 212u);
      ASSERT_LE(cabinet_.Value(volt), 232u);
    }
    ASSERT_GT(cabinet_.Value("curr_u"), 0u);
    ASSERT_LE(cabinet_.Value("humi"), 95u);
  }
  EXPECT_EQ(cabinet_.Value("temp"), 20u) << "a set value holds";
  // The bound holds for any noise: even at the lowest load factor and voltage, 23 A * 0.85 * 212 V
  // is about 4.1 kW, or 8.3 kWh in two hours.
  EXPECT_GE(cabinet_.Value("power"), power + 8) << "two hours of some 5 kW are metered";
  ASSERT_TRUE(cabinet_.Release("temp"));
  for (int minute = 0; minute < 30; ++minute) cabinet_.Update(now += 60);
  // From 20 the minutes give about 25.4, 28.4 and 30.0, where cooling starts and the next minute
  // falls to about 24.6. It then swings between roughly 24.4 and 30, so 24 is the low point of the
  // cycle as the register shows it.
  EXPECT_GE(cabinet_.Value("temp"), 24u) << "released, it warms toward the cabinet's own temperature";
  // A flag such as "comm" is not a measurement, so there is nothing to release.
  EXPECT_FALSE(cabinet_.Release("comm"));
}

INSTANTIATE_TEST_SUITE_P(Families, CabinetTest, ::testing::Values(&kRkFamily, &kSiemesFamily),
                         [](const ::testing::TestParamInfo<const FamilyMap*>& info) {
                           // The family's name becomes part of the test name, so it must be unique
                           // and made of letters, digits and underscores only.
                           return std::string(info.param->name);
                         });

TEST(SimulatorControl, MalformedLinesAreRefusedWithAReason) {
  // The count 2 gives cabinets at slaves 1 and 2. The limit on "set" depends on the key: 65536 is
  // refused for temp, while power takes the full 32 bits.
  Simulator sim(kRkFamily, 2, kStart);
  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"smoke maybe", "error expected on or off"},
      {"set temp 65536", "error bad value: 65536"},
      {"set temp -1", "error bad value: -1"},
      {"set power 4294967295", "ok"},
      {"set temp drift", "ok"},
      {"set comm drift", "error not a measurement: comm"},
      {"delay 1.5", "error expected milliseconds 0 to 60000"},
      {"exception 70 0", "error bad exception code: 0"},
      {"exception x", "error bad address: x"},
      {"slave 0", "error no such slave: 0"},
      {"slave 2", "ok"},
      {"dump now", "error unknown command: dump now"},
      {"   ", "error empty command"},
  };
  for (const auto& c : cases) EXPECT_EQ(sim.Execute(c.line), c.answer) << c.line;
  EXPECT_FALSE(sim.quit_requested());
  EXPECT_EQ(sim.Execute("quit"), "ok");
  EXPECT_TRUE(sim.quit_requested());
}

TEST(SimulatorControl, DumpShowsTheSelectedCabinet) {
  Simulator sim(kSiemesFamily, 2, kStart);
  ASSERT_EQ(sim.Execute("slave 2"), "ok");
  ASSERT_EQ(sim.Execute("smoke on"), "ok");
  std::string dump = sim.Execute("dump");
  // Position 0 makes this a check of how the dump begins, including the order of its keys.
  EXPECT_EQ(dump.find("{\"family\":\"SIEMES\",\"outputs\":[0,0,0,0,0,0,0,0],\"clock\":{\"year\":2020,"), 0u) << dump;
  EXPECT_NE(dump.find("\"smoke\":1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"setpoints\":{\"temp_acon\":30,\"temp_acoff\":25,\"temp_stop\":45}"), std::string::npos) << dump;
  ASSERT_EQ(sim.Execute("slave 1"), "ok");
  // The smoke flag was raised on slave 2 only, so slave 1 must still show 0 once it is selected.
  EXPECT_NE(sim.Execute("dump").find("\"smoke\":0"), std::string::npos);
}

// Cabinets at slaves 2, 5 and 7 of one line, each with its own memory,
// alarms and clock; control commands name one by its slave address.
class SimulatorCabinets : public ::testing::TestWithParam<const FamilyMap*> {
 protected:
  // The list gives the slave addresses themselves, with gaps, so that an address can't be confused
  // with a position in the list.
  SimulatorCabinets() : sim_(*GetParam(), std::vector<int>{2, 5, 7}, kStart) {}
  const FamilyMap& family() const { return *GetParam(); }
  Simulator sim_;
};

TEST_P(SimulatorCabinets, CommandsActOnTheNamedOrTheSelectedCabinetOnly) {
  const struct {
    std::vector<const char*> lines;
    int slave;  // the only cabinet whose key changes
    const char* key;
    uint32_t value;
  } cases[] = {
      {{"smoke on 5"}, 5, "smoke", 1},
      {{"hightemp on 7"}, 7, "hightemp_alarm", 1},
      {{"set temp 37 7"}, 7, "temp", 37},
      {{"set humi 81"}, 2, "humi", 81},  // at first the lowest is selected
      {{"slave 7", "smoke on"}, 7, "smoke", 1},
      {{"slave 7", "set comm 0 5"}, 5, "comm", 0},
  };
  for (const auto& c : cases) {
    // A new simulator for each case, because a selection or value left by an earlier one would
    // change what the next starts from.
    Simulator sim(family(), std::vector<int>{2, 5, 7}, kStart);
    // One reading serves as the starting value for all three cabinets, since they are built alike;
    // it has to be taken before the commands run.
    uint32_t before = sim.cabinet(2).Value(c.key);
    for (const char* line : c.lines) ASSERT_EQ(sim.Execute(line), "ok") << line;
    for (int slave : {2, 5, 7}) {
      EXPECT_EQ(sim.cabinet(slave).Value(c.key), slave == c.slave ? c.value : before)
          << c.lines.back() << ", slave " << slave;
    }
  }
  const struct {
    const char* line;
    const char* answer;
  } refused[] = {
      {"smoke on 3", "error no such slave: 3"},
      {"smoke on 0", "error no such slave: 0"},
      {"set temp drift 3", "error no such slave: 3"},
      {"dump 248", "error no such slave: 248"},
      {"slave 1", "error no such slave: 1"},
      {"smoke on five", "error unknown command: smoke on five"},
      {"delay 10 5", "error unknown command: delay 10 5"},  // the whole line, never one cabinet
      {"talk on", "error unknown command: talk on"},
  };
  for (const auto& c : refused) EXPECT_EQ(sim_.Execute(c.line), c.answer) << c.line;
  ASSERT_EQ(sim_.Execute("smoke on 5"), "ok");
  EXPECT_NE(sim_.Execute("dump 5").find("\"smoke\":1"), std::string::npos);
  // Naming slave 5 in a command does not select it: the plain dump still shows slave 2, the
  // lowest, which is selected at first.
  EXPECT_NE(sim_.Execute("dump").find("\"smoke\":0"), std::string::npos);
}

TEST_P(SimulatorCabinets, EachCabinetHasItsOwnMemoryAndClock) {
  sim_.Execute("drift off");
  MasterWrite(sim_.cabinet(5), family().switches[kAutostart]);
  MasterWriteRegisters(sim_.cabinet(5), family().clock_block, {2031, 7, 4, 9, 30, 0});
  if (family().clock_has_apply) MasterWrite(sim_.cabinet(5), family().clock_apply);
  // The clock of slave 5 was set to 9:30:00 at kStart, so this minute takes it to 9:31, while the
  // others go on from the host's time.
  sim_.Update(kStart + 60);
  EXPECT_EQ(Outputs(sim_.cabinet(5)), "11111110");
  EXPECT_EQ(sim_.cabinet(5).Value("year"), 2031u);
  EXPECT_EQ(sim_.cabinet(5).Value("min"), 31u);
  for (int slave : {2, 7}) {
    EXPECT_EQ(Outputs(sim_.cabinet(slave)), "00000000") << slave;
    EXPECT_EQ(sim_.cabinet(slave).Value("year"), 2020u) << slave;
  }
}

TEST_P(SimulatorCabinets, SilentCabinetsDoNotAnswerUntilTheyTalk) {
  const struct {
    const char* line;
    std::vector<int> answering;  // of 2, 5, 7
  } steps[] = {
      {"silent 5", {2, 7}},
      {"silent 7", {2}},
      {"talk 5", {2, 5}},
      {"silent", {5}},  // the selected one
      {"slave 7", {5}},
      {"talk", {5, 7}},
      {"talk 2", {2, 5, 7}},
      {"silent on", {2, 5, 7}},  // the whole line, kept apart
  };
  // The steps build on each other: after "silent 5" and "silent 7" only 2 answers, and "talk 5"
  // brings back 5 but not 7. Selecting 7 changes nobody's silence.
  for (const auto& step : steps) {
    ASSERT_EQ(sim_.Execute(step.line), "ok") << step.line;
    std::vector<int> answering;
    // Runs past the cabinets on both sides and through the gaps, so addresses without a cabinet
    // must give null as well.
    for (int slave = 0; slave <= 8; ++slave) {
      if (sim_.Answering(slave) != nullptr) answering.push_back(slave);
    }
    EXPECT_EQ(answering, step.answering) << step.line;
  }
  // Line-wide silence is a separate flag that Answering does not reflect, which is why the last
  // step still lists all three.
  EXPECT_TRUE(sim_.behaviour().silent);
  ASSERT_EQ(sim_.Execute("silent off"), "ok");
  EXPECT_FALSE(sim_.behaviour().silent);
}

INSTANTIATE_TEST_SUITE_P(Families, SimulatorCabinets, ::testing::Values(&kRkFamily, &kSiemesFamily),
                         [](const ::testing::TestParamInfo<const FamilyMap*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
