#ifndef TARNPLC_HISTORY_RECORDER_H_
#define TARNPLC_HISTORY_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <cjson/cJSON.h>

#include "history/events.h"
#include "history/outbox_store.h"
#include "history/store.h"

// The cabinet's history: fed with the cabinets' polls, the bus watch's
// checks, the alarms and the commands the bridge has answered, it keeps the
// polls, the events they show and the operator's commands in history.db, and
// answers the history page's queries.
//
// The Record calls run on the caller's thread and only copy what they need
// into a queue; one writer thread derives the events and commits about once
// a second, so a killed process loses at most the last second. It sends
// nothing to the PLC: it keeps only what it is given.
//
// A write that fails is counted; the first failure is said through `say`,
// the later ones only counted, and StatusJson() tells the page. So are the
// calls dropped when the writer falls too far behind. What a caller must
// know was kept (an acknowledgement) it asks Stored() about; the messages a
// failed write held go back through SetLostMessages, to be planned again.
// A file of a newer program is only read: nothing is recorded.
struct HistoryOptions {
  Retention retention;
  std::function<int64_t()> now_ms;              // the wall clock, ms since 1970; the system's if empty
  std::function<void(const std::string&)> say;  // one line for the operator (stderr)
};

class History {
 public:
  // Opens (or creates) `path` and starts the writer. nullptr, with the
  // reason in *error, when the file cannot be used.
  static std::unique_ptr<History> Open(const std::string& path, std::string* error,
                                       HistoryOptions options = HistoryOptions());
  // Commits what is queued, then stops the writer.
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // One answered call: the command's name, its parsed request and its reply
  // text (GBK), at the time it was answered; the account that sent it and
  // the address it came from (UTF-8) go with a command's event. Only the
  // commands recorded as commands (events.h) are kept: the live status comes
  // as polls (RecordPoll), never as a call's reply.
  void Record(const char* name, const cJSON* request, const std::optional<std::string>& reply,
              const std::string& account = "", const std::string& address = "");
  // One poll of a cabinet, its values as poll.h tells; t_ms is set here, at
  // the time it is recorded. A poll of no cabinet (protocol outside 1 to 4,
  // slave outside 1 to 65535) is not kept.
  void RecordPoll(Poll poll);
  // One check of the bus watch; t_ms is set here, at the time it is recorded.
  void RecordCheck(AlarmCheck check);
  // Names one queued record for Stored(): 0 for nothing to keep (a file
  // that is only read), kLost for a record dropped at once.
  using Ticket = uint64_t;
  static constexpr Ticket kLost = ~Ticket(0);

  // An alarm as it is after `change` (alarm/alarm_board.h), with its events
  // and the messages the change makes due, queued in the same transaction.
  Ticket RecordAlarm(const AlarmRecord& alarm, AlarmChange change, std::vector<OutboxMessage> messages = {});
  // Messages the time made due, with an event for each alarm's.
  Ticket QueueMessages(std::vector<OutboxMessage> messages);
  // Commits what is queued up to `ticket` at once and waits for it: true
  // once it is in the file (or there was nothing to keep); false, with the
  // reason in *why, when its write failed or it was dropped.
  bool Stored(Ticket ticket, std::string* why = nullptr);
  // Hands back the messages of a write that failed, or of a record dropped
  // because the writer fell behind, so that they can be planned again;
  // called on the writer's thread or the recording one, with none of the
  // history's locks held. Empty: they are only counted as failed writes.
  using LostMessages = std::function<void(const std::vector<OutboxMessage>&)>;
  void SetLostMessages(LostMessages lost);
  // What the outbox holds for the alarms not over (read at start).
  std::map<int64_t, AlarmNotices> KeptNotices(std::string* error = nullptr);
  // The outbox for the notifier; nullptr for a file that is only read.
  OutboxStore* outbox() { return outbox_.get(); }
  // The alarm sound was stopped by `who`.
  void RecordSilence(const std::string& who);
  // An event of the program's own, of no cabinet (the heartbeat out failing,
  // working again), at the time it is recorded.
  void RecordEvent(EventKind kind, const std::string& text);
  // The alarms a previous run left not over, and the largest id it gave
  // (read at start, before anything is recorded).
  std::vector<AlarmRecord> KeptAlarms(int64_t* last_id, std::string* error = nullptr);

  // The page's queries (store.h); they read through a connection of their
  // own. A CSV download holds it only while it reads a batch of rows, never
  // while `sink` waits for a slow client.
  std::string TrendJson(TrendQuery query, std::string* error = nullptr);
  bool TrendCsv(TrendQuery query, const std::function<bool(const std::string&)>& sink);
  std::string EventsJson(const EventQuery& query, std::string* error = nullptr);
  std::string EventsCsv(const EventQuery& query, std::string* error = nullptr);
  // {"kinds":[{"kind":1,"name":"报警"},...],"read_only":bool,"write_failures":N,"last_failure":".."}
  std::string StatusJson();

  // Waits until everything recorded so far is committed (tests, benchmarks).
  void Flush();

 private:
  // One record: a command, a poll, a check or an alarm, with the events and
  // messages that go with it.
  struct Item {
    int64_t t_ms = 0;
    std::string name;     // commands only: the command's name
    std::string request;  // the request printed
    std::optional<std::string> reply;
    std::string account;
    std::string address;
    std::optional<Poll> poll;          // a poll instead of a command
    std::optional<AlarmCheck> check;   // a watch check
    std::optional<AlarmRecord> alarm;  // an alarm as it now is
    std::vector<Event> events;         // made already: an alarm's, a silence
    std::vector<OutboxMessage> messages;  // to queue
  };

  History(std::unique_ptr<Store> writer, std::unique_ptr<Store> reader, std::unique_ptr<OutboxStore> outbox,
          HistoryOptions options);
  Ticket Enqueue(Item item);
  void Run();
  // Counts a failed write, and says the first of its kind.
  void Failed(const WriteFailure& failure);
  // Derives the events of one batch and stores it; false, with the failure
  // counted, when none of it was kept.
  bool Write(std::deque<Item>& batch);
  void Lost(const std::vector<OutboxMessage>& messages);
  // The rows a trend reads: the polls while the range still has them and is
  // short enough to read them all, else the minute rows, or the hour rows
  // once a column spans an hour or more. The CSV has polls or minute rows.
  void ChooseSource(TrendQuery& query, bool csv) const;

  const HistoryOptions options_;
  std::unique_ptr<Store> writer_;
  std::mutex reader_mutex_;
  std::unique_ptr<Store> reader_;
  std::unique_ptr<OutboxStore> outbox_;
  EventDeriver deriver_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  std::deque<Item> queue_;
  std::chrono::steady_clock::time_point first_queued_;  // of the oldest queued item
  uint64_t queued_ = 0;     // items ever queued
  uint64_t committed_ = 0;  // items ever written (or failed): tickets up to it are decided
  // The tickets of the latest batches that failed, first to last; of older
  // ones (before known_from_) the outcome is forgotten and told as failed.
  struct FailedBatch {
    Ticket first, last;
    std::string why;
  };
  std::deque<FailedBatch> failed_;
  Ticket known_from_ = 1;
  bool stop_ = false;
  bool flush_wanted_ = false;
  std::thread thread_;

  std::mutex lost_mutex_;
  LostMessages lost_;

  std::mutex failures_mutex_;
  int64_t write_failures_ = 0;
  std::string last_failure_;
  bool said_ = false;
};

#endif  // TARNPLC_HISTORY_RECORDER_H_
