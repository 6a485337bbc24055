#include "base/run_as_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool RunAsFolderOwner(const std::string& folder, std::string* error) {
  if (geteuid() != 0) return true;
  struct stat st;
  if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || st.st_uid == 0) return true;
  // The owner's own groups (dialout, for a service's user); an owner the
  // password database does not know has the folder's group alone.
  const struct passwd* entry = getpwuid(st.st_uid);
  gid_t group = entry ? entry->pw_gid : st.st_gid;
  bool groups_set = entry ? initgroups(entry->pw_name, group) == 0 : setgroups(1, &group) == 0;
  // Groups first: once the user changes, the groups can no longer be.
  if (!groups_set || setgid(group) != 0 || setuid(st.st_uid) != 0) {
    const int failure = errno;
    *error = "cannot act as " + (entry ? std::string(entry->pw_name) : "user " + std::to_string(st.st_uid)) +
             ", the owner of " + (folder.empty() ? "." : folder) + ": " + std::strerror(failure);
    return false;
  }
  return true;
}
