/*
 * Keeps one AlarmBoard behind a mutex and feeds it from a periodic thread, the scan's readings and
 * the operators' requests. The journal callback set up in the constructor passes each change to
 * the history, with the messages the planner makes due for it, and listeners are told afterwards
 * if the board's version moved. An acknowledgement runs in two phases: it is made and its ticket
 * gathered under the lock, then its write is awaited without the lock and undone if it failed.
 */
#include "host/alarm_service.h"

#include <chrono>
#include <vector>

#include "history/poll.h"
#include "history/recorder.h"
#include "notify/rules.h"

namespace {

int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The page has two alarm sounds: a link or a PLC gone quiet takes the
// over-temperature one.
const char* SoundOf(AlarmKind kind) {
  // Without a default label, compilers that check switches can point out a kind added later; the
  // return after it covers values outside the enum.
  switch (kind) {
    case AlarmKind::kSmoke: return "smoke";
    case AlarmKind::kHighTemp: return "hightemp";
    case AlarmKind::kNotAnswering:
    case AlarmKind::kLinkLost: return "comm";
  }
  return "comm";
}

void AddTime(cJSON* item, const char* name, const std::optional<int64_t>& t) {
  if (t) {
    cJSON_AddNumberToObject(item, name, static_cast<double>(*t));
  } else {
    cJSON_AddNullToObject(item, name);
  }
}

}  // namespace

AlarmService::AlarmService(History* history, std::function<AlarmBoard::Links()> links,
                           std::function<int64_t()> now_ms, NotifyPlanner* planner)
    : history_(history),
      planner_(history ? planner : nullptr),
      now_ms_(now_ms ? std::move(now_ms) : SystemNowMs),
      links_(std::move(links)) {
  int64_t last_id = 0;
  std::vector<AlarmRecord> kept;
  // Without a history the board starts empty and last_id stays 0.
  if (history_) kept = history_->KeptAlarms(&last_id);
  AlarmBoard::Journal journal;
  if (history_) {
    // Runs inside the board's own calls, which are made under mutex_, so acks_ needs no lock of
    // its own.
    journal = [this](const AlarmRecord& a, AlarmChange c) {
      const History::Ticket ticket =
          history_->RecordAlarm(a, c, planner_ ? planner_->OnChange(a, now_ms_()) : std::vector<OutboxMessage>());
      // Acknowledgements are the one change whose ticket is kept, because a caller waits for that
      // write.
      if (c == AlarmChange::kAcked) acks_.emplace_back(ticket, a.id);
    };
    // A message that could not be queued is planned again.
    if (planner_) history_->SetLostMessages([this](const std::vector<OutboxMessage>& lost) { planner_->Forget(lost); });
  }
  board_ = std::make_unique<AlarmBoard>(now_ms_, std::move(journal), std::move(kept), last_id);
}

AlarmService::~AlarmService() {
  Stop();
  // The callback uses planner_ through this, so it is withdrawn before the members go; the history
  // must therefore outlive this service. A set planner_ implies a set history_, as the constructor
  // drops the planner otherwise.
  if (planner_) history_->SetLostMessages(nullptr);
}

void AlarmService::Start() {
  thread_.Start(std::chrono::milliseconds(kTickMs), [this] { Tick(); });
}

void AlarmService::Stop() { thread_.Stop(); }

void AlarmService::Tick() {
  // Asked before the lock is taken, so a slow answer does not hold up readings or silencing.
  const AlarmBoard::Links links = links_ ? links_() : AlarmBoard::Links();
  std::lock_guard<std::mutex> hold(mutex_);
  board_->Tick(links);
  TellChange();
  // Comes after the board's tick, so the planner sees alarms raised by it.
  if (planner_) history_->QueueMessages(planner_->OnTick(board_->List(), now_ms_()));
}

void AlarmService::Checked(const AlarmCheck& check) {
  std::lock_guard<std::mutex> hold(mutex_);
  board_->Reading(check.protocol, check.slave, check.answered, check.smoke, check.hightemp);
  TellChange();
}

void AlarmService::Heard(int protocol, int slave, bool answered) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A transaction tells only whether the cabinet answered, so both sensor values are passed as
  // unknown.
  board_->Reading(protocol, slave, answered, std::nullopt, std::nullopt);
  TellChange();
}

void AlarmService::Silence(const std::string& who) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    board_->Silence();
    TellChange();
  }
  // Recorded outside the lock, and also when nothing was sounding.
  if (history_) history_->RecordSilence(who);
}

AlarmService::Ack AlarmService::Acknowledge(int64_t id, const std::string& who, std::string* why) {
  std::vector<PendingAck> pending;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Copied before the change, since taking an acknowledgement back needs the record as it stood.
    const std::vector<AlarmRecord> before = board_->List();
    if (!board_->Acknowledge(id, who)) return Ack::kNotStanding;
    TellChange();
    // Must share the lock with the acknowledgement, or another caller's tickets could end up in
    // this list.
    pending = TakeAcks(before);
  }
  return Kept(pending, why);
}

AlarmService::Ack AlarmService::AcknowledgeAll(const std::string& who, std::string* why) {
  std::vector<PendingAck> pending;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::vector<AlarmRecord> before = board_->List();
    // With nothing to acknowledge no ticket is journaled, so Kept gets an empty list and answers
    // kDone.
    board_->AcknowledgeAll(who);
    TellChange();
    pending = TakeAcks(before);
  }
  return Kept(pending, why);
}

void AlarmService::AddListener(Listener listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  // First call and registration happen under one lock, so no change can slip between them.
  listener(board_->List());
  listeners_.push_back(std::move(listener));
  told_version_ = board_->version();
}

void AlarmService::TellChange() {
  // Comparing versions keeps the frequent ticks and readings from repeating an unchanged list.
  if (listeners_.empty() || board_->version() == told_version_) return;
  told_version_ = board_->version();
  const std::vector<AlarmRecord> list = board_->List();
  for (const Listener& listener : listeners_) listener(list);
}

std::vector<AlarmService::PendingAck> AlarmService::TakeAcks(const std::vector<AlarmRecord>& before) {
  std::vector<PendingAck> pending;
  for (const auto& [ticket, id] : acks_) {
    for (const AlarmRecord& record : before) {
      if (record.id == id) pending.push_back(PendingAck{ticket, record});
    }
  }
  acks_.clear();
  return pending;
}

AlarmService::Ack AlarmService::Kept(const std::vector<PendingAck>& pending, std::string* why) {
  std::vector<const AlarmRecord*> lost;
  // Every ticket is asked for, even after a failure: if the second of three is lost, that one is
  // taken back, the other two stay acknowledged and the answer is kNotStored. Without a history
  // there are no tickets, so history_ is not touched.
  for (const PendingAck& ack : pending) {
    if (!history_->Stored(ack.ticket, why)) lost.push_back(&ack.before);
  }
  if (lost.empty()) return Ack::kDone;
  // The lock is taken again only for the undo; the board may have changed during the wait.
  std::lock_guard<std::mutex> hold(mutex_);
  for (const AlarmRecord* before : lost) board_->Unacknowledge(*before);
  TellChange();
  return Ack::kNotStored;
}

std::string AlarmService::Json() {
  std::vector<AlarmRecord> list;
  uint64_t version;
  {
    // List and version are copied together so that they match, and the JSON is built without
    // holding the lock.
    std::lock_guard<std::mutex> hold(mutex_);
    list = board_->List();
    version = board_->version();
  }
  cJSON* root = cJSON_CreateObject();
  cJSON_AddNumberToObject(root, "version", static_cast<double>(version));
  // The kinds are numbered in the order their sounds go before each other.
  std::optional<AlarmKind> loudest;
  int unacked = 0;
  for (const AlarmRecord& a : list) {
    // The lowest kind among the sounding alarms wins; alarms that are not sounding still count as
    // unacked below.
    if (a.sounding() && (!loudest || a.kind < *loudest)) loudest = a.kind;
    if (!a.acked_ms) ++unacked;
  }
  if (loudest) {
    cJSON_AddStringToObject(root, "sound", SoundOf(*loudest));
  } else {
    cJSON_AddNullToObject(root, "sound");
  }
  cJSON_AddNumberToObject(root, "unacked", unacked);
  // The links as the operator left them, for pages that did not open them.
  const AlarmBoard::Links links = links_ ? links_() : AlarmBoard::Links();
  cJSON* open = cJSON_AddObjectToObject(root, "links");
  cJSON_AddBoolToObject(open, "serial", links.serial_open);
  cJSON_AddBoolToObject(open, "tcp", links.tcp_open);
  cJSON* alarms = cJSON_AddArrayToObject(root, "alarms");
  for (const AlarmRecord& a : list) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "id", static_cast<double>(a.id));
    cJSON_AddNumberToObject(item, "protocol", a.protocol);
    cJSON_AddNumberToObject(item, "slave", a.slave);
    cJSON_AddStringToObject(item, "cabinet", CabinetName(a.protocol, a.slave).c_str());
    cJSON_AddStringToObject(item, "kind", AlarmKindKey(a.kind));
    cJSON_AddStringToObject(item, "name", AlarmKindName(a.kind));
    cJSON_AddStringToObject(item, "state", AlarmStateName(a.state()));
    cJSON_AddBoolToObject(item, "sounding", a.sounding());
    AddTime(item, "raised", a.raised_ms);
    AddTime(item, "cleared", a.cleared_ms);
    AddTime(item, "acked", a.acked_ms);
    cJSON_AddStringToObject(item, "acked_by", a.acked_by.c_str());
    cJSON_AddItemToArray(alarms, item);
  }
  char* printed = cJSON_PrintUnformatted(root);
  // Printing yields null when memory runs out, and the page then gets an empty object.
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}
