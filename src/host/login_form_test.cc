#include "host/login_form.h"

#include <gtest/gtest.h>

namespace {

TEST(LoginForm, ReadsTheTwoFieldsOfAnyBody) {
  struct Case {
    const char* body;
    const char* name;
    const char* password;
  };
  const Case cases[] = {
      {"name=vera&password=vera-pass", "vera", "vera-pass"},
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
  }
}

}  // namespace
