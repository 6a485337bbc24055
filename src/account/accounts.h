#ifndef TARNPLC_ACCOUNT_ACCOUNTS_H_
#define TARNPLC_ACCOUNT_ACCOUNTS_H_

#include <optional>
#include <string>
#include <vector>

#include "account/role.h"

// The accounts that may log in to the page from other machines, kept in the
// file "accounts" beside "config", readable and writable by the program's
// user alone. A text file:
//
//   tarnplc accounts 1
//   NAME ROLE HASH
//   ...
//
// one account a line, ROLE "viewer", "operator" or "admin", HASH the
// password's argon2id hash in its own self-describing form
// ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"). No password is kept, and
// there is no account until one is added.
constexpr char kAccountsFileName[] = "accounts";

struct Account {
  std::string name;
  Role role = Role::kViewer;
  std::string hash;
};

// 1 to 32 letters, digits, '.', '_' or '-'.
bool ValidAccountName(const std::string& name);

// The accounts in `folder`: none when there is no file; nullopt, with the
// reason in *error, when the file cannot be read or is not one of ours
// (every line is checked: a file half understood gives no accounts at all).
std::optional<std::vector<Account>> ReadAccounts(const std::string& folder, std::string* error);
// The file's text: a header line, then one line per account ("NAME ROLE
// HASH"). Parse gives nullopt, with the reason in *error, for a text that is
// not all accounts.
std::optional<std::vector<Account>> ParseAccounts(const std::string& text, std::string* error);
std::string AccountsText(const std::vector<Account>& accounts);
// Puts `accounts` in place of the file, whole or not at all, for this user
// alone. False, with the reason in *error, when it was not.
bool WriteAccounts(const std::string& folder, const std::vector<Account>& accounts, std::string* error);

// The password's argon2id hash, salted afresh, at OWASP's least cost for an
// interactive login (19 MiB, 2 passes); "" when it cannot be made (no memory
// for it).
std::string HashPassword(const std::string& password);
// Whether `password` is the one `hash` was made from, at the cost `hash`
// names (a hash made by an older version, at 64 MiB, still matches). Checks
// run one at a time: each takes its megabytes for a moment, handed back to
// the system afterwards.
bool PasswordMatches(const std::string& hash, const std::string& password);
// As long as PasswordMatches against a hash made now, and false: for a name
// that is no account, so that the answer's time does not tell which names
// exist.
bool PasswordMatchesNoAccount(const std::string& password);

#endif  // TARNPLC_ACCOUNT_ACCOUNTS_H_
