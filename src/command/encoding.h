#ifndef TARNPLC_COMMAND_ENCODING_H_
#define TARNPLC_COMMAND_ENCODING_H_

#include <string>

// The boundary between the front ends (UTF-8) and the bridge (GBK, code page
// 936). Every front end converts here and nowhere else.

// The first byte of a two-byte GBK character.
inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// A character that code page 936 lacks, one whose GBK form ends in a
// backslash byte (a byte-wise JSON parser would take it for an escape), and a
// byte that is not valid UTF-8, becomes "?".
std::string Utf8ToGbk(const std::string& utf8);

// A byte sequence that is not valid code page 936 becomes U+FFFD, so the
// result is always valid UTF-8.
std::string GbkToUtf8(const std::string& gbk);

#endif  // TARNPLC_COMMAND_ENCODING_H_
