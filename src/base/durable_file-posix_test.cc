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

// Made owner-only, so not even a umask that lets everyone read opens it to
// others; an ordinary file keeps to the umask.
TEST(DurableFilePosix, OwnerOnlyFileIsNeverReadableByOthers) {
  TempFolder folder;
  const mode_t old_mask = umask(0);
  const uint8_t data[] = {'s', 'e', 'c', 'r', 'e', 't'};
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "secret", data, sizeof data, FileAccess::kOwnerOnly),
            ReplaceOutcome::kWhole);
  ASSERT_EQ(ReplaceFileDurably(folder.path(), "shared", data, sizeof data), ReplaceOutcome::kWhole);
  umask(old_mask);
  struct stat secret, shared;
  ASSERT_EQ(stat((folder.path() + "/secret").c_str(), &secret), 0);
  ASSERT_EQ(stat((folder.path() + "/shared").c_str(), &shared), 0);
  EXPECT_EQ(secret.st_mode & 0777, 0600u);
  EXPECT_EQ(shared.st_mode & 0777, 0666u);
}

}  // namespace
