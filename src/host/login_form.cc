#include "host/login_form.h"

#include <httplib.h>

LoginForm ParseLoginForm(const std::string& body) {
  httplib::Params fields;
  httplib::detail::parse_query_text(body, fields);
  // Equal names keep the order they came in: the first is the lowest.
  auto field = [&fields](const char* name) {
    auto found = fields.lower_bound(name);
    return found == fields.end() || found->first != name ? std::string() : found->second;
  };
  return LoginForm{field("name"), field("password")};
}
