/*
 * Fills the constant tables that tell the device commands, the live poll and the bus watch which
 * Modbus points to use; nothing here runs. Each family is one aggregate set by position, so its
 * values must follow the member order of FamilyMap, where a swap of two numbers would still
 * compile. The poll rows of both families and the fallback table share one index, which is what
 * ties a read to its fallbacks. The header has to come first: its extern declarations give these
 * const objects external linkage, without which other sources could not link to them.
 */
#include "device/address_map.h"

using namespace fn;

// Each row holds the value for a failed read, then the one for an unknown selection: a failed
// "comm" read gives 0, while an unknown selection leaves the member out. Rows must stay in the
// order of FamilyMap::poll. A row too many fails to compile, but one too few is filled with zeros,
// which means kMinusOne twice.
const PollFallback kPollFallbacks[kPollReads] = {
    {Missing::kMinusOne, Missing::kMinusOne},  // Y1..Y8
    {Missing::kAbsent, Missing::kAbsent},      // clock
    {Missing::kZero, Missing::kAbsent},        // comm
    {Missing::kZero, Missing::kZero},          // mode
    {Missing::kMinusOne, Missing::kAbsent},    // tmr_en
    {Missing::kZero, Missing::kZero},          // smoke
    {Missing::kZero, Missing::kAbsent},        // hightemp_alarm
    {Missing::kMinusOne, Missing::kAbsent},    // automanual
    {Missing::kQuestion, Missing::kQuestion},  // temp
    {Missing::kQuestion, Missing::kQuestion},  // humi
    {Missing::kQuestion, Missing::kQuestion},  // volt_u
    {Missing::kQuestion, Missing::kQuestion},  // volt_v
    {Missing::kQuestion, Missing::kQuestion},  // volt_w
    {Missing::kQuestion, Missing::kQuestion},  // curr_u
    {Missing::kQuestion, Missing::kQuestion},  // curr_v
    {Missing::kQuestion, Missing::kQuestion},  // curr_w
    {Missing::kQuestion, Missing::kQuestion},  // power
};

// Smoke and over-temperature must stay at poll indexes 5 and 6, where the bus watch looks them up.
// Its single range read has to cover both addresses, or AlarmIn finds no value and that alarm
// stays unread. Smoke at 1145 is offset 9 from 1136, so it arrives as bit 1 of the second data
// byte. The second watch entry is empty, and the read count of 1 keeps it from being sent. The
// four times reads of 8 registers give 16 bytes each, hence offsets 16 apart.
const FamilyMap kRkFamily = {
    "RK",
    {
        {"Y", kReadCoils, 0, 8, 1, Decoding::kBits8},
        {"clock", kReadHoldingRegisters, 70, 7, 16, Decoding::kClock},
        {"comm", kReadCoils, 4072, 1, 4, Decoding::kByte},
        {"mode", kReadCoils, 1137, 1, 4, Decoding::kByte},
        {"tmr_en", kReadCoils, 1058, 1, 4, Decoding::kByte},
        {"smoke", kReadCoils, 1145, 1, 4, Decoding::kByte},
        {"hightemp_alarm", kReadCoils, 1136, 1, 4, Decoding::kByte},
        {"automanual", kReadCoils, 1048, 1, 4, Decoding::kByte},
        {"temp", kReadHoldingRegisters, 1004, 1, 4, Decoding::kRegister},
        {"humi", kReadHoldingRegisters, 1014, 1, 4, Decoding::kRegister},
        {"volt_u", kReadHoldingRegisters, 1022, 1, 4, Decoding::kRegister},
        {"volt_v", kReadHoldingRegisters, 1032, 1, 4, Decoding::kRegister},
        {"volt_w", kReadHoldingRegisters, 1042, 1, 4, Decoding::kRegister},
        {"curr_u", kReadHoldingRegisters, 1058, 1, 4, Decoding::kRegister},
        {"curr_v", kReadHoldingRegisters, 1068, 1, 4, Decoding::kRegister},
        {"curr_w", kReadHoldingRegisters, 1078, 1, 4, Decoding::kRegister},
        {"power", kReadHoldingRegisters, 1086, 2, 4, Decoding::kRegisterPair},
    },
    {
        {kWriteSingleCoil, 1135, kCoilOn},  // estop
        {kWriteSingleCoil, 1052, kCoilOn},  // autostart
        {kWriteSingleCoil, 1053, kCoilOn},  // autostop
        {kWriteSingleCoil, 1048, kCoilOn},  // setmode_auto
        {kWriteSingleCoil, 1048, 0x0000},   // setmode_manual
        {kWriteSingleCoil, 1058, kCoilOn},  // set_tmren
        {kWriteSingleCoil, 1058, 0x0000},   // set_tmrdis
    },
    {kWriteSingleCoil, 1054, kCoilOn},
    {kWriteSingleCoil, 1055, kCoilOn},
    0x0000,
    66,
    OutputSwitching::kCoilPair,
    1000,
    70,
    false,
    {0, 0, 0},
    false,
    {1200, 1202, 1204},
    true,
    30,
    false,
    {kWriteSingleCoil, 1056, kCoilOn},
    {kWriteSingleCoil, 1057, kCoilOn},
    kWriteSingleCoil,
    1160,
    false,
    kReadCoils,
    {{30, 8, 0}, {38, 8, 16}, {46, 8, 32}, {54, 8, 48}},
    {{kReadCoils, 1136, 10}, {}},  // over-temperature 1136 to smoke 1145
    1,
};

// Opposite commands share a register here and differ by value: 13 takes 1 for autostart and 2 for
// autostop. The clock is read from 660 but set through 650, followed by the write to 19.
// Set-points stand in handling order, not by address, so 1500 for shutdown comes last. The enables
// start at 482, right after the 32 times registers from 450. Both watch reads ask for one point,
// so a refusal never triggers the fallback to single reads.
const FamilyMap kSiemesFamily = {
    "SIEMES",
    {
        {"Y", kReadCoils, 0, 8, 1, Decoding::kBits8},
        {"clock", kReadHoldingRegisters, 660, 7, 16, Decoding::kClock},
        {"comm", kReadHoldingRegisters, 17, 1, 4, Decoding::kRegister},
        {"mode", kReadDiscreteInputs, 0, 1, 4, Decoding::kByte},
        {"tmr_en", kReadHoldingRegisters, 11, 1, 4, Decoding::kRegister},
        {"smoke", kReadDiscreteInputs, 2, 1, 4, Decoding::kByte},
        {"hightemp_alarm", kReadHoldingRegisters, 18, 1, 4, Decoding::kRegister},
        {"automanual", kReadHoldingRegisters, 10, 1, 4, Decoding::kRegister},
        {"temp", kReadHoldingRegisters, 1006, 1, 4, Decoding::kRegister},
        {"humi", kReadHoldingRegisters, 1005, 1, 4, Decoding::kRegister},
        {"volt_u", kReadHoldingRegisters, 1104, 1, 4, Decoding::kRegister},
        {"volt_v", kReadHoldingRegisters, 1109, 1, 4, Decoding::kRegister},
        {"volt_w", kReadHoldingRegisters, 1114, 1, 4, Decoding::kRegister},
        {"curr_u", kReadHoldingRegisters, 1119, 1, 4, Decoding::kRegister},
        {"curr_v", kReadHoldingRegisters, 1124, 1, 4, Decoding::kRegister},
        {"curr_w", kReadHoldingRegisters, 1129, 1, 4, Decoding::kRegister},
        {"power", kReadHoldingRegisters, 1134, 2, 4, Decoding::kRegisterPair},
    },
    {
        {kWriteSingleRegister, 12, 1},  // estop
        {kWriteSingleRegister, 13, 1},  // autostart
        {kWriteSingleRegister, 13, 2},  // autostop
        {kWriteSingleRegister, 10, 1},  // setmode_auto
        {kWriteSingleRegister, 10, 0},  // setmode_manual
        {kWriteSingleRegister, 11, 1},  // set_tmren
        {kWriteSingleRegister, 11, 0},  // set_tmrdis
    },
    {kWriteSingleRegister, 15, 1},
    {kWriteSingleRegister, 15, 2},
    0,
    25,
    OutputSwitching::kCommandRegister,
    0,
    650,
    true,
    {kWriteSingleRegister, 19, 1},
    true,
    {1501, 1502, 1500},
    false,
    450,
    true,
    {kWriteSingleRegister, 16, 1},
    {kWriteSingleRegister, 16, 2},
    kWriteSingleRegister,
    482,
    true,
    kReadHoldingRegisters,
    {{450, 8, 0}, {458, 16, 16}, {466, 16, 32}, {474, 16, 48}},
    {{kReadDiscreteInputs, 2, 1}, {kReadHoldingRegisters, 18, 1}},  // in two tables
    2,
};
