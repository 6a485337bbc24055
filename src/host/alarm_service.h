#ifndef TARNPLC_HOST_ALARM_SERVICE_H_
#define TARNPLC_HOST_ALARM_SERVICE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "alarm/alarm_board.h"
#include "base/periodic.h"
#include "history/events.h"

class History;
class NotifyPlanner;

// The program's alarms (alarm/alarm_board.h), fed with what the scan reads
// (its polls, the bus watch's checks, each transaction) and the links' health, which a thread of
// its own looks at every kTickMs so that a PLC gone quiet is raised on time
// whatever the page does. Every page reads the same board, and each change
// goes to the history, which gives back at start what a previous run left.
// The notification rules see every change and every tick under the board's
// lock: what they make due is queued with the change, or at the tick.
class AlarmService {
 public:
  static constexpr int kTickMs = 200;

  // `links` tells how the links stand now; `history` may be null; `now_ms`
  // is the wall clock (the system's if empty); `planner` (may be null) is
  // asked for the messages due, which go to the history's outbox.
  AlarmService(History* history, std::function<AlarmBoard::Links()> links,
               std::function<int64_t()> now_ms = nullptr, NotifyPlanner* planner = nullptr);
  ~AlarmService();  // Stop()
  AlarmService(const AlarmService&) = delete;
  AlarmService& operator=(const AlarmService&) = delete;

  void Start();
  void Stop();

  // Told every alarm not over (AlarmBoard::List()) at once and again after
  // each change of the board, under the board's lock: it must not wait.
  // Added before Start().
  using Listener = std::function<void(const std::vector<AlarmRecord>&)>;
  void AddListener(Listener listener);

  // A poll or a check of the scan: a reading of its cabinet.
  void Checked(const AlarmCheck& check);
  // One transaction of the scan with a cabinet: whether it answered, as it
  // happens, so that a cabinet gone quiet is raised on time.
  void Heard(int protocol, int slave, bool answered);
  // Looks at the links and the time once (the thread does it every kTickMs).
  void Tick();

  // Stops the sound, acknowledges: `who` is recorded with it.
  void Silence(const std::string& who);
  // An acknowledgement stands once the history keeps it: when its write
  // fails it is taken back (kNotStored, the reason in *why). The wait for
  // the write holds nothing else up: polls, checks and silencing go on.
  enum class Ack { kDone, kNotStanding, kNotStored };
  // kNotStanding: no such alarm standing, or acknowledged already.
  Ack Acknowledge(int64_t id, const std::string& who, std::string* why = nullptr);
  // Every unacknowledged alarm (none: kDone).
  Ack AcknowledgeAll(const std::string& who, std::string* why = nullptr);

  // The board for the page:
  // {"version":n,"sound":"smoke"|"hightemp"|"comm"|null,"unacked":n,
  //  "alarms":[{"id":n,"protocol":p,"slave":s,"cabinet":"RK-PLC-485 设备1",
  //   "kind":"smoke"|"hightemp"|"not_answering"|"link_lost","name":"烟雾报警",
  //   "state":"active_unacked"|"active_acked"|"cleared_unacked","sounding":bool,
  //   "raised":ms,"cleared":ms|null,"acked":ms|null,"acked_by":".."},...],
  //  "links":{"serial":bool,"tcp":bool}}
  // in the board's order; "sound" the one the page plays: smoke before
  // over-temperature before a link or PLC not answering; "links" whether
  // each link is open as the operator left it.
  std::string Json();

 private:
  // An acknowledgement journaled: its history ticket and the alarm before it.
  struct PendingAck {
    uint64_t ticket;
    AlarmRecord before;
  };
  // The acknowledgements just journaled, given `before` (the board's list
  // before them). Under the board's lock.
  std::vector<PendingAck> TakeAcks(const std::vector<AlarmRecord>& before);
  // Tells the listeners when the board changed since they were last told.
  // Under the board's lock.
  void TellChange();
  // Whether the history kept them; those it did not are taken back. Called
  // without the board's lock: the wait may be long.
  Ack Kept(const std::vector<PendingAck>& pending, std::string* why);

  History* history_;
  NotifyPlanner* planner_;
  std::function<int64_t()> now_ms_;
  std::function<AlarmBoard::Links()> links_;
  std::mutex mutex_;  // the board's
  std::unique_ptr<AlarmBoard> board_;
  std::vector<std::pair<uint64_t, int64_t>> acks_;  // journaled acknowledgements: ticket, alarm id
  std::vector<Listener> listeners_;
  uint64_t told_version_ = 0;

  Periodic thread_;
};

#endif  // TARNPLC_HOST_ALARM_SERVICE_H_
