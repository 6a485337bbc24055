#ifndef TARNPLC_SIM_PLC_MEMORY_H_
#define TARNPLC_SIM_PLC_MEMORY_H_

#include <modbus/modbus.h>

#include <cstdint>

#include "device/address_map.h"

// The three Modbus tables a cabinet PLC exposes.
enum class Table : uint8_t { kCoil, kDiscreteInput, kHoldingRegister, kCount };

// Which table a function reads or writes (1, 5, 15: coils; 2: discrete
// inputs; 3, 6, 16: holding registers).
Table TableOf(uint8_t function);

struct Extent {
  uint16_t start;
  uint16_t count;  // 0 when the family has no such table
};

// The smallest range of each table that holds every point the family's
// address map names. The PLC answers inside it and refuses outside it.
struct FamilyExtents {
  Extent table[static_cast<int>(Table::kCount)];
};
FamilyExtents ExtentsOf(const FamilyMap& family);

// A family's memory: the libmodbus mapping that modbus_reply serves, with
// point access by table and protocol address. Owns the mapping.
class PlcMemory {
 public:
  explicit PlcMemory(const FamilyMap& family);
  ~PlcMemory();
  PlcMemory(const PlcMemory&) = delete;
  PlcMemory& operator=(const PlcMemory&) = delete;

  modbus_mapping_t* mapping() { return mapping_; }
  bool Contains(Table table, uint16_t address) const;
  // A coil or input reads 0 or 1. Points outside the tables read 0 and
  // ignore writes, so the control logic needs no range checks of its own.
  uint16_t Get(Table table, uint16_t address) const;
  void Put(Table table, uint16_t address, uint16_t value);

 private:
  modbus_mapping_t* mapping_;
  FamilyExtents extents_;
};

// The value a single write leaves in memory: a coil written with 0xFF00 holds 1.
inline uint16_t StoredValue(const SingleWrite& write) {
  if (write.function == fn::kWriteSingleCoil) return write.value != 0 ? 1 : 0;
  return write.value;
}

#endif  // TARNPLC_SIM_PLC_MEMORY_H_
