#include "host/host_header.h"

#include "base/ipv4.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// `pattern` a name as a certificate gives it, lower case or not.
bool NameMatches(const std::string& name, const std::string& pattern) {
  const std::string want = Lower(pattern);
  if (want.compare(0, 2, "*.") != 0) return name == want;
  // "*.site.example": one label, never empty, before ".site.example".
  const std::string suffix = want.substr(1);
  if (name.size() <= suffix.size()) return false;
  const size_t label = name.size() - suffix.size();
  return name.compare(label, std::string::npos, suffix) == 0 && name.find('.') == label;
}

}  // namespace

bool HostNamesServer(const std::string& host, const ServedAt& at) {
  std::string name = host;
  std::string port = at.scheme == "https" ? "443" : "80";
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (port != std::to_string(at.port)) return false;
  name = Lower(name);
  // "site.example." is the same name, written as fully qualified.
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  if (name == at.address || name == "localhost") return true;
  // Listening on every address, any address of this machine may be named.
  if (at.address == "0.0.0.0" && ParseIpv4(name)) return true;
  for (const std::string& pattern : at.names) {
    if (NameMatches(name, pattern)) return true;
  }
  return false;
}
