// Any bytes as the accounts file: a file taken is all accounts, each with a
// name the commands accept, and what the program writes of them it reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::optional<std::vector<Account>> accounts =
      ParseAccounts(std::string(reinterpret_cast<const char*>(data), size), &error);
  if (!accounts) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const Account& a : *accounts) {
    if (!ValidAccountName(a.name)) std::abort();
  }
  const std::string text = AccountsText(*accounts);
  std::optional<std::vector<Account>> again = ParseAccounts(text, &error);
  if (!again || AccountsText(*again) != text) std::abort();
  return 0;
}
