#include "base/user_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/text-win32.h"

// The roaming application data folder (%APPDATA%), which follows the user
// from machine to machine in a domain; the path comes back in UTF-8.
std::string UserSettingsFolder(const std::string& program, std::string* error) {
  PWSTR appdata = nullptr;
  HRESULT found = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &appdata);
  if (FAILED(found)) {
    CoTaskMemFree(appdata);
    *error = "no application data folder (error " + std::to_string(static_cast<unsigned long>(found)) + ")";
    return "";
  }
  const std::wstring name(program.begin(), program.end());  // an ASCII name
  const std::wstring folder = std::wstring(appdata) + L"\\" + name;
  CoTaskMemFree(appdata);
  // The folder inherits the user's own access rights from %APPDATA%.
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD failed = GetLastError();
    if (failed != ERROR_ALREADY_EXISTS) {
      *error = "cannot make " + Utf8FromWide(folder) + " (error " + std::to_string(failed) + ")";
      return "";
    }
  }
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = Utf8FromWide(folder) + " is not a folder";
    return "";
  }
  return Utf8FromWide(folder);
}
