// Text conversions on Windows. Code page 936: the system's own tables, through
// MultiByteToWideChar and WideCharToMultiByte. The system converters would
// put their own marks where the text is broken (a U+FFFD per broken UTF-8
// run, the code page's default Unicode character for a bad GBK pair), so the
// broken parts are found here and marked as the header says; the system
// converts the rest.
#include "base/text-win32.h"

#include <windows.h>

namespace {

constexpr UINT kCodePage = 936;
const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Converts characters of the Basic Multilingual Plane (no surrogates) to code
// page 936. A character the code page lacks becomes its default character,
// "?", never a look-alike ("best fit") that would change the text's meaning.
void AppendCp936(const std::wstring& wide, std::string* out) {
  if (wide.empty()) return;
  int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) return;
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(size));
  WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), length, &(*out)[at], size,
                      nullptr, nullptr);
}

void AppendUtf8(const wchar_t* wide, size_t count, std::string* out) {
  if (count == 0) return;
  int length = static_cast<int>(count);
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, wide, length, &(*out)[at], size, nullptr, nullptr);
}

// The GBK bytes `gbk[0..size)` as UTF-16; false when they are not valid code
// page 936 (a bad pair, a lone lead byte, a byte the code page does not use).
bool WidenCp936(const char* gbk, size_t size, std::wstring* wide) {
  wide->clear();
  if (size == 0) return true;
  int length = static_cast<int>(size);
  int count = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, gbk, length, nullptr, 0);
  if (count <= 0) return false;
  wide->resize(static_cast<size_t>(count));
  return MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, gbk, length, wide->data(), count) == count;
}

}  // namespace

std::string Cp936FromUtf8(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::wstring run;  // well-formed characters of the plane the code page covers
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t left = utf8.size();
  while (left > 0) {
    char32_t code = 0;
    size_t length = DecodeUtf8(p, left, &code);
    if (length > 0 && code <= 0xFFFF) {
      run += static_cast<wchar_t>(code);
    } else {
      // A malformed sequence loses only its first byte; a whole character
      // beyond U+FFFF, which code page 936 never has, goes as one.
      AppendCp936(run, &out);
      run.clear();
      out += '?';
      if (length == 0) length = 1;
    }
    p += length;
    left -= length;
  }
  AppendCp936(run, &out);
  return out;
}

std::string Utf8FromCp936(const std::string& gbk) {
  std::string out;
  std::wstring wide;
  if (WidenCp936(gbk.data(), gbk.size(), &wide)) {
    AppendUtf8(wide.data(), wide.size(), &out);
    return out;
  }
  // Character by character: a pair that the code page has, or a single byte;
  // anything else is marked and loses its first byte only.
  out.reserve(gbk.size() * 3 / 2);
  size_t at = 0;
  while (at < gbk.size()) {
    size_t taken = 0;
    for (size_t length : {size_t{2}, size_t{1}}) {
      if (at + length <= gbk.size() && WidenCp936(gbk.data() + at, length, &wide)) {
        taken = length;
        break;
      }
    }
    if (taken == 0) {
      out += kReplacement;
      taken = 1;
    } else {
      AppendUtf8(wide.data(), wide.size(), &out);
    }
    at += taken;
  }
  return out;
}

std::wstring WideFromCp936(const std::string& gbk) {
  std::wstring wide;
  if (!WidenCp936(gbk.data(), gbk.size(), &wide)) wide.clear();
  return wide;
}

std::wstring WideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
  return wide;
}

std::string Utf8FromWide(const wchar_t* wide, size_t length) {
  std::string utf8;
  AppendUtf8(wide, length, &utf8);
  return utf8;
}
