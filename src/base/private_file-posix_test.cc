#include "base/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/testing.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// With no umask to narrow it, the file is the user's alone all the same;
// one that others could read is replaced by one they cannot.
TEST(PrivateFilePosix, OnlyTheUserMayReadIt) {
  TempFolder folder;
  const std::string path = folder.path() + "/key.pem";
  std::ofstream(path) << "old";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const mode_t old_umask = umask(0);
  std::string error;
  const bool written = WritePrivateFile(folder.path(), "key.pem", "secret\n", &error);
  umask(old_umask);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Contents(path), "secret\n");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"key.pem"});
}

// A temporary file of that name, left by someone else, is neither written
// into nor kept: a link there leads nowhere.
TEST(PrivateFilePosix, LeftoverTemporaryIsNotWrittenThrough) {
  TempFolder folder;
  const std::string elsewhere = folder.path() + "/elsewhere";
  std::ofstream(elsewhere) << "untouched";
  const std::string temp = folder.path() + "/key.pem." + std::to_string(OwnProcessId()) + ".tmp";
  ASSERT_EQ(symlink(elsewhere.c_str(), temp.c_str()), 0);
  std::string error;
  ASSERT_TRUE(WritePrivateFile(folder.path(), "key.pem", "secret", &error)) << error;
  EXPECT_EQ(Contents(elsewhere), "untouched");
  EXPECT_EQ(Contents(folder.path() + "/key.pem"), "secret");
}

TEST(PrivateFilePosix, MissingFolderSaysWhy) {
  TempFolder folder;
  std::string error;
  EXPECT_FALSE(WritePrivateFile(folder.path() + "/missing", "key.pem", "secret", &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
