#include "scan/line_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/clock.h"
#include "device/target.h"

namespace {

// How soon the scan looks again at a call that waits.
constexpr int64_t kCallRecheckMs = 5;
// Timed waits sleep in slices of this on the program's clock, rather than
// wait for a deadline: a deadline is a time on the monotonic clock, and one
// that jumped (as libfaketime makes it, for a machine up for weeks) would
// hold the wait until the kernel's own clock got there.
constexpr int kWaitSliceMs = 10;
// A result this much older than its cabinet's period is still the latest:
// the page's timer and the poll's own length wander a little.
constexpr int64_t kFreshSlackMs = 150;

// A test hook: while the file $TARNPLC_TEST_HOLD_SCAN names exists, every
// scan stands still at the top of its loop, as one wedged in a link or on a
// lock would, so that a test sees what a stuck scan does to the watchdog.
bool HeldByTest() {
  static const char* const path = std::getenv("TARNPLC_TEST_HOLD_SCAN");
  if (!path) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

const FamilyMap* FamilyOf(int protocol) {
  std::optional<ProtocolSelection> selection = ResolveProtocol(SelectionText(protocol));
  return selection ? selection->family : nullptr;
}

}  // namespace

LineScan::LineScan(LinkKind kind, ModbusMaster& poll, ModbusMaster& watch, const WatchLine& line, Clock& clock,
                   ScanListener& listener, std::function<bool()> link_open)
    : kind_(kind),
      poll_(poll),
      watch_engine_(watch),
      line_(line),
      clock_(clock),
      listener_(listener),
      link_open_(std::move(link_open)),
      watch_(watch, clock, line) {}

LineScan::~LineScan() { Stop(); }

void LineScan::Start(std::function<bool()> call_waiting) {
  call_waiting_ = std::move(call_waiting);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = false;
  }
  Progressed();
  thread_ = std::thread([this] { Run(); });
}

void LineScan::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LineScan::SetCount(int count) {
  watch_.SetCount(count);
  std::lock_guard<std::mutex> hold(mutex_);
  if (count_ != std::clamp(count, 1, kMaxCabinets)) behind_ = Behind::kUnknown;
  count_ = std::clamp(count, 1, kMaxCabinets);
}

void LineScan::Show(int protocol, uint8_t slave) {
  std::lock_guard<std::mutex> hold(mutex_);
  kept_protocol_ = protocol;
  kept_slave_ = slave;
}

void LineScan::SetOnShown(std::function<void(int, uint8_t)> on_shown) {
  std::lock_guard<std::mutex> hold(mutex_);
  on_shown_ = std::move(on_shown);
}

void LineScan::TellShown() {
  std::function<void(int, uint8_t)> tell;
  int protocol;
  uint8_t slave;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    tell = on_shown_;
    protocol = kept_protocol_;
    slave = kept_slave_;
  }
  if (tell && slave != 0) tell(protocol, slave);
}

std::optional<LivePoll> LineScan::Latest(int protocol, uint8_t slave) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int64_t now = clock_.TickMs();
  auto find = [this, protocol, slave]() -> Shown* {
    for (Shown& s : shown_) {
      if (s.protocol == protocol && s.slave == slave) return &s;
    }
    return nullptr;
  };
  std::function<void(int, uint8_t)> tell;
  if (!find()) {
    Shown added;
    added.protocol = protocol;
    added.slave = slave;
    shown_.push_back(added);
    added_ = true;
    // The cabinet a page turned to last is the one shown when none asks.
    if (kept_protocol_ != protocol || kept_slave_ != slave) {
      kept_protocol_ = protocol;
      kept_slave_ = slave;
      tell = on_shown_;
    }
  }
  find()->asked_ms = now;
  if (tell) {
    lock.unlock();
    tell(protocol, slave);
    lock.lock();
  }
  if (!link_open_()) return std::nullopt;
  Shown* s = find();
  if (s && s->result && now - s->result_ms <= std::max(kPollPeriodMs, s->period_ms) + kFreshSlackMs) return s->result;
  const uint64_t seen = s ? s->polls : 0;
  const int64_t given_up = now + kAnswerWaitMs;
  for (;;) {
    Shown* c = find();
    if (stop_ || (c && c->polls != seen) || clock_.TickMs() >= given_up) break;
    lock.unlock();
    clock_.SleepMs(kWaitSliceMs);
    lock.lock();
  }
  s = find();
  if (!s || s->polls == seen) return std::nullopt;
  return s->result;
}

void LineScan::Wake() {
  ++calls_ended_;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

WatchView LineScan::View() { return watch_.View(); }

PollStats LineScan::Stats() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stats_;
}

bool LineScan::Progressing(int64_t within_ms) { return idle_ || clock_.TickMs() - progressed_ms_ <= within_ms; }

void LineScan::Progressed() { progressed_ms_ = clock_.TickMs(); }

bool LineScan::GiveWay() {
  uint64_t ended = calls_ended_;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_) return false;
    }
    if (!call_waiting_ || !call_waiting_()) return true;
    // Operators' calls one after another hold the scan back for as long as
    // they come; while they end, the line gets on.
    if (calls_ended_ != ended) {
      ended = calls_ended_;
      Progressed();
    }
    clock_.SleepMs(kCallRecheckMs);
  }
}

void LineScan::Run() {
  int64_t next = clock_.TickMs();
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) return;
    if (HeldByTest()) {
      lock.unlock();
      clock_.SleepMs(kWaitSliceMs);
      continue;
    }
    Progressed();
    if (!link_open_()) {
      // What was read over a link that closed says nothing of now.
      for (Shown& s : shown_) s.result.reset();
      behind_ = Behind::kUnknown;
      lock.unlock();
      watch_.Stop();
      lock.lock();
      idle_ = true;
      changed_.wait(lock, [this] { return stop_ || woken_; });
      Progressed();  // before it is no longer idle, so that it never looks stuck
      idle_ = false;
      woken_ = false;
      next = clock_.TickMs();
      continue;
    }
    const int64_t now = clock_.TickMs();
    // A cabinet a page just turned to is polled at once: the page waits.
    if (now < next && !added_) {
      lock.unlock();
      clock_.SleepMs(static_cast<int>(std::min<int64_t>(next - now, kWaitSliceMs)));
      continue;
    }
    added_ = false;
    lock.unlock();
    next = now + kPollPeriodMs;
    Period(now, next);
  }
}

std::vector<LineScan::Shown*> LineScan::InTurn(int64_t now) {
  shown_.erase(std::remove_if(shown_.begin(), shown_.end(),
                              [&](const Shown& s) {
                                const bool kept = s.protocol == kept_protocol_ && s.slave == kept_slave_;
                                return !kept && now - s.asked_ms > kShownMs;
                              }),
               shown_.end());
  if (shown_.empty() && kept_slave_ != 0) {
    Shown kept;
    kept.protocol = kept_protocol_;
    kept.slave = kept_slave_;
    kept.asked_ms = now;
    shown_.push_back(kept);
  }
  std::vector<Shown*> order;
  for (size_t i = 0; i < shown_.size(); ++i) {
    Shown& s = shown_[(turn_ + i) % shown_.size()];
    // A cabinet no longer declared is not on the line.
    if (s.slave <= count_) order.push_back(&s);
  }
  return order;
}

void LineScan::Period(int64_t began, int64_t next) {
  struct Work {
    int protocol;
    uint8_t slave;
    bool silent;
    int64_t cost_ms;
  };
  std::vector<Work> work;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Shown* s : InTurn(began)) work.push_back({s->protocol, s->slave, s->silent, s->cost_ms});
  }
  const FamilyMap* family = work.empty() ? nullptr : FamilyOf(work.front().protocol);
  if (!family) return;
  std::vector<uint8_t> shown;
  for (const Work& w : work) {
    if (w.protocol == work.front().protocol) shown.push_back(w.slave);
  }
  const bool watched = kind_ == LinkKind::kSerial || Gateway(*family);
  watch_.PollBegan(*family, shown);
  size_t done = 0;
  for (const Work& w : work) {
    // As many as fit in the period, at least one: the others' turn comes.
    if (done > 0 && clock_.TickMs() + w.cost_ms > next - kPollMarginMs) break;
    PollOne(w.protocol, w.slave, w.silent);
    ++done;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!shown_.empty()) turn_ = (turn_ + done) % shown_.size();
  }
  watch_.PollEnded();
  if (!watched) return;
  const int protocol = work.front().protocol;
  watch_.RunChecks(call_waiting_, [this, protocol](const CabinetCheck& c) {
    Progressed();
    listener_.Checked(protocol, c);
  });
}

bool LineScan::Gateway(const FamilyMap& family) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (count_ == 1) return false;
    if (behind_ != Behind::kUnknown) return behind_ == Behind::kGateway;
  }
  if (!GiveWay()) return false;
  const PollRead& read = family.poll[0];
  uint8_t data[LivePoll::kArea] = {};
  const bool one_plc = Replied(watch_engine_.Read(0, read.function, read.start, read.count, data, sizeof data));
  std::lock_guard<std::mutex> hold(mutex_);
  behind_ = one_plc ? Behind::kOnePlc : Behind::kGateway;
  probed_ms_ = clock_.TickMs();
  return behind_ == Behind::kGateway;
}

void LineScan::PollOne(int protocol, uint8_t slave, bool silent) {
  const FamilyMap* family = FamilyOf(protocol);
  if (!family) return;
  bool gateway;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    gateway = behind_ == Behind::kGateway;
  }
  // A PLC on its own behind a TCP address answers unit 0, as the page's
  // commands address it; a gateway's cabinets are its units.
  const uint8_t address = kind_ == LinkKind::kTcp && !gateway ? 0 : slave;
  // A cabinet that stayed silent is given up on as soon as a check would be.
  Target target{silent ? watch_engine_ : poll_, address, kind_, *family};
  PollSteps steps;
  steps.end_at_silence = true;
  steps.before = [this] { return GiveWay(); };
  steps.after = [&](ModbusStatus status) {
    Progressed();
    listener_.Heard(protocol, slave, Replied(status));
  };
  const int64_t began = clock_.TickMs();
  LivePoll poll = PollCabinet(target, steps);
  poll.slave = slave;
  const int64_t ended = clock_.TickMs();
  watch_.Polled(CabinetCheck{slave, poll.answered(), poll.smoke(), poll.hightemp()});
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++stats_.polls;
    stats_.line_ms += static_cast<uint64_t>(ended - began);
    for (size_t i = 0; i < kPollReads; ++i) {
      if (poll.status[i] == kNothingSent) continue;
      ++stats_.requests;
      stats_.wire_bytes += ReadWireBytes(line_, family->poll[i].function, family->poll[i].count, poll.status[i]);
    }
    for (Shown& s : shown_) {
      if (s.protocol != protocol || s.slave != slave) continue;
      s.period_ms = s.polls ? ended - s.result_ms : 0;
      s.result = poll;
      s.result_ms = ended;
      s.cost_ms = ended - began;
      s.silent = !poll.answered();
      ++s.polls;
    }
    // Nothing answers behind what was taken for a gateway: it may be a PLC
    // on its own that was down when asked.
    if (gateway && !poll.answered() && ended - probed_ms_ >= kSilentRetryMs) behind_ = Behind::kUnknown;
  }
  listener_.Polled(protocol, poll);
}
