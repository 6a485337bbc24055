/*
 * Forwards each operation to the matching RTU or TCP transaction function, adding the link and the
 * waiting rules the master was built with. No member changes here, and the status comes back as
 * the transaction decided it.
 */
#include "modbus/master.h"

#include "modbus/rtu.h"
#include "modbus/tcp.h"

ModbusStatus RtuMaster::Read(uint8_t slave, uint8_t function, uint16_t start, uint16_t count,
                             uint8_t* dest, uint16_t capacity) {
  return RtuRead(link_, slave, function, start, count, dest, capacity, timing_, end_);
}

ModbusStatus RtuMaster::WriteSingle(uint8_t slave, uint8_t function, uint16_t address,
                                    uint16_t value) {
  return RtuWriteSingle(link_, slave, function, address, value, timing_, end_);
}

ModbusStatus RtuMaster::WriteMultiple(uint8_t slave, uint16_t start, uint16_t count,
                                      const uint8_t* data) {
  // The fixed write-multiple timing is used here, not timing_, so a master built with a shorter
  // no-reply time still gives these writes 100 ms to settle and 500 ms to answer.
  return RtuWriteMultiple(link_, slave, start, count, data, kRtuWriteMultipleTiming, end_);
}

ModbusStatus TcpMaster::Read(uint8_t slave, uint8_t function, uint16_t start, uint16_t count,
                             uint8_t* dest, uint16_t capacity) {
  return TcpRead(link_, function, start, count, dest, capacity, Route(slave));
}

ModbusStatus TcpMaster::WriteSingle(uint8_t slave, uint8_t function, uint16_t address,
                                    uint16_t value) {
  return TcpWriteSingle(link_, function, address, value, Route(slave));
}

ModbusStatus TcpMaster::WriteMultiple(uint8_t slave, uint16_t start, uint16_t count,
                                      const uint8_t* data) {
  return TcpWriteMultiple(link_, start, count, data, Route(slave));
}
