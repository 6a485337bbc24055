#include "base/run_as_owner.h"

// A folder's owner here is no account a command could become, and the
// program's own folders are its user's: there is nothing to change.
bool RunAsFolderOwner(const std::string&, std::string*) { return true; }
