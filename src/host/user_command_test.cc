/*
 * Runs the account commands on an accounts file in a temporary folder, with string streams for the
 * output and a queue of lines in place of the keyboard. Run carries out one command and keeps what
 * it printed and asked; Accounts then reads the file back, so the tests see what was stored as
 * well as what was said.
 */
#include "host/user_command.h"

#include <deque>
#include <sstream>

#include <gtest/gtest.h>

#include "account/accounts.h"
#include "base/testing.h"

namespace {

// Each test gets a fixture of its own and so a new folder, while the commands within one test
// share the file and build on each other.
class UserCommandTest : public testing::Test {
 protected:
  // Runs `--user ACTION [NAME] [--role ROLE]` with `typed` as the lines typed.
  int Run(const std::string& action, const std::string& name = "", const std::string& role = "",
          std::deque<std::string> typed = {}) {
    Options options;
    options.user_action = action;
    options.user_name = name;
    options.user_role = role;
    // Emptied before each command, so the streams and prompts hold only what the last one gave.
    out_.str("");
    err_.str("");
    prompts_.clear();
    return RunUserCommand(options, folder_.path(),
                          [&](const std::string& prompt) -> std::optional<std::string> {
                            // Noted even when no line is left. An empty queue stands for ended
                            // input, while a queued "" is an empty line; the command refuses them
                            // at different checks.
                            prompts_.push_back(prompt);
                            if (typed.empty()) return std::nullopt;
                            std::string line = typed.front();
                            typed.pop_front();
                            return line;
                          },
                          out_, err_);
  }

  // Reads the file anew at each call. A failed read fails the test and gives an empty list, so
  // check the size before indexing.
  std::vector<Account> Accounts() {
    std::string error;
    std::optional<std::vector<Account>> accounts = ReadAccounts(folder_.path(), &error);
    EXPECT_TRUE(accounts) << error;
    return accounts.value_or(std::vector<Account>());
  }

  TempFolder folder_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::vector<std::string> prompts_;
};

TEST_F(UserCommandTest, AddListPasswdRemove) {
  EXPECT_EQ(Run("list"), 0);
  EXPECT_EQ(out_.str(), "no accounts\n");

  EXPECT_EQ(Run("add", "vera", "viewer", {"first"}), 0) << err_.str();
  // A single prompt: the password is not asked for a second time.
  EXPECT_EQ(prompts_, std::vector<std::string>{"Password for vera: "});
  EXPECT_EQ(Run("add", "ada", "admin", {"second"}), 0) << err_.str();
  EXPECT_EQ(Run("list"), 0);
  // Accounts are listed in the order they were added, not by name: vera stays before ada.
  EXPECT_EQ(out_.str(), "vera viewer\nada admin\n");
  ASSERT_EQ(Accounts().size(), 2u);
  EXPECT_TRUE(PasswordMatches(Accounts()[0].hash, "first"));

  // Changes the entry in place, so vera is still at index 0 below.
  EXPECT_EQ(Run("passwd", "vera", "", {"third"}), 0) << err_.str();
  EXPECT_FALSE(PasswordMatches(Accounts()[0].hash, "first"));
  EXPECT_TRUE(PasswordMatches(Accounts()[0].hash, "third"));

  EXPECT_EQ(Run("remove", "vera"), 0) << err_.str();
  EXPECT_EQ(Run("list"), 0);
  EXPECT_EQ(out_.str(), "ada admin\n");
}

// Nothing changes when the command cannot be done.
TEST_F(UserCommandTest, RefusesAndChangesNothing) {
  ASSERT_EQ(Run("add", "vera", "viewer", {"first"}), 0);
  const std::string hash = Accounts()[0].hash;
  // The first two cases have a password ready, so they cannot fail for ended input instead of the
  // name.
  struct Case {
    const char* what;
    std::string action, name, role;
    std::deque<std::string> typed;
  } cases[] = {
      {"a name taken", "add", "vera", "admin", {"x"}},
      {"a bad name", "add", "ve ra", "admin", {"x"}},
      {"an empty password", "add", "otto", "operator", {""}},
      {"input ended", "add", "otto", "operator", {}},
      {"no such account to remove", "remove", "otto", "", {}},
      {"no such account for a password", "passwd", "otto", "", {"x"}},
      {"an empty new password", "passwd", "vera", "", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.action, c.name, c.role, c.typed), 1);
    EXPECT_FALSE(err_.str().empty());
    // An assertion that ends the test, as the next line needs an element 0. One account with the
    // old hash means nothing was added, removed or given a new password.
    ASSERT_EQ(Accounts().size(), 1u);
    EXPECT_EQ(Accounts()[0].hash, hash);
  }
}

}  // namespace
