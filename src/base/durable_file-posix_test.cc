#include "base/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing.h"

namespace {

TEST(DurableFilePosix, FifoDoesNotHoldTheReadUp) {
  TempFolder folder;
  ASSERT_EQ(mkfifo((folder.path() + "/data").c_str(), 0600), 0);
  uint8_t read[4];
  EXPECT_EQ(ReadFileForUpdate(folder.path(), "data", read, sizeof read), 0u);
}

// A file for its owner alone is so from its first byte, whatever the umask
// and whatever mode a file of that name had before; the others keep the
// system's defaults.
TEST(DurableFilePosix, OwnerOnlyFilesAreMode0600) {
  TempFolder folder;
  const uint8_t data[] = {'x'};
  const mode_t old_mask = umask(0);
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "open", data, 1), ReplaceOutcome::kWhole);
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "mine", data, 1, FileAccess::kOwnerOnly), ReplaceOutcome::kWhole);
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "open", data, 1, FileAccess::kOwnerOnly), ReplaceOutcome::kWhole);
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat((folder.path() + "/mine").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder.path() + "/open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
