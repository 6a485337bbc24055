#ifndef TARNPLC_BASE_PRIVATE_FILE_H_
#define TARNPLC_BASE_PRIVATE_FILE_H_

#include <string>

// Puts `content` in place of "<folder>/<name>" (PathIn, durable_file.h) as a
// file only the user this process runs as may read or write: a private key.
// The bytes go to a temporary file "<name>.<process id>.tmp" beside it that
// is made private as it is created (never opened to others, not even for a
// moment), flushed to disk and renamed over the file. False, with the reason
// in *error, when any step fails; the old file, if any, then stays.
bool WritePrivateFile(const std::string& folder, const std::string& name, const std::string& content,
                      std::string* error);

#endif  // TARNPLC_BASE_PRIVATE_FILE_H_
