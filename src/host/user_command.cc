/*
 * Carries out one account command by reading the whole accounts file, changing the list in memory
 * and writing it back. The change of user comes before the first access to the file. Each check
 * that refuses a command returns 1 before WriteAccounts, so the file stays as it was, and "list"
 * returns without writing.
 */
#include "host/user_command.h"

#include <algorithm>
#include <vector>

#include "account/accounts.h"
#include "base/run_as_owner.h"

namespace {

// A password of up to this many bytes; argon2id takes any length, but a
// line this long is no password typed by anyone.
const size_t kMaxPassword = 1024;

// Asks once and returns the hash, not the password. On nullopt the reason is already on `err`, so
// the caller has only to return 1.
std::optional<std::string> NewPassword(const std::string& name, const SecretReader& read_secret,
                                       std::ostream& err) {
  std::optional<std::string> password = read_secret("Password for " + name + ": ");
  if (!password) {
    err << "tarnplc: no password given (input ended)\n";
    return std::nullopt;
  }
  // size() counts bytes, not letters: 600 letters of two bytes each in UTF-8 make 1200 and are
  // refused, while exactly 1024 bytes pass.
  if (password->empty() || password->size() > kMaxPassword) {
    err << "tarnplc: a password has 1 to " << kMaxPassword << " bytes\n";
    return std::nullopt;
  }
  std::string hash = HashPassword(*password);
  // An empty hash means failure and becomes nullopt, so it is not stored in an account.
  if (hash.empty()) err << "tarnplc: cannot hash the password (out of memory)\n";
  return hash.empty() ? std::nullopt : std::optional<std::string>(hash);
}

}  // namespace

int RunUserCommand(const Options& options, const std::string& folder, const SecretReader& read_secret,
                   std::ostream& out, std::ostream& err) {
  std::string error;
  // Run with sudo on a service's folder, the accounts file stays the
  // service's own.
  if (!RunAsFolderOwner(folder, &error)) {
    err << "tarnplc: " << error << "\n";
    return 1;
  }
  std::optional<std::vector<Account>> read = ReadAccounts(folder, &error);
  if (!read) {
    err << "tarnplc: " << error << "\n";
    return 1;
  }
  // Refers to the list inside `read`, so the changes below are made to what is written back.
  std::vector<Account>& accounts = *read;
  const std::string& name = options.user_name;
  // Points into `accounts` and is good only until the list changes: push_back and erase may
  // invalidate it, so each branch uses it before or in its one change.
  auto named = std::find_if(accounts.begin(), accounts.end(), [&name](const Account& a) { return a.name == name; });

  if (options.user_action == "list") {
    if (accounts.empty()) out << "no accounts\n";
    for (const Account& account : accounts) out << account.name << " " << RoleName(account.role) << "\n";
    return 0;
  }
  if (options.user_action == "add") {
    // Both name checks come before the prompt, so nobody types a password for an account that
    // cannot be added.
    if (!ValidAccountName(name)) {
      err << "tarnplc: an account name has 1 to 32 letters, digits, '.', '_' or '-': '" << name << "'\n";
      return 1;
    }
    if (named != accounts.end()) {
      err << "tarnplc: there is an account " << name << " already\n";
      return 1;
    }
    std::optional<std::string> hash = NewPassword(name, read_secret, err);
    if (!hash) return 1;
    accounts.push_back(Account{name, *AccountRoleNamed(options.user_role), *hash});
  } else {
    if (named == accounts.end()) {
      err << "tarnplc: there is no account " << name << "\n";
      return 1;
    }
    if (options.user_action == "remove") {
      accounts.erase(named);
    } else {
      // Only the hash is replaced; the account keeps its role and its place in the list.
      std::optional<std::string> hash = NewPassword(name, read_secret, err);
      if (!hash) return 1;
      named->hash = *hash;
    }
  }
  // Success is reported only after this, so `out` names no change that was not written.
  if (!WriteAccounts(folder, accounts, &error)) {
    err << "tarnplc: " << error << "\n";
    return 1;
  }
  if (options.user_action == "add") out << "added account " << name << " (" << options.user_role << ")\n";
  if (options.user_action == "remove") out << "removed account " << name << "\n";
  if (options.user_action == "passwd") out << "new password for " << name << "\n";
  return 0;
}
