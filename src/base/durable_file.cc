/*
 * Replaces a file by writing a temporary copy beside it and renaming that over the target, using
 * the platform's steps in a fixed order. Until the rename the old file is untouched, so a failure
 * before it only has the temporary file to remove.
 */
#include "base/durable_file.h"

#include <cctype>
#include <cstdlib>

#include "base/durable_file_steps.h"

namespace {

std::string TempName(const std::string& name, unsigned long pid) {
  return name + "." + std::to_string(pid) + ".tmp";
}

// Removes the temporary files of `name` whose process has ended.
void RemoveStaleTemps(const std::string& folder, const std::string& name) {
  const std::string prefix = name + ".";
  const unsigned long self = CurrentProcessId();
  for (const std::string& entry : NamesStartingWith(folder, prefix)) {
    const char* digits = entry.c_str() + prefix.size();
    if (!std::isdigit(static_cast<unsigned char>(*digits))) continue;
    unsigned long pid = std::strtoul(digits, nullptr, 10);
    // Only a name that TempName would build itself is taken: "data.007.tmp" gives 7, which builds
    // "data.7.tmp", so that file is left alone.
    if (pid == 0 || TempName(name, pid) != entry) continue;
    if (pid != self && ProcessEnded(pid)) RemoveFile(folder, entry);
  }
}

}  // namespace

std::string PathIn(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

ReplaceOutcome ReplaceFileDurably(const std::string& folder, const std::string& name,
                                  const uint8_t* data, size_t size, FileAccess access) {
  if (!MayReplace(folder, name)) return ReplaceOutcome::kNotCreated;
  RemoveStaleTemps(folder, name);
  const std::string temp = TempName(name, CurrentProcessId());
  std::unique_ptr<NewFile> file = NewFile::Create(folder, temp, access);
  if (!file) return ReplaceOutcome::kNotCreated;
  // Only bytes that reached the disk count as written.
  bool whole = file->Write(data, size) && file->Flush();
  // Close stands first so that it runs even after a failed write. The file must be closed before
  // it is renamed or removed, since Windows opens it unshared.
  whole = file->Close() && whole;
  if (!whole) {
    RemoveFile(folder, temp);
    return ReplaceOutcome::kShort;
  }
  if (!RenameOver(folder, temp, name)) {
    RemoveFile(folder, temp);
    return ReplaceOutcome::kNotCreated;
  }
  // A folder that cannot be flushed does not undo a rename that happened.
  FlushFolder(folder);
  return ReplaceOutcome::kWhole;
}
