#include "base/user_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The home folder: $HOME, else the password database's entry.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  const struct passwd* entry = getpwuid(getuid());
  if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
  return "";
}

}  // namespace

std::string UserSettingsFolder(const std::string& program, std::string* error) {
  // A relative $XDG_CONFIG_HOME is invalid and ignored, as the XDG base
  // directory rules say.
  std::string base;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home && config_home[0] == '/') {
    base = config_home;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) {
      *error = "no home folder: set HOME or XDG_CONFIG_HOME";
      return "";
    }
    base = home + "/.config";
  }
  const std::string folder = base + "/" + program;

  // Each missing folder on the way is made for this user alone (0700), as
  // are folders in ~/.config elsewhere.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make " + part + ": " + std::strerror(errno);
      return "";
    }
    if (slash == std::string::npos) break;
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = folder + " is not a folder";
    return "";
  }
  return folder;
}
