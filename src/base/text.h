#ifndef TARNPLC_BASE_TEXT_H_
#define TARNPLC_BASE_TEXT_H_

#include <cstddef>
#include <string>

// Text inside the program is UTF-8; the commands carry code page 936 (GBK),
// and Windows takes UTF-16 (text-win32.h). The system's own converters do
// the work, one file per platform (text-<platform>.cc).

// A character that code page 936 lacks, and a byte that is not valid UTF-8,
// becomes "?".
std::string Cp936FromUtf8(const std::string& utf8);

// A byte sequence that is not valid code page 936 becomes U+FFFD, so the
// result is always valid UTF-8.
std::string Utf8FromCp936(const std::string& gbk);

// The length of the well-formed UTF-8 character at p (left > 0 bytes) and
// its code point; 0 when the bytes there are not one (overlong forms,
// surrogates and values above U+10FFFF included).
size_t DecodeUtf8(const unsigned char* p, size_t left, char32_t* code);

// True when all of `text` is well-formed UTF-8.
bool IsUtf8(const std::string& text);

// bytes[0..size) as lowercase hexadecimal, two digits a byte.
std::string HexText(const unsigned char* bytes, size_t size);

#endif  // TARNPLC_BASE_TEXT_H_
