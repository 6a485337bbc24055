/*
 * Holds the logged-in sessions and the failure counts that slow down password guessing, each in
 * tables behind a mutex of its own. A login first asks Admit, which reserves a place for the
 * account and for the address; after the password check, Failed or Succeeded gives both places
 * back, and Failed also records the failure. Times come from the clock passed in and are read
 * before the lock is taken.
 */
#include "account/sessions.h"

#include <algorithm>
#include <chrono>

#include "base/random.h"
#include "base/text.h"

namespace {

// Written as hex, this gives a token of 64 characters.
const size_t kTokenBytes = 32;
// Tables past this size are swept of what no longer counts.
const size_t kSweepAbove = 1024;

std::string NewToken() {
  uint8_t random[kTokenBytes];
  std::string why;
  if (!SecureRandomBytes(random, sizeof random, &why)) return "";
  return HexText(random, sizeof random);
}

}  // namespace

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Sessions::Open(const Session& session) {
  std::string token = NewToken();
  // An empty token must not be stored, or a request with an empty one would find this session.
  if (token.empty()) return token;
  const int64_t now = now_();
  std::lock_guard<std::mutex> guard(mutex_);
  // Walks the table only once it is large; sessions still in use stay, however many there are.
  if (held_.size() > kSweepAbove) {
    for (auto it = held_.begin(); it != held_.end();) {
      it = now - it->second.last_used_ms >= kSessionIdleMs ? held_.erase(it) : std::next(it);
    }
  }
  held_[token] = Held{session, now};
  return token;
}

std::optional<Session> Sessions::Use(const std::string& token) {
  const int64_t now = now_();
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = held_.find(token);
  if (found == held_.end()) return std::nullopt;
  // Idling for exactly twelve hours already ends the session; one millisecond less renews it.
  if (now - found->second.last_used_ms >= kSessionIdleMs) {
    held_.erase(found);
    return std::nullopt;
  }
  found->second.last_used_ms = now;
  return found->second.session;
}

void Sessions::Close(const std::string& token) {
  std::lock_guard<std::mutex> guard(mutex_);
  held_.erase(token);
}

LoginGuard::Verdict LoginGuard::Admit(const std::string& account, const std::string& address, int64_t* wait_ms) {
  const int64_t now = now_();
  std::lock_guard<std::mutex> guard(mutex_);
  // Must come before the references below are taken, since it may erase the very entries they
  // would point to.
  Forget(now);
  AddressFailures& from = addresses_[address];
  if (from.next_try_ms > now) {
    *wait_ms = from.next_try_ms - now;
    return Verdict::kAddressWaits;
  }
  // Its last try is still being checked: were it wrong, this one would wait.
  if (from.checking > 0) {
    *wait_ms = kFirstAddressWaitMs;
    return Verdict::kAddressWaits;
  }
  // Looked up only after the address has passed, so a waiting address adds no account entry.
  AccountFailures& named = accounts_[account];
  while (!named.times.empty() && now - named.times.front() >= kFailureWindowMs) named.times.pop_front();
  const bool locked = named.locked_until_ms > now;
  // Failures and open checks count together: with 3 failures and 2 checks under way, a sixth login
  // is refused.
  if (locked || static_cast<int>(named.times.size()) + named.checking >= kLockAfterFailures) {
    // Held back by checks under way that will lock it if they fail.
    *wait_ms = locked ? named.locked_until_ms - now : kLockMs;
    // Only the address pays for this try; the account's lock is not made longer.
    AddressFailed(from, now);
    return Verdict::kAccountLocked;
  }
  ++named.checking;
  ++from.checking;
  *wait_ms = 0;
  return Verdict::kTry;
}

void LoginGuard::Failed(const std::string& account, const std::string& address) {
  const int64_t now = now_();
  std::lock_guard<std::mutex> guard(mutex_);
  AccountFailures& named = accounts_[account];
  named.checking = std::max(named.checking - 1, 0);
  // A failure during a lock is not recorded, so the lock's end does not move.
  if (named.locked_until_ms <= now) {
    named.times.push_back(now);
    while (!named.times.empty() && now - named.times.front() >= kFailureWindowMs) named.times.pop_front();
    if (static_cast<int>(named.times.size()) >= kLockAfterFailures) {
      named.locked_until_ms = now + kLockMs;
      named.times.clear();
    }
  }
  AddressFailures& from = addresses_[address];
  from.checking = std::max(from.checking - 1, 0);
  AddressFailed(from, now);
}

// Only gives the places back. Earlier failures stay: after four of them and a right password, one
// more within the window still locks the account.
void LoginGuard::Succeeded(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> guard(mutex_);
  AccountFailures& named = accounts_[account];
  named.checking = std::max(named.checking - 1, 0);
  AddressFailures& from = addresses_[address];
  from.checking = std::max(from.checking - 1, 0);
}

void LoginGuard::AddressFailed(AddressFailures& from, int64_t now) {
  // An address is forgiven a failure window after its last failure.
  if (now - from.last_ms >= kFailureWindowMs) from.count = 0;
  // The cap keeps the count bounded; the wait reaches its longest well before. A count of 4 gives
  // 1000, 2000, 4000, then 8000 ms; a count of 7 reaches 64000 and is cut to 60000.
  from.count = std::min(from.count + 1, 32);
  from.last_ms = now;
  int64_t wait = kFirstAddressWaitMs;
  for (int i = 1; i < from.count && wait < kLongestAddressWaitMs; ++i) wait *= 2;
  from.next_try_ms = now + std::min(wait, kLongestAddressWaitMs);
}

void LoginGuard::Forget(int64_t now) {
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    const AddressFailures& a = it->second;
    // An entry with a check under way must stay, as its count is still to be lowered. The longest
    // wait is shorter than the window, so no address is dropped while it waits.
    const bool spent = a.checking == 0 && now - a.last_ms >= kFailureWindowMs;
    it = spent ? addresses_.erase(it) : std::next(it);
  }
  if (accounts_.size() <= kSweepAbove) return;
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    const AccountFailures& a = it->second;
    // A lock must also have run out, or dropping the entry would lift it early.
    const bool spent = a.checking == 0 && a.locked_until_ms <= now &&
                       (a.times.empty() || now - a.times.back() >= kFailureWindowMs);
    it = spent ? accounts_.erase(it) : std::next(it);
  }
}
