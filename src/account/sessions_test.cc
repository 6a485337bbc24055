#include "account/sessions.h"

#include <gtest/gtest.h>

namespace {

const int64_t kMinute = 60 * 1000;

class FakeTime {
 public:
  NowMs clock() {
    return [this] { return now_; };
  }
  void Pass(int64_t ms) { now_ += ms; }

 private:
  int64_t now_ = 1'000'000;
};

TEST(Sessions, LastUntilTwelveHoursWithoutUse) {
  FakeTime time;
  Sessions sessions(time.clock());
  const std::string token = sessions.Open(Session{"vera", Role::kViewer, "h"});
  ASSERT_EQ(token.size(), 64u);
  EXPECT_NE(sessions.Open(Session{"vera", Role::kViewer, "h"}), token);
  // Each use starts the twelve hours again.
  for (int i = 0; i < 3; ++i) {
    time.Pass(kSessionIdleMs - 1);
    std::optional<Session> used = sessions.Use(token);
    ASSERT_TRUE(used) << i;
    EXPECT_EQ(used->account, "vera");
  }
  time.Pass(kSessionIdleMs);
  EXPECT_FALSE(sessions.Use(token));
  // Ended for good, even if the clock came back.
  EXPECT_FALSE(sessions.Use(token));
  EXPECT_FALSE(sessions.Use(""));
}

TEST(Sessions, CloseEndsAtOnce) {
  FakeTime time;
  Sessions sessions(time.clock());
  const std::string a = sessions.Open(Session{"vera", Role::kViewer, "h"});
  const std::string b = sessions.Open(Session{"vera", Role::kViewer, "h"});
  sessions.Close(a);
  EXPECT_FALSE(sessions.Use(a));
  EXPECT_TRUE(sessions.Use(b));
}

// Five failures within ten minutes lock the account for ten minutes, the
// right password included; an address waits longer after each failure.
TEST(LoginGuard, FiveFailuresLockTheAccountForTenMinutes) {
  FakeTime time;
  LoginGuard guard(time.clock());
  int64_t wait = 0;
  // Each from an address of its own, so that no address waits: at 0, 3, 6
  // and 9 minutes.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(guard.Admit("vera", "10.0.0." + std::to_string(i), &wait), LoginGuard::Verdict::kTry);
    guard.Failed("vera", "10.0.0." + std::to_string(i));
    time.Pass(i < 3 ? 3 * kMinute : kMinute);
  }
  // At 10 minutes the first failure no longer counts: four in the window.
  ASSERT_EQ(guard.Admit("vera", "10.0.0.4", &wait), LoginGuard::Verdict::kTry);
  guard.Failed("vera", "10.0.0.4");
  EXPECT_EQ(guard.Admit("vera", "10.0.0.5", &wait), LoginGuard::Verdict::kTry);
  time.Pass(kMinute);
  guard.Failed("vera", "10.0.0.5");
  EXPECT_EQ(guard.Admit("vera", "10.0.0.6", &wait), LoginGuard::Verdict::kAccountLocked);
  EXPECT_EQ(wait, kLockMs);
  EXPECT_EQ(guard.Admit("otto", "10.0.0.16", &wait), LoginGuard::Verdict::kTry);
  time.Pass(kLockMs - 1);
  EXPECT_EQ(guard.Admit("vera", "10.0.0.7", &wait), LoginGuard::Verdict::kAccountLocked);
  time.Pass(1);
  EXPECT_EQ(guard.Admit("vera", "10.0.0.8", &wait), LoginGuard::Verdict::kTry);
}

// Logins sent at once: each is counted when let in, so no more are checked
// than the account has failures left, and one at a time from an address.
TEST(LoginGuard, LoginsAtOnceAreCountedBeforeTheirCheck) {
  FakeTime time;
  LoginGuard guard(time.clock());
  int64_t wait = 0;
  int tries = 0;
  for (int i = 0; i < 16; ++i) {
    const LoginGuard::Verdict verdict = guard.Admit("vera", "10.0.1." + std::to_string(i), &wait);
    if (verdict == LoginGuard::Verdict::kTry) {
      ++tries;
    } else {
      EXPECT_EQ(verdict, LoginGuard::Verdict::kAccountLocked) << i;
    }
  }
  EXPECT_EQ(tries, kLockAfterFailures);
  // One right password frees its place; the wrong ones lock the account.
  guard.Succeeded("vera", "10.0.1.0");
  EXPECT_EQ(guard.Admit("vera", "10.0.1.20", &wait), LoginGuard::Verdict::kTry);
  for (int i = 1; i < 5; ++i) guard.Failed("vera", "10.0.1." + std::to_string(i));
  guard.Failed("vera", "10.0.1.20");
  time.Pass(kLockMs - 1);
  EXPECT_EQ(guard.Admit("vera", "10.0.1.21", &wait), LoginGuard::Verdict::kAccountLocked);
  EXPECT_EQ(wait, 1);

  // An address whose try is being checked waits, for every name.
  ASSERT_EQ(guard.Admit("otto", "10.0.2.1", &wait), LoginGuard::Verdict::kTry);
  EXPECT_EQ(guard.Admit("ada", "10.0.2.1", &wait), LoginGuard::Verdict::kAddressWaits);
  guard.Succeeded("otto", "10.0.2.1");
  EXPECT_EQ(guard.Admit("ada", "10.0.2.1", &wait), LoginGuard::Verdict::kTry);
}

TEST(LoginGuard, AnAddressWaitsTwiceAsLongAfterEachFailure) {
  FakeTime time;
  LoginGuard guard(time.clock());
  int64_t wait = 0;
  const int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (int64_t want : expected) {
    // Another account each time: the address alone is held back.
    const std::string name = "name" + std::to_string(want);
    ASSERT_EQ(guard.Admit(name, "10.0.0.9", &wait), LoginGuard::Verdict::kTry);
    guard.Failed(name, "10.0.0.9");
    EXPECT_EQ(guard.Admit("other", "10.0.0.9", &wait), LoginGuard::Verdict::kAddressWaits);
    EXPECT_EQ(wait, want);
    EXPECT_EQ(guard.Admit("other", "10.0.0.10", &wait), LoginGuard::Verdict::kTry);
    guard.Succeeded("other", "10.0.0.10");
    time.Pass(want);
  }
  // Ten minutes after its last failure an address starts afresh.
  ASSERT_EQ(guard.Admit("x", "10.0.0.9", &wait), LoginGuard::Verdict::kTry);
  guard.Failed("x", "10.0.0.9");
  time.Pass(kFailureWindowMs);
  ASSERT_EQ(guard.Admit("x", "10.0.0.9", &wait), LoginGuard::Verdict::kTry);
  guard.Failed("x", "10.0.0.9");
  EXPECT_EQ(guard.Admit("y", "10.0.0.9", &wait), LoginGuard::Verdict::kAddressWaits);
  EXPECT_EQ(wait, kFirstAddressWaitMs);
}

}  // namespace
