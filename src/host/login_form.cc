#include "host/login_form.h"

#include <httplib.h>

LoginForm ParseLoginForm(const std::string& body) {
  httplib::Params fields;
  httplib::detail::parse_query_text(body, fields);
  auto field = [&fields](const char* name) {
    auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  };
  return LoginForm{field("name"), field("password")};
}
