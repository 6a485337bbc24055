// The texts the history's CSV downloads share (store_sql.h).
#include <cstdio>
#include <ctime>

#include "base/local_time.h"
#include "history/store_sql.h"

namespace store_sql {

std::string LocalText(int64_t t_ms) {
  // Integer division drops the milliseconds, so a t_ms of 1999 prints as second 1.
  std::tm tm = LocalTime(static_cast<std::time_t>(t_ms / 1000));
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// A field without a comma, double quote, CR or LF passes unchanged; any other is wrapped in quotes
// with its inner quotes doubled, so a"b becomes "a""b".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const char kBom[] = "\xEF\xBB\xBF";

}  // namespace store_sql
