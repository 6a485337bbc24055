#ifndef TARNPLC_HOST_LOGIN_FORM_H_
#define TARNPLC_HOST_LOGIN_FORM_H_

#include <string>

// What the login page posts (application/x-www-form-urlencoded):
// name=..&password=..; a field left out or given empty is "", a field given
// twice counts the first time, other fields are ignored. Any text from
// anyone: every body gives a form.
struct LoginForm {
  std::string name;
  std::string password;
};

LoginForm ParseLoginForm(const std::string& body);

#endif  // TARNPLC_HOST_LOGIN_FORM_H_
