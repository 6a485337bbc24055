#include "history/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testing.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

void Make(const std::string& path, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

// history.db holds the webhooks' URLs with their keys: it and its journals
// are the owner's alone from their making, whatever the umask, and a file
// an earlier version made for everyone to read is tightened when opened.
TEST(HistoryFileTest, TheFileAndItsJournalsAreTheOwnersAlone) {
  struct Case {
    const char* what;
    mode_t before;  // of history.db and a stale -wal and -shm; 0: none
  } cases[] = {{"new", 0}, {"made readable by an earlier version", 0644}, {"open to all", 0666}};
  const mode_t old_mask = umask(0);
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder.path() + "/history.db";
    if (c.before) {
      for (const char* name : {"", "-wal", "-shm"}) Make(path + name, c.before);
    }
    std::string error;
    std::unique_ptr<Store> store = Store::Open(path, &error);
    ASSERT_TRUE(store) << c.what << ": " << error;
    // Written, and still open: the journals are there.
    Poll poll;
    poll.t_ms = 1714521600000;
    poll.protocol = 2;
    poll.slave = 1;
    ASSERT_TRUE(store->Append({poll}, {})) << c.what;
    for (const char* name : {"", "-wal", "-shm"}) {
      EXPECT_EQ(ModeOf(path + name), 0600u) << c.what << " history.db" << name;
    }
  }
  umask(old_mask);
}

}  // namespace
