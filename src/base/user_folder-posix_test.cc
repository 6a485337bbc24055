/*
 * Runs UserSettingsFolder against a real folder tree below a fresh temporary home, so the user's
 * own settings stay untouched. The fixture points HOME at that tree and unsets XDG_CONFIG_HOME
 * before each test; the tests then vary the environment or what already lies on disk, and check
 * the returned path, the permission bits and the error text. Because the environment belongs to
 * the whole process, the old values are put back afterwards.
 */
#include "base/user_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A scratch folder standing in for the home folder, and HOME and
// XDG_CONFIG_HOME set for one case and restored after it.
class UserFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the name has to be a writable array.
    char name[] = "/tmp/tarnplc-home-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    home_ = name;
    Save("HOME", &saved_home_);
    Save("XDG_CONFIG_HOME", &saved_config_);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    Restore("HOME", saved_home_);
    Restore("XDG_CONFIG_HOME", saved_config_);
    fs::remove_all(home_);
  }

  // An unset variable leaves *value empty, which Restore turns back into unset; a variable set to
  // "" is kept as "".
  static void Save(const char* name, std::optional<std::string>* value) {
    const char* now = getenv(name);
    if (now) *value = now;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  static unsigned Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits.
    return st.st_mode & 07777;
  }

  std::string home_;
  std::optional<std::string> saved_home_, saved_config_;
};

TEST_F(UserFolderTest, PicksTheConfigFolderAndMakesItForThisUserAlone) {
  // XDG_CONFIG_HOME wins when absolute; unset, empty or relative, it is
  // ignored for ~/.config.
  struct Case {
    const char* config_home;  // nullptr: unset
    std::string want;         // below the home folder
    std::string made;         // the outermost folder the call makes
  };
  const Case cases[] = {
      {nullptr, "/.config/tarnplc", "/.config"},
      {"", "/.config/tarnplc", "/.config"},
      {"relative/conf", "/.config/tarnplc", "/.config"},
      {"@/xdg/conf", "/xdg/conf/tarnplc", "/xdg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_home ? c.config_home : "(unset)");
    // The first three cases share ~/.config, so it is removed each time to make the call create it
    // anew.
    fs::remove_all(home_ + c.made);
    if (!c.config_home) {
      unsetenv("XDG_CONFIG_HOME");
    } else if (c.config_home[0] == '@') {
      // "@" stands for the scratch home, whose name is known only at run time: "@/xdg/conf"
      // becomes home_ + "/xdg/conf".
      setenv("XDG_CONFIG_HOME", (home_ + (c.config_home + 1)).c_str(), 1);
    } else {
      setenv("XDG_CONFIG_HOME", c.config_home, 1);
    }
    std::string error;
    EXPECT_EQ(UserSettingsFolder("tarnplc", &error), home_ + c.want) << error;
    EXPECT_TRUE(fs::is_directory(home_ + c.want));
    // Climbs from the wanted folder to the outermost one made, and stops there because the home
    // folder's path is shorter. For "/xdg/conf/tarnplc" it checks three folders.
    for (fs::path p = home_ + c.want; p.string().size() >= (home_ + c.made).size(); p = p.parent_path()) {
      EXPECT_EQ(Mode(p), 0700u) << p;
    }
  }
}

TEST_F(UserFolderTest, KeepsAnExistingFolderAndWhatIsInIt) {
  const std::string folder = home_ + "/.config/tarnplc";
  fs::create_directories(folder);
  // 0750 differs from the 0700 of a newly made folder, so a changed mode would show.
  chmod(folder.c_str(), 0750);
  std::ofstream(folder + "/config") << "kept";
  std::string error;
  EXPECT_EQ(UserSettingsFolder("tarnplc", &error), folder) << error;
  EXPECT_EQ(Mode(folder), 0750u);
  std::ifstream in(folder + "/config");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
}

TEST_F(UserFolderTest, FailsWithTheReasonWhenAFileIsInTheWay) {
  // The two files fail at different steps: with ".config" a file, making the folder below it
  // fails; with "tarnplc" a file, mkdir reports EEXIST and only the later stat finds that it is no
  // folder.
  for (const std::string blocked : {"/.config", "/.config/tarnplc"}) {
    SCOPED_TRACE(blocked);
    fs::remove_all(home_ + "/.config");
    fs::create_directories(fs::path(home_ + blocked).parent_path());
    std::ofstream(home_ + blocked) << "a file";
    std::string error;
    EXPECT_EQ(UserSettingsFolder("tarnplc", &error), "");
    EXPECT_NE(error.find(home_ + "/.config"), std::string::npos) << error;
  }
}

}  // namespace
