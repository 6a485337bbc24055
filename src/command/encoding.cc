#include "command/encoding.h"

#include "base/text.h"

namespace {

// A GBK character whose second byte is a backslash cannot stand in a JSON
// text that a byte-wise parser reads: the backslash would escape the byte
// after it. Such characters become "?", like those GBK lacks.
void ReplaceBackslashTrails(std::string* gbk) {
  std::string& s = *gbk;
  size_t out = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsGbkLeadByte(c) && i + 1 < s.size()) {
      if (s[i + 1] == '\\') {
        s[out++] = '?';
      } else {
        s[out++] = s[i];
        s[out++] = s[i + 1];
      }
      ++i;
    } else {
      s[out++] = s[i];
    }
  }
  s.resize(out);
}

}  // namespace

std::string Utf8ToGbk(const std::string& utf8) {
  std::string out = Cp936FromUtf8(utf8);
  ReplaceBackslashTrails(&out);
  return out;
}

std::string GbkToUtf8(const std::string& gbk) { return Utf8FromCp936(gbk); }
