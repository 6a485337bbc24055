#include "sim/slave.h"

#include <ctime>

#include "base/clock.h"
#include "sim/raw_write.h"

#include "modbus/frame.h"

namespace {

bool IsWrite(uint8_t function) {
  return function == fn::kWriteSingleCoil || function == fn::kWriteSingleRegister || function == 15 ||
         function == fn::kWriteMultipleRegisters;
}

// The functions a cabinet PLC of either family serves: reads, single and multiple writes.
bool IsServed(uint8_t function) { return (function >= 1 && function <= 6) || function == 15 || function == 16; }

}  // namespace

void AnswerRequest(modbus_t* ctx, int header_length, const uint8_t* request, int length,
                   Cabinet& cabinet, const LinkBehaviour& behaviour) {
  if (behaviour.silent) return;
  if (behaviour.delay_ms > 0) SystemClock::Instance().SleepMs(behaviour.delay_ms);
  cabinet.Update(time(nullptr));

  const uint8_t* pdu = request + header_length;
  uint8_t function = pdu[0];
  if (!IsServed(function)) {
    modbus_reply_exception(ctx, request, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    return;
  }
  if (length < header_length + 5) return;  // framing guarantees it; never read past a request
  uint16_t address = RegisterAt(pdu + 1);
  uint16_t value = RegisterAt(pdu + 3);
  bool single = function == fn::kWriteSingleCoil || function == fn::kWriteSingleRegister;
  uint16_t count = single ? 1 : value;
  if (behaviour.exception_address >= address && behaviour.exception_address - address < count) {
    modbus_reply_exception(ctx, request, behaviour.exception_code);
    return;
  }

  // libmodbus refuses a coil written with anything but 0 or 0xFF00. The RK
  // family's slot enables arrive as the page's raw enable value (1 among
  // them), and the master only checks the echo, so the PLC takes any nonzero
  // value as "on" and echoes the request unchanged.
  Table table = TableOf(function);
  if (function == fn::kWriteSingleCoil && value != 0 && value != kCoilOn &&
      cabinet.Contains(Table::kCoil, address)) {
    modbus_mapping_t* m = cabinet.mapping();
    m->tab_bits[address - m->start_bits] = 1;
    if (!WriteRaw(modbus_get_socket(ctx), request, length)) return;
  } else {
    modbus_reply(ctx, request, length, cabinet.mapping());
  }
  if (IsWrite(function)) cabinet.AfterWrite(table, address, count);
}

uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

size_t SplitRtuFrames(const uint8_t* data, size_t length,
                      const std::function<void(const uint8_t* frame, int length)>& frame) {
  size_t at = 0;
  while (length - at >= 4) {
    const uint8_t* p = data + at;
    size_t remaining = length - at;
    size_t size;
    if (p[1] >= 1 && p[1] <= 6) {
      size = 8;
    } else if (p[1] == 15 || p[1] == 16) {
      if (remaining < 7) return at;  // cut off before its byte count
      size = 9 + p[6];
    } else {
      size = remaining;  // a function of unknown layout: the whole piece or nothing
    }
    if (size > remaining || size > MODBUS_RTU_MAX_ADU_LENGTH) return at;
    uint16_t crc = Crc16(p, size - 2);
    if (p[size - 2] != (crc & 0xFF) || p[size - 1] != (crc >> 8)) return at;
    frame(p, static_cast<int>(size));
    at += size;
  }
  return at;
}
