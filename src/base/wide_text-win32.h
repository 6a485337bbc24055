#ifndef TARNPLC_BASE_WIDE_TEXT_WIN32_H_
#define TARNPLC_BASE_WIDE_TEXT_WIN32_H_

#include <cstddef>
#include <string>

// Windows takes and gives UTF-16; inside the program paths and texts are
// UTF-8 on every system. For the Windows platform files only. Text that does
// not convert comes out empty.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const wchar_t* wide, size_t length);
inline std::string Utf8FromWide(const std::wstring& wide) {
  return Utf8FromWide(wide.data(), wide.size());
}

#endif  // TARNPLC_BASE_WIDE_TEXT_WIN32_H_
