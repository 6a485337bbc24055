#ifndef TARNPLC_ACCOUNT_SESSIONS_H_
#define TARNPLC_ACCOUNT_SESSIONS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "account/role.h"

// Milliseconds on a clock that only goes forward (steady), for the waits
// below; tests pass their own.
using NowMs = std::function<int64_t()>;
int64_t SteadyNowMs();

constexpr int64_t kSessionIdleMs = 12 * 3600 * 1000;  // unused this long, a session ends
constexpr int kLockAfterFailures = 5;                 // failed logins of one account...
constexpr int64_t kFailureWindowMs = 10 * 60 * 1000;  // ...within this long lock it...
constexpr int64_t kLockMs = 10 * 60 * 1000;           // ...for this long
constexpr int64_t kFirstAddressWaitMs = 1000;         // an address's wait after its first failure,
constexpr int64_t kLongestAddressWaitMs = 60 * 1000;  // doubled with each further one up to this

// The logged-in sessions of the page's accounts, each known by a random
// token that only its browser holds (in a cookie). A session ends after
// kSessionIdleMs without a request, at logout, and when its account is
// removed or its password changed. Safe to use from any thread.
struct Session {
  std::string account;
  Role role = Role::kViewer;
  std::string hash;  // the account's hash at login: a new password ends the session
};

class Sessions {
 public:
  explicit Sessions(NowMs now = SteadyNowMs) : now_(std::move(now)) {}

  // A new session; its token, or "" when no random token could be drawn.
  std::string Open(const Session& session);
  // The session of `token`, counted as used now; nullopt for a token that
  // is unknown or has idled out (which ends it).
  std::optional<Session> Use(const std::string& token);
  void Close(const std::string& token);

 private:
  struct Held {
    Session session;
    int64_t last_used_ms;
  };
  NowMs now_;
  std::mutex mutex_;
  std::map<std::string, Held> held_;
};

// Holds back guessing at the login: five failures for one account within ten
// minutes lock it for ten minutes, whatever the password tried next; each
// failure from one address makes that address wait before its next try,
// twice as long each time. An attempt counts from the moment it is let in,
// before its password is checked, so that logins sent at once cannot all
// pass before the first one fails: an account lets in no more checks at a
// time than it has failures left, an address one. An address waiting is
// answered at once, so it holds up neither other addresses nor anything
// else. Names that are no account are counted alike, so the answers tell no
// one which names exist.
class LoginGuard {
 public:
  explicit LoginGuard(NowMs now = SteadyNowMs) : now_(std::move(now)) {}

  enum class Verdict { kTry, kAddressWaits, kAccountLocked };
  // Whether a login may check its password now; *wait_ms how long until it
  // may (for the answer's Retry-After). A kTry is followed by one Failed or
  // Succeeded, once the password is checked; a login refused for a locked
  // account counts as a failure of its address.
  Verdict Admit(const std::string& account, const std::string& address, int64_t* wait_ms);
  // The password of a login let in was wrong.
  void Failed(const std::string& account, const std::string& address);
  // The password of a login let in was right.
  void Succeeded(const std::string& account, const std::string& address);

 private:
  struct AccountFailures {
    std::deque<int64_t> times;  // within kFailureWindowMs
    int64_t locked_until_ms = 0;
    int checking = 0;  // logins let in, their passwords not yet checked
  };
  struct AddressFailures {
    int count = 0;
    int64_t last_ms = 0;
    int64_t next_try_ms = 0;
    int checking = 0;
  };
  // One more failure from `from` at `now`.
  static void AddressFailed(AddressFailures& from, int64_t now);
  // Forgets what no longer counts, so that a flood of names or addresses
  // cannot grow the tables without end.
  void Forget(int64_t now);

  NowMs now_;
  std::mutex mutex_;
  std::map<std::string, AccountFailures> accounts_;
  std::map<std::string, AddressFailures> addresses_;
};

#endif  // TARNPLC_ACCOUNT_SESSIONS_H_
