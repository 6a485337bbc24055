#ifndef TARNPLC_COMMAND_CODEPAGE_H_
#define TARNPLC_COMMAND_CODEPAGE_H_

#include <string>

// The system's converter between UTF-8 and code page 936, one file per
// platform (codepage-<platform>.cc). Only the GBK boundary (encoding.h) uses it.

// A character that code page 936 lacks, and a byte that is not valid UTF-8,
// becomes "?".
std::string Cp936FromUtf8(const std::string& utf8);

// A byte sequence that is not valid code page 936 becomes U+FFFD.
std::string Utf8FromCp936(const std::string& gbk);

#endif  // TARNPLC_COMMAND_CODEPAGE_H_
