/*
 * Keeps one record per protocol, slave and kind in standing_ and moves it between active, cleared
 * and acknowledged. Reading() passes smoke and high temperature straight to Set() and notes when a
 * cabinet was asked and when it answered. Tick() turns those notes and the link states into
 * kNotAnswering and kLinkLost, so these are raised no sooner than the next Tick(). Set() and
 * Acknowledge() report their transitions through Change() and drop a record once it is both
 * cleared and acknowledged.
 */
#include "alarm/alarm_board.h"

#include <algorithm>

namespace {

struct KindText {
  AlarmKind kind;
  const char* key;
  const char* name;
};
const KindText kKindTexts[] = {
    {AlarmKind::kSmoke, "smoke", "烟雾报警"},
    {AlarmKind::kHighTemp, "hightemp", "超温报警"},
    {AlarmKind::kNotAnswering, "not_answering", "PLC无应答"},
    {AlarmKind::kLinkLost, "link_lost", "连接中断"},
};

// The list's order: what needs the operator first.
int Rank(AlarmState state) {
  switch (state) {
    case AlarmState::kActiveUnacked: return 0;
    case AlarmState::kActiveAcked: return 1;
    case AlarmState::kClearedUnacked: return 2;
    case AlarmState::kOver: return 3;
  }
  return 3;
}

}  // namespace

const char* AlarmKindKey(AlarmKind kind) {
  for (const KindText& k : kKindTexts) {
    if (k.kind == kind) return k.key;
  }
  return "";
}

const char* AlarmKindName(AlarmKind kind) {
  for (const KindText& k : kKindTexts) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

const char* AlarmStateName(AlarmState state) {
  switch (state) {
    case AlarmState::kActiveUnacked: return "active_unacked";
    case AlarmState::kActiveAcked: return "active_acked";
    case AlarmState::kClearedUnacked: return "cleared_unacked";
    case AlarmState::kOver: return "normal";
  }
  return "normal";
}

// Goes by whether the two times are set, not by their values, so a time of 0 still counts as
// cleared or acknowledged.
AlarmState AlarmRecord::state() const {
  if (!cleared_ms) return acked_ms ? AlarmState::kActiveAcked : AlarmState::kActiveUnacked;
  return acked_ms ? AlarmState::kOver : AlarmState::kClearedUnacked;
}

AlarmBoard::AlarmBoard(std::function<int64_t()> now_ms, Journal journal, std::vector<AlarmRecord> kept,
                       int64_t last_id)
    : now_ms_(std::move(now_ms)), journal_(std::move(journal)), last_id_(last_id) {
  const int64_t now = now_ms_();
  for (AlarmRecord& record : kept) {
    // Done before the skip below, so that a finished record still reserves its id: with kept ids 7
    // and 9, 9 being over, and last_id 0, the next alarm gets 10.
    last_id_ = std::max(last_id_, record.id);
    if (record.state() == AlarmState::kOver) continue;
    record.silenced = false;
    standing_[Key(record.protocol, record.slave, record.kind)] = record;
    if (record.cleared_ms) continue;
    // What a previous run could see, this one watches as if it had just
    // seen it, so that the same rules clear it: a cabinet counts as asked
    // now, a lost link as the one read on.
    if (record.kind == AlarmKind::kNotAnswering) {
      // Without this entry Tick() would not visit the cabinet, and the kept alarm would stand
      // until an answer came.
      Cabinet& cabinet = cabinets_[{record.protocol, record.slave}];
      cabinet.first_asked_ms = cabinet.last_asked_ms = now;
    } else if (record.kind == AlarmKind::kLinkLost) {
      last_link_protocol_[IsSerial(record.protocol) ? 0 : 1] = record.protocol;
    }
  }
}

// Call it once the record's fields are set and before any erase: the journal gets a reference to
// the stored record. An empty journal is allowed, and the version still moves on.
void AlarmBoard::Change(AlarmRecord& record, AlarmChange change) {
  ++version_;
  if (journal_) journal_(record, change);
}

void AlarmBoard::Set(int protocol, int slave, AlarmKind kind, bool active) {
  const Key key(protocol, slave, kind);
  auto found = standing_.find(key);
  if (active) {
    // Polls repeat the same condition, so one already active must not be journaled again.
    if (found != standing_.end() && !found->second.cleared_ms) return;
    if (found != standing_.end()) {
      // Back before anyone acknowledged that it ended: the same alarm again,
      // standing and sounding as when it was first raised.
      AlarmRecord& record = found->second;
      // The id and raised_ms stay as they were. acked_ms is empty here, because a cleared record
      // that was acknowledged is no longer in the map, so the state becomes kActiveUnacked again.
      record.cleared_ms.reset();
      record.silenced = false;
      Change(record, AlarmChange::kRaised);
      return;
    }
    AlarmRecord record;
    record.id = ++last_id_;
    record.protocol = protocol;
    record.slave = slave;
    record.kind = kind;
    record.raised_ms = now_ms_();
    Change(standing_[key] = record, AlarmChange::kRaised);
    return;
  }
  if (found == standing_.end() || found->second.cleared_ms) return;
  AlarmRecord& record = found->second;
  record.cleared_ms = now_ms_();
  Change(record, AlarmChange::kCleared);
  // Last, since record refers into the entry being erased.
  if (record.state() == AlarmState::kOver) standing_.erase(found);
}

void AlarmBoard::Reading(int protocol, int slave, bool answered, std::optional<bool> smoke,
                         std::optional<bool> hightemp) {
  const int64_t now = now_ms_();
  Cabinet& cabinet = cabinets_[{protocol, slave}];
  // Zero means not asked before. Tick() erases a forgotten cabinet, so its next reading starts a
  // new quiet period here.
  if (cabinet.first_asked_ms == 0) cabinet.first_asked_ms = now;
  cabinet.last_asked_ms = now;
  cabinet.answered = answered;
  last_link_protocol_[IsSerial(protocol) ? 0 : 1] = protocol;
  if (answered) {
    cabinet.answered_ms = now;
    Set(protocol, slave, AlarmKind::kNotAnswering, false);
  }
  // Tests whether a value was read, then passes that value: false clears the alarm, while nullopt
  // leaves it as it stands.
  if (smoke) Set(protocol, slave, AlarmKind::kSmoke, *smoke);
  if (hightemp) Set(protocol, slave, AlarmKind::kHighTemp, *hightemp);
}

void AlarmBoard::Tick(const Links& links) {
  const int64_t now = now_ms_();
  for (auto it = cabinets_.begin(); it != cabinets_.end();) {
    const auto [protocol, slave] = it->first;
    const Cabinet& cabinet = it->second;
    const bool open = IsSerial(protocol) ? links.serial_open : links.tcp_open;
    if (!open || now - cabinet.last_asked_ms >= kForgetMs) {
      Set(protocol, slave, AlarmKind::kNotAnswering, false);
      it = cabinets_.erase(it);
      continue;
    }
    const int64_t quiet_since = cabinet.answered_ms.value_or(cabinet.first_asked_ms);
    // Last answered at 1000 and unanswered at 4000, a cabinet raises the alarm from 6000 on. If
    // its last reading was answered, a mere gap in the asking raises nothing.
    if (!cabinet.answered && now - quiet_since >= kNotAnsweringMs) {
      Set(protocol, slave, AlarmKind::kNotAnswering, true);
    }
    ++it;
  }
  // A link's alarm names the protocol last read on it; one never read on is
  // not watched yet.
  const struct {
    int protocol;
    // False on a closed link whatever its away flag says, so closing a link clears its alarm.
    bool lost;
  } link_states[] = {{last_link_protocol_[0], links.serial_open && links.serial_away},
                     {last_link_protocol_[1], links.tcp_open && links.tcp_away}};
  for (const auto& link : link_states) {
    if (link.protocol != 0) Set(link.protocol, 0, AlarmKind::kLinkLost, link.lost);
  }
  // A link now read with another protocol no longer speaks for the old one.
  std::vector<int> left;
  for (const auto& [key, record] : standing_) {
    if (record.kind == AlarmKind::kLinkLost && !record.cleared_ms &&
        record.protocol != last_link_protocol_[IsSerial(record.protocol) ? 0 : 1]) {
      left.push_back(record.protocol);
    }
  }
  // Collected first, because Set() may erase from standing_ and so invalidate the loop's iterator.
  // After a change from protocol 2 to 4, the alarm of 2 is cleared here.
  for (int protocol : left) Set(protocol, 0, AlarmKind::kLinkLost, false);
}

int AlarmBoard::Silence() {
  int silenced = 0;
  for (auto& [key, record] : standing_) {
    if (!record.sounding()) continue;
    record.silenced = true;
    ++silenced;
  }
  // One step for the whole call, and none if nothing was sounding. Silencing is not journaled.
  if (silenced > 0) ++version_;
  return silenced;
}

bool AlarmBoard::Acknowledge(int64_t id, const std::string& who) {
  for (auto it = standing_.begin(); it != standing_.end(); ++it) {
    AlarmRecord& record = it->second;
    if (record.id != id) continue;
    if (record.acked_ms) return false;
    record.acked_ms = now_ms_();
    record.acked_by = who;
    Change(record, AlarmChange::kAcked);
    if (record.state() == AlarmState::kOver) standing_.erase(it);
    return true;
  }
  return false;
}

int AlarmBoard::AcknowledgeAll(const std::string& who) {
  // Ids rather than iterators, as Acknowledge() erases the records that had already cleared.
  std::vector<int64_t> ids;
  for (const auto& [key, record] : standing_) {
    if (!record.acked_ms) ids.push_back(record.id);
  }
  int acked = 0;
  for (int64_t id : ids) acked += Acknowledge(id, who) ? 1 : 0;
  return acked;
}

void AlarmBoard::Unacknowledge(const AlarmRecord& before) {
  const Key key{before.protocol, before.slave, before.kind};
  auto it = standing_.find(key);
  if (it == standing_.end()) {
    // Over once acknowledged: it had cleared, then or since.
    AlarmRecord back = before;
    // The time it cleared went with the erased record, so the present time stands in for it.
    if (!back.cleared_ms) back.cleared_ms = now_ms_();
    standing_[key] = back;
  } else if (it->second.id == before.id) {
    it->second.acked_ms = before.acked_ms;
    it->second.acked_by = before.acked_by;
  } else {
    // Another id means the condition was raised anew, and that alarm was not the one acknowledged.
    // Nothing changes, so the version stays too.
    return;
  }
  ++version_;
}

std::vector<AlarmRecord> AlarmBoard::List() const {
  std::vector<AlarmRecord> list;
  for (const auto& [key, record] : standing_) list.push_back(record);
  std::sort(list.begin(), list.end(), [](const AlarmRecord& a, const AlarmRecord& b) {
    const int ra = Rank(a.state()), rb = Rank(b.state());
    if (ra != rb) return ra < rb;
    // The id settles equal times: smoke and high temperature raised by one reading within the same
    // millisecond as ids 4 and 5 list 5 first.
    return a.raised_ms != b.raised_ms ? a.raised_ms > b.raised_ms : a.id > b.id;
  });
  return list;
}
