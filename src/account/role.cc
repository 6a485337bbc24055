/*
 * Turns roles into their names and back; the way back leaves out the station, so no account can be
 * given that role.
 */
#include "account/role.h"

const char* RoleName(Role role) {
  switch (role) {
    case Role::kViewer: return "viewer";
    case Role::kOperator: return "operator";
    case Role::kAdmin: return "admin";
    case Role::kStation: return "station";
  }
  return "";
}

std::optional<Role> AccountRoleNamed(const std::string& name) {
  for (Role role : {Role::kViewer, Role::kOperator, Role::kAdmin}) {
    if (name == RoleName(role)) return role;
  }
  return std::nullopt;
}
