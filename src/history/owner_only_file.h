#ifndef TARNPLC_HISTORY_OWNER_ONLY_FILE_H_
#define TARNPLC_HISTORY_OWNER_ONLY_FILE_H_

#include <string>

// history.db keeps the notifications on their way, webhook URLs with their
// keys among them: the file and its journals (-wal, -shm, -journal) are the
// user's alone from the moment each is made, as the other secrets are.
//
// Makes `path` so if it is missing, and takes every other's access away from
// it and from the journals an earlier run left; on POSIX SQLite gives new
// journals the file's own mode. False, with the reason in *error, when the
// access cannot be set: nothing should then be written to it.
bool MakeOwnerOnly(const std::string& path, std::string* error);

// Where SQLite makes new files with the folder's access rather than the
// database's (Windows), the journals made here are kept between runs
// (SQLITE_FCNTL_PERSIST_WAL) instead of made anew.
extern const bool kKeepJournals;

#endif  // TARNPLC_HISTORY_OWNER_ONLY_FILE_H_
