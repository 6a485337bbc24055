/*
 * Converts between UTF-8 and UTF-16 through the system, with two calls each way: the first
 * measures the result, the second fills a string of that size.
 */
#include "base/wide_text-win32.h"

#include <windows.h>

std::wstring WideFromUtf8(const std::string& utf8) {
  // The system call treats a length of 0 as an error, so empty text returns early.
  if (utf8.empty()) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
  return wide;
}

std::string Utf8FromWide(const wchar_t* wide, size_t length) {
  if (length == 0) return std::string();
  const int count = static_cast<int>(length);
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, count, utf8.data(), size, nullptr, nullptr);
  return utf8;
}
