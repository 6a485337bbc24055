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

}  // namespace
