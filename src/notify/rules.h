#ifndef TARNPLC_NOTIFY_RULES_H_
#define TARNPLC_NOTIFY_RULES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "alarm/alarm_board.h"
#include "notify/notify_settings.h"
#include "notify/outbox.h"

// When someone is told of an alarm, by its kind's rule (notify_settings.h):
//   first       once it has stood unacknowledged for N minutes (0: when raised)
//   reminder    every M minutes after the last message while still active
//               and unacknowledged (to the first list)
//   escalation  once, when it has stood unacknowledged for K minutes (to the
//               second list only)
//   cleared     once when it clears, if anyone was told of it
// An acknowledgement stops all but the clearing message; an alarm that clears
// unacknowledged gets its clearing message and no more reminders. One that
// comes back after its clearing was told (the board keeps it while its
// clearing is unacknowledged) is a new raising for the messages: its times
// count from its return, and each message is due again.

// What was queued for one alarm: kept in the outbox, so that a restart reads
// it back and queues nothing twice.
struct AlarmNotices {
  bool first = false;
  bool escalated = false;
  bool cleared = false;
  int reminders = 0;
  int64_t last_ms = 0;  // when the first message or the last reminder was queued
  int64_t since_ms = 0;  // its return after a told clearing; 0: raised once only
};

// Adds one queued message to what its alarm was sent (a message to several
// channels is noted once). A first message after a clearing begins a new
// raising's notices, so that the outbox read back at start, oldest first,
// gives the raising under way.
void NoteQueued(AlarmNotices* notices, MessageWhat what, int64_t created_ms);

// The messages due for `alarm` at now_ms under `rule`, given what was queued
// for it already; a minute lasts minute_ms.
std::vector<MessageWhat> DueFor(const NotifyRule& rule, const AlarmRecord& alarm, const AlarmNotices& queued,
                                int64_t now_ms, int64_t minute_ms);

// The message `what` about `alarm` in the page's language, one per channel
// that is on and has someone to tell (escalation: the second list); none when
// no channel has. The text ends with the link to the alarm view where the
// settings have one. The mail's body is the text; the webhook's is its template
// filled in ({site}, {cabinet}, {alarm}, {state}, {raised}, {address},
// {text}: the subject and the text). Each id is `key`.m@tarnplc or .w (a
// Message-ID without its angle brackets), the same for every retry.
std::vector<OutboxMessage> ComposeMessages(const NotifySettings& settings, const AlarmRecord& alarm,
                                           const std::string& cabinet, MessageWhat what, const AlarmNotices& queued,
                                           int64_t now_ms, const std::string& key);

// The rules at work: what is due for the alarms as they change and as time
// passes, remembering what it queued. Its callers run it under the alarm
// board's lock, so that a change and the tick never both queue a message;
// it does nothing slow (the outbox read happens once, at start).
class NotifyPlanner {
 public:
  using CabinetName = std::function<std::string(int protocol, int slave)>;

  // `queued`: what the outbox holds for the alarms not over; `run_key`
  // tells this run's messages from another run's (random).
  NotifyPlanner(CabinetName cabinet_name, std::map<int64_t, AlarmNotices> queued, std::string run_key,
                int64_t minute_ms = 60 * 1000);

  void SetSettings(const NotifySettings& settings);

  // The messages an alarm's change makes due at once (the first message of
  // an N = 0 rule, the clearing message), to be queued with the change.
  std::vector<OutboxMessage> OnChange(const AlarmRecord& alarm, int64_t now_ms);
  // The messages time has made due for the alarms standing (the board's
  // list); forgets alarms no longer in it.
  std::vector<OutboxMessage> OnTick(const std::vector<AlarmRecord>& standing, int64_t now_ms);
  // Messages that never reached the outbox (its write failed): they are
  // no longer noted as queued, so they fall due again; a clearing message,
  // whose alarm may be over and no longer followed, comes back as it was at
  // the next tick.
  void Forget(const std::vector<OutboxMessage>& lost);

 private:
  std::vector<OutboxMessage> Due(const AlarmRecord& alarm, int64_t now_ms);

  const CabinetName cabinet_name_;
  const std::string run_key_;
  const int64_t minute_ms_;
  std::mutex mutex_;
  NotifySettings settings_;
  std::map<int64_t, AlarmNotices> queued_;  // by alarm id
  std::vector<OutboxMessage> again_;        // lost clearing messages, for the next tick
  uint64_t made_ = 0;                      // messages made this run
};

#endif  // TARNPLC_NOTIFY_RULES_H_
