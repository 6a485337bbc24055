#include "device/bus_watch.h"

#include <algorithm>
#include <cstdint>

#include "base/clock.h"

namespace {

using namespace modbus_status;

// The exception replies (function byte with its high bit set).
bool IsException(ModbusStatus status) { return status >= 0x80 && status <= 0xFF; }

// Whether the alarm at `point` lies in `read`, and then whether it is raised
// (1, as the page reads it). A range of points is read bit by bit.
std::optional<bool> AlarmIn(const WatchRead& read, const PollRead& point, const uint8_t* data) {
  if (point.function != read.function || point.start < read.start ||
      point.start >= read.start + read.count) {
    return std::nullopt;
  }
  const unsigned offset = point.start - read.start;
  if (read.function == fn::kReadHoldingRegisters) return RegisterAt(data + 2 * offset) == 1;
  if (read.count == 1) return data[0] == 1;
  return ((data[offset / 8] >> (offset % 8)) & 1) != 0;
}

}  // namespace

uint64_t ReadWireBytes(const WatchLine& line, uint8_t function, uint16_t count, ModbusStatus status) {
  const uint64_t data = function == fn::kReadHoldingRegisters ? 2u * count : (count + 7u) / 8u;
  if (status == kOk) return line.request_bytes + line.reply_bytes + data;
  if (IsException(status)) return line.request_bytes + line.reply_bytes;
  return line.request_bytes;
}

BusWatch::BusWatch(ModbusMaster& master, Clock& clock, const WatchLine& line)
    : master_(master), clock_(clock), line_(line) {}

void BusWatch::SetCount(int count) {
  std::lock_guard<std::mutex> hold(mutex_);
  count_ = std::clamp(count, 1, kMaxCabinets);
}

void BusWatch::PollBegan(const FamilyMap& family, const std::vector<uint8_t>& shown) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (family_ != &family) {
    // Another family's cabinets on the line: nothing known holds.
    for (Cabinet& cabinet : cabinets_) cabinet = Cabinet();
  }
  family_ = &family;
  shown_ = shown;
  polling_ = true;
  poll_began_ms_ = clock_.TickMs();
}

void BusWatch::PollEnded() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!polling_) return;
  polling_ = false;
  rhythm_ = true;
  owes_quiet_ = false;  // the polls have waited out any silence before them
}

void BusWatch::Polled(const CabinetCheck& shown) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!polling_) return;
  const int64_t ended = clock_.TickMs();
  if (shown.slave >= 1 && shown.slave <= kMaxCabinets) {
    Cabinet& cabinet = cabinets_[shown.slave];
    cabinet.seen = true;
    cabinet.answered = shown.answered;
    cabinet.checked_ms = poll_began_ms_;
    if (shown.answered) {
      cabinet.answered_ms = ended;
      cabinet.smoke = shown.smoke;
      cabinet.hightemp = shown.hightemp;
    }
  }
}

void BusWatch::Stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  polling_ = false;
  rhythm_ = false;
}

int BusWatch::NextCabinet(int64_t now) {
  if (!rhythm_ || polling_ || !family_) return 0;
  const int64_t to_poll = poll_began_ms_ + kPollPeriodMs - now;
  const int64_t left = to_poll - kPollMarginMs;
  if (left <= 0) return 0;
  // Each check must end a margin before the next poll is due, and the quiet
  // line owed after a silence must be over when it comes, so that the poll
  // never waits for the watch. A cabinet that has not answered may cost its
  // full no-reply time and leave a quiet line owed behind it.
  const int64_t quiet = line_.quiet_ms;
  const int64_t owed = owes_quiet_ ? std::max<int64_t>(0, quiet - (now - silence_ms_)) : 0;
  // Of those that fit, one never asked goes first, then one silent whose
  // turn has come, then the one asked longest ago. One never asked, or
  // silent and a poll period past its turn, may leave its quiet line
  // kStarvedSlackMs into the next poll: where the poll leaves less room than
  // a silence and its quiet line, it would otherwise never be asked, and an
  // alarm there never seen.
  int best = 0;
  int64_t best_overdue = 0;
  for (int id = 1; id <= count_; ++id) {
    if (std::find(shown_.begin(), shown_.end(), id) != shown_.end()) continue;
    const Cabinet& c = cabinets_[id];
    int64_t overdue;
    bool starved = false;
    if (!c.seen) {
      overdue = INT64_MAX;
      starved = true;
    } else if (c.answered) {
      if (c.checked_ms >= poll_began_ms_) continue;  // asked since this poll began
      overdue = now - c.checked_ms;
    } else {
      // Its turn is the poll period in which kSilentRetryMs since its last
      // check run out, counted from the poll's beginning (a check comes after
      // a poll, early or late in the room it leaves): asked then, not a poll
      // later, a cabinet back on the line is seen within them.
      const int64_t by_this_poll = poll_began_ms_ - c.checked_ms;
      if (by_this_poll + kPollPeriodMs <= kSilentRetryMs) continue;
      overdue = now - c.checked_ms;
      starved = by_this_poll >= kSilentRetryMs;
    }
    const int64_t cost = c.answered ? c.cost_ms : line_.no_reply_ms;
    const int64_t tail = c.answered ? 0 : quiet;
    const int64_t slack = starved ? kStarvedSlackMs : 0;
    if (owed + cost > left || owed + cost + tail > to_poll + slack) continue;
    if (!best || overdue > best_overdue) {
      best = id;
      best_overdue = overdue;
    }
  }
  return best;
}

BusWatch::Reads BusWatch::RunReads(const WatchRead* reads, size_t count, const FamilyMap& family,
                                   CabinetCheck& result, WatchStats& stats) {
  for (size_t i = 0; i < count; ++i) {
    const WatchRead& read = reads[i];
    uint8_t data[kReplyArea] = {};
    ModbusStatus status = master_.Read(result.slave, read.function, read.start, read.count, data, sizeof data);
    ++stats.requests;
    stats.wire_bytes += ReadWireBytes(line_, read.function, read.count, status);
    if (status == kOk) {
      result.answered = true;
      if (std::optional<bool> v = AlarmIn(read, family.poll[kSmokeRead], data)) result.smoke = v;
      if (std::optional<bool> v = AlarmIn(read, family.poll[kHightempRead], data)) result.hightemp = v;
    } else if (IsException(status)) {
      result.answered = true;
      if (read.count > 1) return Reads::kRangeRefused;
    } else {
      return Reads::kDone;  // not answering: ask no further
    }
  }
  return Reads::kDone;
}

CabinetCheck BusWatch::Check(const FamilyMap& family, uint8_t slave, bool* singles, WatchStats& stats) {
  CabinetCheck result;
  result.slave = slave;
  const PollRead& smoke = family.poll[kSmokeRead];
  const PollRead& hightemp = family.poll[kHightempRead];
  const WatchRead single_reads[] = {{smoke.function, smoke.start, smoke.count},
                                    {hightemp.function, hightemp.start, hightemp.count}};
  // A PLC that keeps no points between the two alarms refuses the range:
  // from then on it is asked as the poll asks.
  if (!*singles && RunReads(family.watch_reads, family.watch_read_count, family, result, stats) == Reads::kDone) {
    return result;
  }
  *singles = true;
  RunReads(single_reads, 2, family, result, stats);
  return result;
}

int BusWatch::RunChecks(const std::function<bool()>& call_waiting,
                        const std::function<void(const CabinetCheck&)>& checked) {
  int run = 0;
  for (;;) {
    if (call_waiting && call_waiting()) break;
    const FamilyMap* family;
    int id;
    bool singles;
    int64_t began = clock_.TickMs();
    int64_t owed;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      id = NextCabinet(began);
      if (!id) break;
      family = family_;
      singles = cabinets_[id].singles;
      owed = owes_quiet_ ? std::max<int64_t>(0, line_.quiet_ms - (began - silence_ms_)) : 0;
    }
    WatchStats cost;
    CabinetCheck result = Check(*family, static_cast<uint8_t>(id), &singles, cost);
    const int64_t ended = clock_.TickMs();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++stats_.checks;
      stats_.requests += cost.requests;
      stats_.wire_bytes += cost.wire_bytes;
      stats_.line_ms += static_cast<uint64_t>(ended - began);
      Cabinet& c = cabinets_[id];
      c.seen = true;
      c.singles = singles;
      c.checked_ms = began;
      c.answered = result.answered;
      if (result.answered) {
        c.answered_ms = ended;
        c.cost_ms = std::max<int64_t>(0, ended - began - owed);
        c.smoke = result.smoke;
        c.hightemp = result.hightemp;
      }
      owes_quiet_ = !result.answered;
      silence_ms_ = ended;
    }
    ++run;
    if (checked) checked(result);
  }
  return run;
}

WatchView BusWatch::View() {
  std::lock_guard<std::mutex> hold(mutex_);
  const int64_t now = clock_.TickMs();
  WatchView view;
  view.selected = shown_.empty() ? 0 : shown_.front();
  view.count = count_;
  view.active = (rhythm_ || polling_) && now - poll_began_ms_ < kIdleMs;
  for (int id = 1; id <= count_; ++id) {
    const Cabinet& c = cabinets_[id];
    CabinetView v;
    v.id = id;
    v.seen = c.seen;
    v.stale = c.seen && now - c.checked_ms > kStaleMs;
    v.answered = c.answered;
    v.smoke = c.smoke;
    v.hightemp = c.hightemp;
    if (c.answered_ms) v.answered_ms_ago = now - *c.answered_ms;
    view.cabinets.push_back(v);
  }
  view.stats = stats_;
  return view;
}
