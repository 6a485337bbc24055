#ifndef TARNPLC_MODBUS_MASTER_H_
#define TARNPLC_MODBUS_MASTER_H_

#include <cstdint>

#include "modbus/frame.h"
#include "modbus/rtu.h"
#include "modbus/status.h"
#include "modbus/tcp.h"

class SerialLink;
class TcpLink;

// One Modbus transaction engine seen from the device commands: the same three
// operations over either transport. Over TCP the slave address is ignored
// (requests always carry unit identifier 0).
class ModbusMaster {
 public:
  virtual ~ModbusMaster() = default;
  // Functions 1, 2 or 3. On kOk the first min(N, capacity) data bytes of the
  // reply are in dest; otherwise dest is untouched.
  virtual ModbusStatus Read(uint8_t slave, uint8_t function, uint16_t start, uint16_t count,
                            uint8_t* dest, uint16_t capacity) = 0;
  // Function 5 or 6.
  virtual ModbusStatus WriteSingle(uint8_t slave, uint8_t function, uint16_t address,
                                   uint16_t value) = 0;
  // Function 16; data holds 2 * count bytes, each register high byte first.
  virtual ModbusStatus WriteMultiple(uint8_t slave, uint16_t start, uint16_t count,
                                     const uint8_t* data) = 0;
};

// Modbus RTU over the serial link (RtuRead, RtuWriteSingle, RtuWriteMultiple).
class RtuMaster : public ModbusMaster {
 public:
  // Reads and write-singles wait for their reply as `timing` says; every
  // reply ends as `end` says.
  explicit RtuMaster(SerialLink& link, const RtuTiming& timing = kRtuTiming,
                     RtuFrameEnd end = RtuFrameEnd::kSilence)
      : link_(link), timing_(timing), end_(end) {}
  ModbusStatus Read(uint8_t slave, uint8_t function, uint16_t start, uint16_t count, uint8_t* dest,
                    uint16_t capacity) override;
  ModbusStatus WriteSingle(uint8_t slave, uint8_t function, uint16_t address,
                           uint16_t value) override;
  ModbusStatus WriteMultiple(uint8_t slave, uint16_t start, uint16_t count,
                             const uint8_t* data) override;

 private:
  SerialLink& link_;
  const RtuTiming timing_;
  const RtuFrameEnd end_;
};

// Modbus TCP over the TCP link (TcpRead, TcpWriteSingle, TcpWriteMultiple).
// Requests go to unit identifier 0 unless `units` says the slave address
// names the unit (cabinets behind a gateway); replies are awaited for
// `reply_ms`, the link's receive time-out when 0.
enum class TcpUnits : uint8_t { kZero, kSlave };
class TcpMaster : public ModbusMaster {
 public:
  explicit TcpMaster(TcpLink& link, TcpUnits units = TcpUnits::kZero, int reply_ms = 0)
      : link_(link), units_(units), reply_ms_(reply_ms) {}
  ModbusStatus Read(uint8_t slave, uint8_t function, uint16_t start, uint16_t count, uint8_t* dest,
                    uint16_t capacity) override;
  ModbusStatus WriteSingle(uint8_t slave, uint8_t function, uint16_t address,
                           uint16_t value) override;
  ModbusStatus WriteMultiple(uint8_t slave, uint16_t start, uint16_t count,
                             const uint8_t* data) override;

 private:
  TcpRoute Route(uint8_t slave) const { return {units_ == TcpUnits::kSlave ? slave : uint8_t{0}, reply_ms_}; }

  TcpLink& link_;
  const TcpUnits units_;
  const int reply_ms_;
};

#endif  // TARNPLC_MODBUS_MASTER_H_
