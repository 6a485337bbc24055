#include "base/run_as_owner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "base/testing.h"

namespace {

struct Made {
  uid_t user;
  gid_t group;
  std::string groups;  // the process's supplementary groups, as "g1 g2 "
};

// In a child process (the change lasts for the rest of the process): runs
// as the owner of `folder`, then makes a file in it that records its groups.
Made MakeFileAsOwner(const std::string& folder) {
  pid_t child = fork();
  if (child == 0) {
    std::string error;
    if (!RunAsFolderOwner(folder, &error)) _exit(2);
    gid_t groups[64];
    int count = getgroups(64, groups);
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(groups[i]) + " ";
    int fd = open((folder + "/made").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  struct stat st = {};
  EXPECT_EQ(stat((folder + "/made").c_str(), &st), 0);
  std::ifstream file(folder + "/made");
  std::stringstream text;
  text << file.rdbuf();
  return Made{st.st_uid, st.st_gid, text.str()};
}

// As the superuser (as sudo runs the account commands): a folder of another
// user's gets files of that user's, made with that user's groups alone
// (nobody's per the password database; the folder's group for an owner it
// does not know); a folder of root's stays root's.
TEST(RunAsOwnerPosix, TheSuperuserWritesAsTheFoldersOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "changing the user needs the superuser";
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  struct Case {
    uid_t owner;
    gid_t folder_group;
    Made want;
  } cases[] = {
      {nobody, 0, {nobody, nogroup, std::to_string(nogroup) + " "}},
      {4242, 4243, {4242, 4243, "4243 "}},
      {0, 0, {0, 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    TempFolder folder;
    ASSERT_EQ(chown(folder.path().c_str(), c.owner, c.folder_group), 0);
    Made made = MakeFileAsOwner(folder.path());
    EXPECT_EQ(made.user, c.want.user);
    EXPECT_EQ(made.group, c.want.group);
    if (c.owner != 0) {
      EXPECT_EQ(made.groups, c.want.groups);
    }
  }
}

}  // namespace
