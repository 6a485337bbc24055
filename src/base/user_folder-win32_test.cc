/*
 * Exercises UserSettingsFolder in the real %APPDATA% under a name of its own, first with the
 * folder missing, then present, then replaced by a file. Each stage builds on the one before, and
 * the name is cleared at the start and the end.
 */
#include "base/user_folder.h"

#include "base/text-win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path FromUtf8(const std::string& text) { return fs::path(WideFromUtf8(text)); }

TEST(UserFolderWin32, MadeUnderApplicationDataAndFoundAgain) {
  const std::string program = "tarnplc-user-folder-test";
  wchar_t appdata[MAX_PATH + 1];
  // On success the length leaves out the terminating null; 0 means there is no value.
  DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH + 1);
  ASSERT_GT(length, 0u);
  const fs::path expected = fs::path(std::wstring(appdata, length)) / program;
  std::error_code ignored;
  fs::remove_all(expected, ignored);

  std::string error;
  const std::string made = UserSettingsFolder(program, &error);
  ASSERT_FALSE(made.empty()) << error;
  // Compares the folders on disk, so a different spelling of the same path still passes.
  EXPECT_TRUE(fs::equivalent(FromUtf8(made), expected)) << made;
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(UserSettingsFolder(program, &error), made) << "an existing folder is found again";

  // Something else of that name is no folder to keep settings in.
  fs::remove_all(expected);
  std::ofstream(expected).put('x');
  error.clear();
  EXPECT_EQ(UserSettingsFolder(program, &error), "");
  EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
  fs::remove_all(expected, ignored);
}

}  // namespace
