#ifndef TARNPLC_ACCOUNT_ROLE_H_
#define TARNPLC_ACCOUNT_ROLE_H_

#include <optional>
#include <string>

// What a caller may do, each role all that the one below it may and more:
// a viewer watches (live status, the reads, the history), an operator also
// commands the cabinet, an admin also changes the links, the stored settings
// and the accounts. The station (the program's own window and its terminal)
// is above every account.
enum class Role : int {
  kViewer = 1,
  kOperator = 2,
  kAdmin = 3,
  kStation = 4,
};

// "viewer", "operator", "admin", "station".
const char* RoleName(Role role);
// The role an account may have, by its name; nullopt for any other text
// (the station is no account's role).
std::optional<Role> AccountRoleNamed(const std::string& name);

inline bool Covers(Role have, Role need) { return static_cast<int>(have) >= static_cast<int>(need); }

#endif  // TARNPLC_ACCOUNT_ROLE_H_
