/*
 * Gives the route files their fixed plain-text refusals, the sending of a built-in asset with its
 * own content type, and the reading of one cookie from a request header.
 */
#include "host/route_replies.h"

#include <httplib.h>

void Forbid(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden\n", "text/plain; charset=utf-8");
}

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("not found\n", "text/plain; charset=utf-8");
}

void ServeAsset(const Asset& asset, httplib::Response& res) {
  res.set_content(asset.bytes.data(), asset.bytes.size(), std::string(asset.content_type).c_str());
}

std::string CookieValue(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    size_t start = header.find_first_not_of(' ', pos);
    // False for an empty piece, as between the semicolons of "a=1;;b=2", which is skipped.
    if (start < end) {
      std::string pair = header.substr(start, end - start);
      // The size test keeps the index in range, and the "=" keeps "sid" from matching "sid2=x".
      if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
          pair[name.size()] == '=') {
        return pair.substr(name.size() + 1);
      }
    }
    pos = end + 1;
  }
  return std::string();
}
