#ifndef TARNPLC_BENCH_BENCH_UTIL_H_
#define TARNPLC_BENCH_BENCH_UTIL_H_

// What the timing benchmarks share: the median of a run, and libmodbus's own
// master doing the seventeen reads of one live status poll.
#include <algorithm>
#include <vector>

#include <modbus/modbus.h>

#include "device/address_map.h"

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Gives the number of reads that failed.
inline int LibmodbusPoll(modbus_t* ctx, const FamilyMap& family) {
  int failed = 0;
  uint8_t bits[16];
  uint16_t registers[8];
  for (const PollRead& read : family.poll) {
    int r = -1;
    switch (read.function) {
      case fn::kReadCoils: r = modbus_read_bits(ctx, read.start, read.count, bits); break;
      case fn::kReadDiscreteInputs: r = modbus_read_input_bits(ctx, read.start, read.count, bits); break;
      case fn::kReadHoldingRegisters: r = modbus_read_registers(ctx, read.start, read.count, registers); break;
    }
    if (r != read.count) ++failed;
  }
  return failed;
}

#endif  // TARNPLC_BENCH_BENCH_UTIL_H_
