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

// The bus watch: while the scan polls the shown cabinets of a line once a
// second, the other cabinets of the declared count are asked for their smoke
// and over-temperature alarms in the line time the polls leave, and whether
// they answer at all. A line is an RS-485 line, or the cabinets behind one
// TCP address (a gateway, each cabinet a unit).
//
// The polls keep their rhythm: checks run only after the period's polls
// ended, each only when it fits (with the quiet line it may leave behind, but
// for kStarvedSlackMs) before the next period is due, never while an
// operator's call waits, and each transaction holds the link's lock as any
// other. A cabinet that does not answer is asked again only every
// kSilentRetryMs.

// Watch reads wait this long for a reply: a one- or two-byte answer at 9600
// baud is back within some 25 ms, so a cabinet off the line costs no more.
constexpr RtuTiming kWatchRtuTiming = {/*settle_ms=*/0, /*poll_ms=*/5, /*no_reply_ms=*/100};
// Behind a gateway a check crosses the network and the gateway's own line.
constexpr int kWatchTcpReplyMs = 300;

// What a check costs on a line of one kind.
struct WatchLine {
  int64_t no_reply_ms;     // a check's read waits this long for a reply
  int64_t quiet_ms;        // the quiet line owed after one that got none
  uint64_t request_bytes;  // a read request's frame
  uint64_t reply_bytes;    // a reply's frame around its data (an exception's whole)
};
// An RTU read: address, function, start, count, CRC; its reply address,
// function, byte count (or exception code) and CRC.
constexpr WatchLine kRtuWatchLine = {kWatchRtuTiming.no_reply_ms, kRtuTiming.no_reply_ms, 8, 5};
// Modbus TCP: the MBAP header before the PDU; a late reply is told apart by
// its transaction, so nothing is owed.
constexpr WatchLine kTcpWatchLine = {kWatchTcpReplyMs, 0, 12, 9};

// The bytes one read of `function` and `count` put on such a line, request
// and reply, as its status tells: a reply with its data, an exception's, or
// none.
uint64_t ReadWireBytes(const WatchLine& line, uint8_t function, uint16_t count, ModbusStatus status);

// The scan's poll period, and how much earlier than that a check must end:
// the scan's own wake-up wanders by some ms, a busy PC by some tens.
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
  int selected = 0;  // the first shown cabinet; 0: none polled
  int count = 0;
  bool active = false;  // polls ended within the last kIdleMs
  std::vector<CabinetView> cabinets;  // 1 to count
  WatchStats stats;
};

class BusWatch {
 public:
  // No poll for this long: the scan stopped (the link closed).
  static constexpr int64_t kIdleMs = 5000;

  // `master` is the engine the checks use (with kWatchRtuTiming, or
  // kWatchTcpReplyMs behind a gateway); `line` what a check costs on it.
  BusWatch(ModbusMaster& master, Clock& clock, const WatchLine& line = kRtuWatchLine);

  // The declared cabinet count, held to 1..kMaxCabinets.
  void SetCount(int count);
  // A period's polls of the `shown` cabinets began, with `family`'s addresses.
  void PollBegan(const FamilyMap& family, const std::vector<uint8_t>& shown);
  // One of them ended; `shown` is what it read of its cabinet.
  void Polled(const CabinetCheck& shown);
  // The period's polls are over: its checks may run.
  void PollEnded();
  // The link closed: no check until the next poll.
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
  const WatchLine line_;

  std::mutex mutex_;
  const FamilyMap* family_ = nullptr;
  std::vector<uint8_t> shown_;
  int count_ = 1;
  bool polling_ = false;      // a period's polls are under way
  bool rhythm_ = false;       // a period's polls have ended since the last Stop
  int64_t poll_began_ms_ = 0;
  bool owes_quiet_ = false;   // the last check went unanswered
  int64_t silence_ms_ = 0;   // when it was given up
  Cabinet cabinets_[kMaxCabinets + 1];
  WatchStats stats_;
};

#endif  // TARNPLC_DEVICE_BUS_WATCH_H_
