// Code page 936 on Windows: the system's own tables, through
// MultiByteToWideChar and WideCharToMultiByte. The system converters would
// put their own marks where the text is broken (a U+FFFD per broken UTF-8
// run, the code page's default Unicode character for a bad GBK pair), so the
// broken parts are found here and marked as the header says; the system
// converts the rest.
#include "command/codepage.h"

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

void AppendUtf8(const std::wstring& wide, std::string* out) {
  if (wide.empty()) return;
  int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &(*out)[at], size, nullptr, nullptr);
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

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 character at p (left > 0 bytes): its length
// and code point, or 0 when the bytes there are not one (overlong forms,
// surrogates and values above U+10FFFF included).
size_t DecodeUtf8(const unsigned char* p, size_t left, char32_t* code) {
  unsigned char c = p[0];
  if (c < 0x80) {
    *code = c;
    return 1;
  }
  size_t length;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, value = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, value = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (length > left || p[1] < low || p[1] > high) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(p[i])) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  *code = value;
  return length;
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
    AppendUtf8(wide, &out);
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
      AppendUtf8(wide, &out);
    }
    at += taken;
  }
  return out;
}
