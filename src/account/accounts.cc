/*
 * Keeps accounts as lines of text and makes and checks their password hashes with libsodium.
 * Reading takes the whole file into memory, then checks the header and each line, and one bad line
 * refuses everything; writing builds the full text first and replaces the file in one step.
 * Password checks for real and unknown names go through the same function, and so share one lock.
 */
#include "account/accounts.h"

#include <cstdint>
#include <mutex>
#include <sstream>

#include <sodium.h>

#include "base/durable_file.h"
#include "base/release_memory.h"
#include "base/random.h"

namespace {

// Compared whole, so a file with another number after the name is refused.
const char kHeader[] = "tarnplc accounts 1";
// Far more than any number of accounts a cabinet has.
const size_t kMaxFileBytes = 1 << 20;
// OWASP's least for argon2id at an interactive login.
const unsigned long long kHashPasses = 2;
// libsodium takes bytes, while the hash text names KiB: 19 * 1024 gives its m=19456.
const size_t kHashBytes = 19 * 1024 * 1024;

// sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static keeps the
// first result, so a failure lasts until the program restarts.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Takes exactly three words. Reading by words also swallows a trailing "\r", so lines ending in
// CRLF pass, while an empty line does not.
std::optional<Account> ParseLine(const std::string& line) {
  std::istringstream words(line);
  Account account;
  std::string role;
  std::string rest;
  if (!(words >> account.name >> role >> account.hash) || (words >> rest)) return std::nullopt;
  std::optional<Role> known = AccountRoleNamed(role);
  if (!ValidAccountName(account.name) || !known || account.hash.compare(0, 10, "$argon2id$") != 0) {
    return std::nullopt;
  }
  account.role = *known;
  return account;
}

}  // namespace

// Spaces and line breaks are out because they separate the fields and lines of the file. The limit
// counts bytes.
bool ValidAccountName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::vector<Account>> ParseAccounts(const std::string& text, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || (line != kHeader && line != std::string(kHeader) + "\r")) {
    *error = "not an accounts file of this program";
    return std::nullopt;
  }
  std::vector<Account> accounts;
  for (int number = 2; std::getline(lines, line); ++number) {
    std::optional<Account> account = ParseLine(line);
    if (!account) {
      *error = "line " + std::to_string(number) + " is not an account";
      return std::nullopt;
    }
    accounts.push_back(*account);
  }
  return accounts;
}

// Checks nothing itself: a name or role that ParseLine does not take, such as the station's, would
// make the next read refuse the whole file.
std::string AccountsText(const std::vector<Account>& accounts) {
  std::string text = std::string(kHeader) + "\n";
  for (const Account& account : accounts) {
    text += account.name + " " + RoleName(account.role) + " " + account.hash + "\n";
  }
  return text;
}

std::optional<std::vector<Account>> ReadAccounts(const std::string& folder, std::string* error) {
  const std::string path = PathIn(folder, kAccountsFileName);
  // One byte more than allowed, so that a file over the limit shows: 1048576 bytes pass, a count
  // of 1048577 does not.
  std::string bytes(kMaxFileBytes + 1, '\0');
  std::optional<size_t> got =
      ReadFileForUpdate(folder, kAccountsFileName, reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size());
  if (!got) return std::vector<Account>();  // no file: no accounts
  if (*got > kMaxFileBytes) {
    *error = path + ": too large";
    return std::nullopt;
  }
  bytes.resize(*got);
  std::optional<std::vector<Account>> accounts = ParseAccounts(bytes, error);
  if (!accounts) *error = path + ": " + *error;
  return accounts;
}

bool WriteAccounts(const std::string& folder, const std::vector<Account>& accounts, std::string* error) {
  const std::string text = AccountsText(accounts);
  const ReplaceOutcome outcome = ReplaceFileDurably(folder, kAccountsFileName,
                                                    reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                                    FileAccess::kOwnerOnly);
  if (outcome == ReplaceOutcome::kWhole) return true;
  *error = "cannot write " + PathIn(folder, kAccountsFileName);
  return false;
}

// The text made here carries its own salt and cost, so PasswordMatches needs nothing else to check
// it.
std::string HashPassword(const std::string& password) {
  char hash[crypto_pwhash_STRBYTES];
  if (!SodiumReady() ||
      crypto_pwhash_str_alg(hash, password.data(), password.size(), kHashPasses, kHashBytes,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return "";
  }
  return hash;
}

// The lock is held until the memory is handed back, so two checks never hold their megabytes
// together.
bool PasswordMatches(const std::string& hash, const std::string& password) {
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> guard(one_at_a_time);
  const bool matches =
      SodiumReady() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  ReleaseFreeMemory();
  return matches;
}

bool PasswordMatchesNoAccount(const std::string& password) {
  // A hash of a password no one knows, made once at today's cost.
  static const std::string no_account = [] {
    uint8_t random[32] = {};
    std::string why;
    SecureRandomBytes(random, sizeof random, &why);
    return HashPassword(std::string(reinterpret_cast<const char*>(random), sizeof random));
  }();
  // The result is dropped: the call is made for the time it takes.
  PasswordMatches(no_account, password);
  return false;
}
