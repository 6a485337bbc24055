/*
 * Works out the address range a family needs in each Modbus table and serves point reads and
 * writes on a libmodbus mapping of those ranges. ExtentsOf folds the family's points into one span
 * per table, and the constructor allocates the mapping from the result. Get and Put go through
 * Contains first and then turn a protocol address into an array index by subtracting the table's
 * start.
 */
#include "sim/plc_memory.h"

#include <algorithm>
#include <new>

namespace {

struct Span {
  // An empty span has low above high, so the first Add sets both ends and an unused table can be
  // told apart later.
  uint32_t low = 0xFFFFFFFF;
  uint32_t high = 0;  // one past the last address
  void Add(uint32_t start, uint32_t count) {
    low = std::min(low, start);
    high = std::max(high, start + count);
  }
};

void AddWrite(Span* spans, const SingleWrite& write) {
  spans[static_cast<int>(TableOf(write.function))].Add(write.address, 1);
}

}  // namespace

Table TableOf(uint8_t function) {
  switch (function) {
    case fn::kReadCoils:
    case fn::kWriteSingleCoil:
    case 15:  // write multiple coils
      return Table::kCoil;
    case fn::kReadDiscreteInputs:
      return Table::kDiscreteInput;
    // Besides 3, 6 and 16, a function not named above also counts as a register function.
    default:
      return Table::kHoldingRegister;
  }
}

FamilyExtents ExtentsOf(const FamilyMap& f) {
  Span spans[static_cast<int>(Table::kCount)];
  auto reg = [&](uint32_t start, uint32_t count) {
    spans[static_cast<int>(Table::kHoldingRegister)].Add(start, count);
  };
  for (const PollRead& read : f.poll) {
    spans[static_cast<int>(TableOf(read.function))].Add(read.start, read.count);
  }
  for (const SingleWrite& write : f.switches) AddWrite(spans, write);
  AddWrite(spans, f.weekday_up);
  AddWrite(spans, f.weekday_down);
  reg(f.weekday_register, 1);
  if (f.output_switching == OutputSwitching::kCoilPair) {
    // Eight outputs with an on coil and an off coil each.
    spans[static_cast<int>(Table::kCoil)].Add(f.output_base, 16);
  } else {
    reg(f.output_base, 8);
  }
  reg(f.clock_block, 6);
  if (f.clock_has_apply) AddWrite(spans, f.clock_apply);
  for (uint16_t setpoint : f.setpoints) reg(setpoint, 1);
  reg(f.times_start, 32);
  AddWrite(spans, f.schedule_written);
  AddWrite(spans, f.schedule_read_request);
  spans[static_cast<int>(TableOf(f.enable_write_function))].Add(f.enable_start, 8);
  for (const TimesRead& read : f.rtu_times_reads) reg(read.start, read.count);

  FamilyExtents extents{};
  for (int t = 0; t < static_cast<int>(Table::kCount); ++t) {
    // A table without points stays at start 0, count 0 from the initializer. Points 100 and 107
    // alone would give start 100, count 8, gap included.
    if (spans[t].high > spans[t].low) {
      extents.table[t] = {static_cast<uint16_t>(spans[t].low),
                          static_cast<uint16_t>(spans[t].high - spans[t].low)};
    }
  }
  return extents;
}

PlcMemory::PlcMemory(const FamilyMap& family) : extents_(ExtentsOf(family)) {
  const Extent& coils = extents_.table[static_cast<int>(Table::kCoil)];
  const Extent& inputs = extents_.table[static_cast<int>(Table::kDiscreteInput)];
  const Extent& registers = extents_.table[static_cast<int>(Table::kHoldingRegister)];
  // The two zeros ask for no input registers, as Table has no entry for them.
  mapping_ = modbus_mapping_new_start_address(coils.start, coils.count, inputs.start, inputs.count,
                                              registers.start, registers.count, 0, 0);
  if (mapping_ == nullptr) throw std::bad_alloc();
}

PlcMemory::~PlcMemory() { modbus_mapping_free(mapping_); }

bool PlcMemory::Contains(Table table, uint16_t address) const {
  const Extent& e = extents_.table[static_cast<int>(table)];
  // The first test keeps the difference from going negative, which would pass the second one.
  return address >= e.start && address - e.start < e.count;
}

uint16_t PlcMemory::Get(Table table, uint16_t address) const {
  if (!Contains(table, address)) return 0;
  switch (table) {
    case Table::kCoil:
      return mapping_->tab_bits[address - mapping_->start_bits];
    case Table::kDiscreteInput:
      return mapping_->tab_input_bits[address - mapping_->start_input_bits];
    default:
      return mapping_->tab_registers[address - mapping_->start_registers];
  }
}

void PlcMemory::Put(Table table, uint16_t address, uint16_t value) {
  if (!Contains(table, address)) return;
  switch (table) {
    case Table::kCoil:
      // libmodbus keeps one byte per coil, so a nonzero value is folded to 1.
      mapping_->tab_bits[address - mapping_->start_bits] = value != 0;
      break;
    case Table::kDiscreteInput:
      mapping_->tab_input_bits[address - mapping_->start_input_bits] = value != 0;
      break;
    default:
      mapping_->tab_registers[address - mapping_->start_registers] = value;
      break;
  }
}
