#ifndef TARNPLC_DEVICE_ADDRESS_MAP_H_
#define TARNPLC_DEVICE_ADDRESS_MAP_H_

#include <cstddef>
#include <cstdint>

// The two PLC families' address maps as data. Every device command reads its
// addresses from here, and the simulator lays out its slave from the same
// tables, so a third family is a third FamilyMap. All addresses are Modbus
// protocol addresses, counted from 0.

namespace fn {
constexpr uint8_t kReadCoils = 1;
constexpr uint8_t kReadDiscreteInputs = 2;
constexpr uint8_t kReadHoldingRegisters = 3;
constexpr uint8_t kWriteSingleCoil = 5;
constexpr uint8_t kWriteSingleRegister = 6;
constexpr uint8_t kWriteMultipleRegisters = 16;
}  // namespace fn

constexpr uint16_t kCoilOn = 0xFF00;

// How the data bytes of one live-status read become reply values.
enum class Decoding : uint8_t {
  kBits8,         // "Y1".."Y8" from the bits of d0
  kClock,         // seven registers: year, month, mday, hour, min, sec, wday
  kByte,          // d0 taken whole
  kRegister,      // d0 * 256 + d1
  kRegisterPair,  // four bytes, first register the high word
};

// What stands in a reply member when its read fails or the selection is unknown.
enum class Missing : uint8_t {
  kMinusOne,  // -1
  kZero,      // 0
  kQuestion,  // the string "?"
  kAbsent,    // the member is left out
};

constexpr size_t kPollReads = 17;

// One of the seventeen reads of the live status poll.
struct PollRead {
  const char* key;  // the reply member; "Y" and "clock" stand for their groups
  uint8_t function;
  uint16_t start;
  uint16_t count;
  uint16_t capacity;  // destination bytes handed to the read
  Decoding decoding;
};

// The failure and unmatched-selection values of each poll read; the same for
// every family.
struct PollFallback {
  Missing on_failure;
  Missing on_unmatched;
};
extern const PollFallback kPollFallbacks[kPollReads];

// One write-single transaction.
struct SingleWrite {
  uint8_t function;
  uint16_t address;
  uint16_t value;
};

// The one-write operator switches, in this order.
enum SwitchCommand : uint8_t {
  kEstop,
  kAutostart,
  kAutostop,
  kSetmodeAuto,
  kSetmodeManual,
  kSetTmrEnable,
  kSetTmrDisable,
  kSwitchCommandCount,
};

// How an output is switched by "coil_write".
enum class OutputSwitching : uint8_t {
  kCoilPair,         // coil base + 2n on, base + 2n + 1 off, each written with 0xFF00
  kCommandRegister,  // register base + n written with 1 (on) or 2 (off)
};

struct TimesRead {  // one read of the schedule's times block over RS-485
  uint16_t start;
  uint16_t count;
  uint16_t offset;  // where in the kReplyArea bytes its data lands
};

// One read of the bus watch, which asks the cabinets not shown for their alarms.
struct WatchRead {
  uint8_t function;
  uint16_t start;
  uint16_t count;
};

// Where the poll reads the two alarms.
constexpr size_t kSmokeRead = 5;
constexpr size_t kHightempRead = 6;

struct FamilyMap {
  const char* name;

  PollRead poll[kPollReads];

  SingleWrite switches[kSwitchCommandCount];

  // Weekday step: a pulse written on, 100 ms, written off, then a read-back.
  SingleWrite weekday_up;    // the "on" write of "tmr_wday_up"
  SingleWrite weekday_down;  // the "on" write of "tmr_wday_down"
  uint16_t weekday_off_value;
  uint16_t weekday_register;  // read with function 3, count 1

  OutputSwitching output_switching;
  uint16_t output_base;

  // Clock setting: six registers from clock_block (year..second).
  uint16_t clock_block;
  bool clock_has_apply;       // a command write follows the block
  SingleWrite clock_apply;
  bool clock_tcp_as_singles;  // over TCP the block goes as single writes

  // Temperature set-points in handling order: AC on, AC off, shutdown.
  uint16_t setpoints[3];
  bool setpoints_write_multiple;  // one-register write-multiples, else write-singles (fn 6)

  // Timer schedule.
  uint16_t times_start;               // 32 registers
  bool times_tcp_as_singles;          // over TCP the block goes as 32 single writes
  SingleWrite schedule_written;       // after the times block and after the enables
  SingleWrite schedule_read_request;  // before reading the schedule
  uint8_t enable_write_function;      // 5 (coils) or 6 (registers)
  uint16_t enable_start;              // slot 1's enable; slots follow
  bool enable_ff00_as_one;            // write 1 for an enable value of 0xFF00
  uint8_t enable_read_function;       // 1 (coils) or 3 (registers), 8 points
  TimesRead rtu_times_reads[4];       // over TCP one read of 32 registers

  // Bus watch: the fewest reads that cover both alarms (the poll's smoke and
  // over-temperature addresses).
  WatchRead watch_reads[2];
  uint8_t watch_read_count;
};

extern const FamilyMap kRkFamily;
extern const FamilyMap kSiemesFamily;

#endif  // TARNPLC_DEVICE_ADDRESS_MAP_H_
