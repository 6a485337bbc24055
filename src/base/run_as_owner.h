#ifndef TARNPLC_BASE_RUN_AS_OWNER_H_
#define TARNPLC_BASE_RUN_AS_OWNER_H_

#include <string>

// Becomes the owner of `folder` for the rest of the process, with that
// user's groups, when the process runs as the superuser and the folder
// belongs to another user. The account commands run with sudo on a service's
// folder then leave files the service's user owns, as the service itself
// would, and not files of root's it could no longer rewrite. A process that
// is not the superuser, a folder of the superuser's or one that is missing,
// and systems without such owners: nothing changes. False, with the reason
// in *error, when the change could not be made whole; the caller must then
// touch nothing in the folder.
bool RunAsFolderOwner(const std::string& folder, std::string* error);

#endif  // TARNPLC_BASE_RUN_AS_OWNER_H_
