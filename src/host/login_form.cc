/*
 * Turns a posted body into a LoginForm and builds the redirect targets around a login.
 * LoginAddress passes its target through ReturnPath first, so both share one rule for the way
 * back.
 */
#include "host/login_form.h"

#include <httplib.h>

LoginForm ParseLoginForm(const std::string& body) {
  httplib::Params fields;
  httplib::detail::parse_query_text(body, fields);
  // Equal names keep the order they came in: the first is the lowest.
  auto field = [&fields](const char* name) {
    auto found = fields.lower_bound(name);
    // lower_bound may stop at a later name, hence the comparison.
    return found == fields.end() || found->first != name ? std::string() : found->second;
  };
  return LoginForm{field("name"), field("password"), field("to")};
}

std::string ReturnPath(const std::string& to) {
  if (to.size() < 1 || to.size() > 1024 || to[0] != '/') return "/";
  for (char c : to) {
    if (c <= ' ' || c >= 0x7f || c == '\\') return "/";
  }
  if (to.size() > 1 && to[1] == '/') return "/";
  // "/logins" has an 's' at index 6 and passes.
  if (to.compare(0, 6, "/login") == 0 && (to.size() == 6 || to[6] == '?')) return "/";
  return to;
}

std::string LoginAddress(const std::string& to, const std::string& query) {
  const std::string back = ReturnPath(to);
  std::string address = "/login";
  if (!query.empty()) address += "?" + query;
  if (back != "/") address += (query.empty() ? "?to=" : "&to=") + httplib::detail::encode_query_param(back);
  return address;
}
