/*
 * Checks the parsing of the login form and the redirect targets with tables of literal cases. Each
 * row runs through the function under test, and its input is streamed into the failure message, so
 * a failing row names itself.
 */
#include "host/login_form.h"

#include <gtest/gtest.h>

namespace {

TEST(LoginForm, ReadsTheTwoFieldsOfAnyBody) {
  struct Case {
    const char* body;
    const char* name;
    const char* password;
    // Rows that leave this out expect an empty target.
    const char* to = "";
  };
  // Broken percent escapes are expected to come through unchanged, and pairs without a name to
  // give nothing.
  const Case cases[] = {
      {"name=vera&password=vera-pass", "vera", "vera-pass"},
      {"name=vera&password=p&to=%2Falarms%2Fview", "vera", "p", "/alarms/view"},
      // As a browser encodes them.
      {"password=a%26b+c%3D%E5%8F%A3&name=op.1", "op.1", "a&b c=口"},
      {"name=vera&password=one&password=two&name=otto", "vera", "one"},
      {"name=vera", "vera", ""},
      {"name=&password=", "", ""},
      {"remember=1&name=ada&password=x", "ada", "x"},
      {"", "", ""},
      {"&&==&name", "", ""},
      {"name=%zz&password=%", "%zz", "%"},
  };
  for (const Case& c : cases) {
    const LoginForm form = ParseLoginForm(c.body);
    EXPECT_EQ(form.name, c.name) << c.body;
    EXPECT_EQ(form.password, c.password) << c.body;
    EXPECT_EQ(form.to, c.to) << c.body;
  }
}

// After a login the browser goes back only to a path of this server's own:
// whatever a browser could take for another host is no way back.
TEST(LoginForm, GoesBackOnlyToAPathOfItsOwn) {
  const struct {
    const char* to;
    const char* back;
  } cases[] = {
      {"/alarms/view", "/alarms/view"},
      {"/history?slave=2&x=%2F%2F", "/history?slave=2&x=%2F%2F"},
      {"/site/index.html", "/site/index.html"},
      {"/", "/"},
      {"", "/"},
      {"//evil.example/alarms/view", "/"},
      {"/\\evil.example", "/"},
      {"\\\\evil.example", "/"},
      {"https://evil.example/", "/"},
      {"evil.example/x", "/"},
      {"javascript:alert(1)", "/"},
      {"/\t/evil.example", "/"},
      {"/\n/evil.example", "/"},
      {"/ /evil.example", "/"},
      {"/\xE6\x8A\xA5", "/"},
      {"/login", "/"},
      {"/login?e=wrong", "/"},
      {"/logins", "/logins"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReturnPath(c.to), c.back) << c.to;
  // The target's slashes are percent-encoded inside the query, an extra query comes before it and
  // moves the joint from ? to &, and a target that falls back to "/" is left out altogether.
  EXPECT_EQ(LoginAddress("/alarms/view"), "/login?to=%2Falarms%2Fview");
  EXPECT_EQ(LoginAddress("/alarms/view", "e=wrong"), "/login?e=wrong&to=%2Falarms%2Fview");
  EXPECT_EQ(LoginAddress("//evil.example", "e=wait&s=2"), "/login?e=wait&s=2");
  EXPECT_EQ(LoginAddress("/"), "/login");
}

}  // namespace
