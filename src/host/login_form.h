#ifndef TARNPLC_HOST_LOGIN_FORM_H_
#define TARNPLC_HOST_LOGIN_FORM_H_

#include <string>

// What the login page posts (application/x-www-form-urlencoded):
// name=..&password=..&to=..; a field left out or given empty is "", a field
// given twice counts the first time, other fields are ignored. Any text from
// anyone: every body gives a form.
struct LoginForm {
  std::string name;
  std::string password;
  std::string to;  // the page the browser was sent to the login from
};

LoginForm ParseLoginForm(const std::string& body);

// Where a login sends the browser back to: `to` when it is a path of this
// server's own ("/alarms/view", "/history?x=1"), else "/". Anything that a
// browser could read as another host ("//host", "/\host", "https:..."),
// a control character or a space (which browsers drop or mend into one of
// those), and the login itself, give "/": the login is no open redirect.
std::string ReturnPath(const std::string& to);

// The login page's address for a browser to come back to `to` from
// ("/login?to=..", or "/login" where ReturnPath gives "/"); `query`, such as
// "e=wrong", goes before it.
std::string LoginAddress(const std::string& to, const std::string& query = "");

#endif  // TARNPLC_HOST_LOGIN_FORM_H_
