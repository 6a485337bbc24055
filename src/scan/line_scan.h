#ifndef TARNPLC_SCAN_LINE_SCAN_H_
#define TARNPLC_SCAN_LINE_SCAN_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "device/bus_watch.h"
#include "device/live_status.h"
#include "device/protocol.h"
#include "modbus/master.h"

class Clock;

// What a scan finds, as it finds it, on the scan's thread. `protocol` is the
// page's value of the selection (1 to 4).
class ScanListener {
 public:
  virtual ~ScanListener() = default;
  // One transaction with a cabinet ended; whether it answered at all.
  virtual void Heard(int protocol, uint8_t slave, bool answered) = 0;
  // A poll of a shown cabinet ended.
  virtual void Polled(int protocol, const LivePoll& poll) = 0;
  // A check of another cabinet on the line ended.
  virtual void Checked(int protocol, const CabinetCheck& check) = 0;
};

// What a line's scan has cost it since the program started: its polls (the
// checks are counted in WatchStats).
struct PollStats {
  uint64_t polls = 0;
  uint64_t requests = 0;
  uint64_t line_ms = 0;     // from the first request to the last status
  uint64_t wire_bytes = 0;  // request and reply frames as they cross the wire
};

// The one owner of a line's time while its link is open: once a second it
// polls the shown cabinets (the live status, as the page shows it), then
// lets the bus watch ask the other declared cabinets in the time left, all
// on a thread of its own, whether or not any page is open. An operator's
// call goes first: the scan waits before each transaction while one waits,
// so a call waits at most for the transaction on the line.
//
// Every page reads the scan: a page's poll is answered with the latest
// result for its cabinet, so any number of pages put one poll a period on
// the line. A cabinet a page asks for is shown while pages ask for it (and
// the last one asked for stays shown when none does); with several, they
// take turns, as many a period as fit in it, at least one.
class LineScan {
 public:
  // How long a page's poll waits for a result of its cabinet.
  static constexpr int64_t kAnswerWaitMs = 2500;
  // A cabinet no page asked for in this long is no longer shown.
  static constexpr int64_t kShownMs = 5000;

  // `poll` is the engine of the polls, `watch` that of the checks (which
  // give up on a cabinet sooner) and of a poll of a cabinet that last stayed
  // silent; `line` what a check costs. `link_open` tells whether the link is
  // open. Over TCP the address is a PLC on its own, polled at unit 0 as the
  // page's commands address it, unless more than one cabinet is declared and
  // unit 0 does not answer: then it is a gateway to their line, each cabinet
  // the unit of its number, and the others are watched as on a serial line.
  LineScan(LinkKind kind, ModbusMaster& poll, ModbusMaster& watch, const WatchLine& line, Clock& clock,
           ScanListener& listener, std::function<bool()> link_open);
  ~LineScan();  // Stop()
  LineScan(const LineScan&) = delete;
  LineScan& operator=(const LineScan&) = delete;

  // `call_waiting` tells whether an operator's call waits for the line.
  void Start(std::function<bool()> call_waiting);
  void Stop();

  // The declared cabinet count.
  void SetCount(int count);
  // The cabinet shown while no page asks for one (kept over a restart);
  // `on_shown` hears of each change of it.
  void Show(int protocol, uint8_t slave);
  void SetOnShown(std::function<void(int protocol, uint8_t slave)> on_shown);
  // Tells `on_shown` the cabinet shown again (a link that opened now keeps
  // it), when there is one.
  void TellShown();
  // Whether the link is open.
  bool open() const { return link_open_(); }

  // A page's poll: the latest result for the cabinet, no older than its
  // period; waits for the next one when there is none that young, up to
  // kAnswerWaitMs. nullopt when the link is closed or none came in time.
  std::optional<LivePoll> Latest(int protocol, uint8_t slave);

  // An operator's call ended; a link command among them may have opened the
  // link. (A closed link is not looked at otherwise, so that an idle program
  // sleeps.)
  void Wake();

  WatchView View();
  PollStats Stats();

  // Whether the scan gets on: within the last `within_ms` it took a step of
  // its loop or ended a transaction (one that timed out too), or gave way to
  // operators' calls that ended, or it sleeps because its link is closed. A
  // scan stuck in a transaction that never ends, or on a lock, does not.
  bool Progressing(int64_t within_ms);

 private:
  struct Shown {
    int protocol = 0;
    uint8_t slave = 0;
    int64_t asked_ms = 0;       // a page last asked for it
    std::optional<LivePoll> result;
    int64_t result_ms = 0;      // when it ended
    int64_t period_ms = 0;      // between its last two polls; 0 before
    int64_t cost_ms = 0;        // the last poll's length
    bool silent = false;        // the last poll got no reply
    uint64_t polls = 0;
  };

  void Run();
  // One period: the polls that fit, then the checks. Gives its start.
  void Period(int64_t began, int64_t next);
  // The shown cabinets of the declared count now, in turn order from the
  // next one; under the lock.
  std::vector<Shown*> InTurn(int64_t now);
  void PollOne(int protocol, uint8_t slave, bool silent);
  // Over TCP: whether the address is a gateway, asked of unit 0 when not
  // known (again when the cabinets behind it fell silent).
  bool Gateway(const FamilyMap& family);
  // Waits while an operator's call waits for the line; false once the scan
  // is to stop.
  bool GiveWay();
  // The scan took a step.
  void Progressed();

  const LinkKind kind_;
  ModbusMaster& poll_;
  ModbusMaster& watch_engine_;
  const WatchLine line_;
  Clock& clock_;
  ScanListener& listener_;
  std::function<bool()> link_open_;
  std::function<bool()> call_waiting_;
  BusWatch watch_;

  std::mutex mutex_;
  std::condition_variable changed_;  // a link command ran, or stop
  std::vector<Shown> shown_;
  size_t turn_ = 0;                  // the next shown cabinet to poll
  int kept_protocol_ = 0;
  uint8_t kept_slave_ = 0;
  std::function<void(int, uint8_t)> on_shown_;
  int count_ = 1;
  enum class Behind : uint8_t { kUnknown, kOnePlc, kGateway };
  Behind behind_ = Behind::kUnknown;  // what the TCP address is
  int64_t probed_ms_ = 0;
  PollStats stats_;
  bool stop_ = false;
  bool woken_ = false;  // a link command ran
  bool added_ = false;  // a page asked for a cabinet not shown: poll now
  std::atomic<int64_t> progressed_ms_{0};
  std::atomic<bool> idle_{false};  // asleep with the link closed
  std::atomic<uint64_t> calls_ended_{0};  // Wake()s
  std::thread thread_;
};

#endif  // TARNPLC_SCAN_LINE_SCAN_H_
