/*
 * Makes randomly named test folders, lists them and removes them. An empty path_ means no folder
 * was made, and the destructor then removes nothing.
 */
#include "base/testing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "base/random.h"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
    uint8_t random[6] = {};
    std::string why;
    SecureRandomBytes(random, sizeof random, &why);
    char name[32];
    std::snprintf(name, sizeof name, "tarnplc-test-%02x%02x%02x%02x%02x%02x", random[0], random[1],
                  random[2], random[3], random[4], random[5]);
    fs::path folder = fs::temp_directory_path() / name;
    // False means the name was taken: that folder is not adopted, and another name is tried, up to
    // eight in all.
    if (fs::create_directory(folder)) path_ = folder.string();
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // With an error_code, a failed removal does not throw out of the destructor.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
