#ifndef TARNPLC_BASE_TEXT_WIN32_H_
#define TARNPLC_BASE_TEXT_WIN32_H_

#include <cstddef>
#include <string>

#include "base/text.h"

// Windows takes and gives UTF-16; inside the program paths and texts are
// UTF-8 on every system. For the Windows platform files only. Text that does
// not convert comes out empty.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const wchar_t* wide, size_t length);
inline std::string Utf8FromWide(const std::wstring& wide) {
  return Utf8FromWide(wide.data(), wide.size());
}

// GBK text (a port name from a command) as UTF-16; empty when it is not
// valid code page 936.
std::wstring WideFromCp936(const std::string& gbk);

#endif  // TARNPLC_BASE_TEXT_WIN32_H_
