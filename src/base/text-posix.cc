// Code page 936 through the C library's iconv.
#include "base/text.h"

#include <iconv.h>

#include <cerrno>

namespace {

// Code page 936 proper (0x80 is the euro sign); plain GBK where the C library
// lacks the alias.
iconv_t Open(bool to_gbk) {
  iconv_t cd = to_gbk ? iconv_open("CP936", "UTF-8") : iconv_open("UTF-8", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    cd = to_gbk ? iconv_open("GBK", "UTF-8") : iconv_open("UTF-8", "GBK");
  }
  return cd;
}

// Converts `in` with `cd`; at each sequence it cannot convert it appends
// `replacement` and skips `skip(bytes left)` bytes.
template <typename Skip>
std::string Convert(iconv_t cd, const std::string& in, const char* replacement, Skip skip) {
  std::string out;
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  out.reserve(in.size() * 3 / 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buffer[4096];
  while (src_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buffer, dst - buffer);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ (invalid or unmappable) or EINVAL (cut off at the end).
    out += replacement;
    size_t n = skip(reinterpret_cast<const unsigned char*>(src), src_left);
    src += n;
    src_left -= n;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::string Cp936FromUtf8(const std::string& utf8) {
  iconv_t cd = Open(true);
  std::string out = Convert(cd, utf8, "?", [](const unsigned char* p, size_t left) {
    // Skip a whole well-formed character that has no GBK form; a malformed
    // one loses only its first byte.
    char32_t code;
    size_t n = DecodeUtf8(p, left, &code);
    return n > 0 ? n : size_t{1};
  });
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return out;
}

std::string Utf8FromCp936(const std::string& gbk) {
  iconv_t cd = Open(false);
  std::string out = Convert(cd, gbk, "\xEF\xBF\xBD",  // U+FFFD
                            [](const unsigned char*, size_t) { return size_t{1}; });
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return out;
}
