#ifndef TARNPLC_BASE_USER_FOLDER_H_
#define TARNPLC_BASE_USER_FOLDER_H_

#include <string>

// The folder that keeps this user's own settings of `program`, made for this
// user alone when missing: $XDG_CONFIG_HOME/program, else ~/.config/program,
// on POSIX systems; %APPDATA%\program on Windows (the path in UTF-8). An
// installed program runs from a folder the user may not (or should not)
// write, so its menu entry keeps the settings here. Empty, with the reason
// in *error, when the folder can be neither found nor made.
std::string UserSettingsFolder(const std::string& program, std::string* error);

#endif  // TARNPLC_BASE_USER_FOLDER_H_
