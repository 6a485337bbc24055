#ifndef TARNPLC_SIM_SLAVE_H_
#define TARNPLC_SIM_SLAVE_H_

#include <modbus/modbus.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sim/cabinet.h"

// How the PLC answers, as the control channel sets it; the same for every
// link and cabinet of the process.
struct LinkBehaviour {
  bool silent = false;
  int delay_ms = 0;
  int exception_address = -1;  // none
  uint8_t exception_code = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
};

// Answers one complete request that came in on ctx's socket: header_length is
// 1 for RTU (the request then ends with its CRC) and 7 for TCP. libmodbus
// builds every answer; the cabinet then reacts to what was written.
void AnswerRequest(modbus_t* ctx, int header_length, const uint8_t* request, int length,
                   Cabinet& cabinet, const LinkBehaviour& behaviour);

// Modbus RTU CRC, to be sent low byte first.
uint16_t Crc16(const uint8_t* data, size_t length);

// Cuts the bytes that arrived between two silences of an RTU line into
// requests, by the length each function implies, and hands each one whose
// CRC holds to frame. The first malformed piece ends the chunk: a slave
// cannot find the next frame start in noise, so it waits for the next silence.
// Gives the number of bytes the whole frames took.
size_t SplitRtuFrames(const uint8_t* data, size_t length,
                      const std::function<void(const uint8_t* frame, int length)>& frame);

#endif  // TARNPLC_SIM_SLAVE_H_
