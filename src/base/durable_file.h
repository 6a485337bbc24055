#ifndef TARNPLC_BASE_DURABLE_FILE_H_
#define TARNPLC_BASE_DURABLE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Small files that must come through a crash or a power cut whole: a reader
// finds the old content or the new, never a mix or a cut-off file.

// Folder and file names are bytes on POSIX systems and UTF-8 on Windows.

// "<folder>/<name>"; an empty folder is the working folder.
std::string PathIn(const std::string& folder, const std::string& name);

// Reads at most `size` bytes from the start of "<folder>/<name>", opened for
// reading and writing: a file that could not be replaced counts as missing,
// and a fifo of that name never holds the call up. Gives the count read
// (short when the file is), nullopt when the file cannot be opened so.
std::optional<size_t> ReadFileForUpdate(const std::string& folder, const std::string& name,
                                        uint8_t* data, size_t size);

enum class ReplaceOutcome {
  kNotCreated,  // nothing changed: the file may not be written, or no
                // temporary file could be made or put in its place
  kShort,       // not every byte reached the disk; the old file stays
  kWhole,       // the new content is in place
};

// Who may read and write the file put in place: whoever the folder lets
// (the system's defaults), the user this process runs as alone, or that
// user with their group allowed to read it (POSIX mode 0640; on Windows,
// which has no such group, the user alone).
enum class FileAccess { kFolderDefault, kOwnerOnly, kGroupReads };

// Puts data[0..size) in place of "<folder>/<name>". The bytes go to a
// temporary file "<name>.<process id>.tmp" in the same folder (one per
// process, so two programs sharing the folder never write into each other's),
// which is flushed to disk and then renamed over the file: a rename within
// one folder is atomic. A file that exists but may not be written to stays as
// it is, as it would if it were rewritten in place. Temporary files that
// processes killed in the middle of a write left behind are removed first,
// so they do not pile up. The temporary file is made with `access`, so a
// file for its owner alone is never readable by others, not even for a moment.
ReplaceOutcome ReplaceFileDurably(const std::string& folder, const std::string& name,
                                  const uint8_t* data, size_t size,
                                  FileAccess access = FileAccess::kFolderDefault);

#endif  // TARNPLC_BASE_DURABLE_FILE_H_
