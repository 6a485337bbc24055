#ifndef TARNPLC_DEVICE_BUS_WATCH_H_
#define TARNPLC_DEVICE_BUS_WATCH_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "device/address_map.h"
#include "modbus/master.h"
#include "modbus/rtu.h"

class Clock;

// The bus watch: while the page polls one cabinet over RS-485 once a second,
// the other cabinets of the declared count are asked for their smoke and
// over-temperature alarms in the line time the poll leaves, and whether they
// answer at all.
//
// The poll keeps its rhythm: checks run only after a poll ended, each only
// when it fits (with the quiet line it may leave behind, but for
// kStarvedSlackMs) before the next poll is due, never while an operator's
// call waits, and each transaction holds the link's lock as any other. A cabinet that does not answer is asked again
// only every kSilentRetryMs. Over TCP there is nothing to watch.

// Watch reads wait this long for a reply: a one- or two-byte answer at 9600
// baud is back within some 25 ms, so a cabinet off the line costs no more.
constexpr RtuTiming kWatchRtuTiming = {/*settle_ms=*/0, /*poll_ms=*/5, /*no_reply_ms=*/100};

// The page's poll period, and how much earlier than that a check must end:
// the page's timer and the call itself wander by some tens of ms.
constexpr int64_t kPollPeriodMs = 1000;
constexpr int64_t kPollMarginMs = 60;
// How often a cabinet that does not answer is asked again: in the poll
// period in which this runs out since it last was.
constexpr int64_t kSilentRetryMs = 10000;
// How far the quiet line after a silence may push the next poll back when a
// cabinet would otherwise never be asked: one not yet asked, or a silent one
// past its turn, on a line whose poll leaves less room than a silence and its
// quiet line take (a slow PLC, a busy PC).
constexpr int64_t kStarvedSlackMs = 100;
// A cabinet last asked longer ago than this is not known now (the silent ones
// are asked every kSilentRetryMs, the others oftener): no check since, the
// watch stopped, the line held by calls.
constexpr int64_t kStaleMs = kSilentRetryMs + 2 * kPollPeriodMs;
// The page declares one to eight cabinets on the line.
constexpr int kMaxCabinets = 8;

// What a check (or the shown cabinet's poll) found out about one cabinet.
struct CabinetCheck {
  uint8_t slave = 0;
  bool answered = false;
  std::optional<bool> smoke;     // unread when the cabinet refused the read
  std::optional<bool> hightemp;
};

// One cabinet as the watch last saw it.
struct CabinetView {
  int id = 0;
  bool seen = false;      // checked (or polled) at least once
  bool stale = false;     // but not for kStaleMs: what it says is old
  bool answered = false;  // the last check was answered
  std::optional<bool> smoke;
  std::optional<bool> hightemp;
  std::optional<int64_t> answered_ms_ago;
};

// What the watch has cost the line since the program started.
struct WatchStats {
  uint64_t checks = 0;
  uint64_t requests = 0;
  uint64_t line_ms = 0;     // checks from first request to status, quiet waits included
  uint64_t wire_bytes = 0;  // request and reply frames as they cross the wire
};

struct WatchView {
  int selected = 0;  // 0: no poll over RS-485 seen
  int count = 0;
  bool active = false;  // a poll ended within the last kIdleMs
  std::vector<CabinetView> cabinets;  // 1 to count
  WatchStats stats;
};

class BusWatch {
 public:
  // No poll for this long: the page stopped polling (or the link closed).
  static constexpr int64_t kIdleMs = 5000;

  // `master` is the RTU engine the checks use (with kWatchRtuTiming).
  BusWatch(ModbusMaster& master, Clock& clock);

  // The declared cabinet count, held to 1..kMaxCabinets.
  void SetCount(int count);
  // The page's poll of `slave` began over RS-485 with `family`'s addresses.
  void PollBegan(const FamilyMap& family, uint8_t slave);
  // It ended; `shown` is what the poll read of its own cabinet.
  void PollEnded(const CabinetCheck& shown);
  // The link closed or the page left RS-485: no check until the next poll.
  void Stop();

  // Runs the checks that fit before the next poll, one at a time, while
  // call_waiting() says no; each result goes to `checked`. Gives the number
  // of checks run. Called from one thread only.
  int RunChecks(const std::function<bool()>& call_waiting,
                const std::function<void(const CabinetCheck&)>& checked);

  // Every cabinet of the declared count as last seen.
  WatchView View();

 private:
  struct Cabinet {
    bool seen = false;
    bool answered = false;
    std::optional<bool> smoke;
    std::optional<bool> hightemp;
    bool singles = false;  // refused the range read: asked with the poll's own reads
    int64_t checked_ms = 0;   // start of the last check
    std::optional<int64_t> answered_ms;  // end of the last answered check
    int64_t cost_ms = 0;      // length of the last answered check
  };

  // The cabinet to check now, or 0; with the lock held.
  int NextCabinet(int64_t now);
  // The transactions of one check, without the lock.
  CabinetCheck Check(const FamilyMap& family, uint8_t slave, bool* singles, WatchStats& stats);
  enum class Reads { kDone, kRangeRefused };
  // Runs the reads in order, counting their requests and bytes into stats.
  Reads RunReads(const WatchRead* reads, size_t count, const FamilyMap& family, CabinetCheck& result,
                 WatchStats& stats);

  ModbusMaster& master_;
  Clock& clock_;

  std::mutex mutex_;
  const FamilyMap* family_ = nullptr;
  int selected_ = 0;
  int count_ = 1;
  bool polling_ = false;      // a poll is under way
  bool rhythm_ = false;       // a poll has ended since the last Stop
  int64_t poll_began_ms_ = 0;
  bool owes_quiet_ = false;   // the last check went unanswered
  int64_t silence_ms_ = 0;   // when it was given up
  Cabinet cabinets_[kMaxCabinets + 1];
  WatchStats stats_;
};

#endif  // TARNPLC_DEVICE_BUS_WATCH_H_
