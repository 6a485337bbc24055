// Any body posted to the login page, as anyone on the network may send it:
// decoded into the form's two fields without harm, whatever it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/login_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const LoginForm form = ParseLoginForm(std::string(reinterpret_cast<const char*>(data), size));
  // Decoding never makes a field longer than the body.
  if (form.name.size() > size || form.password.size() > size) std::abort();
  return 0;
}
