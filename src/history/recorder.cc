/*
 * Takes records from the callers' threads into a queue that one writer thread commits in batches,
 * and answers queries over a second connection. Each recording call stamps an Item and hands it to
 * Enqueue(), which numbers it; Run() swaps the whole queue out and Write() turns it into one
 * Append(). Tickets follow queue order, so committed_, known_from_ and the failed ranges are
 * enough for Stored() to tell what became of a record. mutex_ guards the queue and those counters
 * and is released during a write, so recording goes on through a slow commit.
 */
#include "history/recorder.h"

#include <algorithm>

namespace {

// A batch is committed this long after its first call arrived, so that with
// the commit itself (and a checkpoint now and then) a killed process loses
// less than a second.
const auto kBatchWindow = std::chrono::milliseconds(600);
// Counted from the end of one thinning to the start of the next; the first runs as soon as the
// writer starts.
const auto kThinEvery = std::chrono::minutes(10);
// A writer that falls this far behind (a disk that hangs) drops new calls
// rather than hold them all in memory; each one dropped counts as a failed
// write.
const size_t kMaxQueued = 100000;
// How many failed batches Stored() can still tell apart; a caller asks
// right after its record was queued, so a few suffice.
const size_t kFailedBatchesKept = 64;
// Two days of one-second polls are read whole for a trend; longer ranges
// read the minute rows.
const int64_t kMaxRawSpanMs = 2 * kDayMs;

// One event per alarm and kind of message: "通知待发：提醒（邮件、Webhook）".
std::vector<Event> QueuedEvents(int64_t t_ms, const std::vector<OutboxMessage>& messages) {
  std::vector<Event> events;
  // The inner loop does the advancing and takes at least the message it starts from. Only
  // neighbours are joined: a first, a reminder and another first of the same alarm, in that order,
  // make three events.
  for (size_t i = 0; i < messages.size();) {
    const OutboxMessage& first = messages[i];
    std::string channels;
    for (; i < messages.size() && messages[i].alarm_id == first.alarm_id && messages[i].what == first.what; ++i) {
      channels += std::string(channels.empty() ? "" : "、") + ChannelKindName(messages[i].channel);
    }
    events.push_back(Event{t_ms, EventKind::kAlarm, first.cabinet,
                           std::string("通知待发：") + MessageWhatName(first.what) + "（" + channels + "）", "", ""});
  }
  return events;
}

// Wall time, which may jump when the clock is set; the waits in Run() go by steady_clock instead.
int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<History> History::Open(const std::string& path, std::string* error, HistoryOptions options) {
  std::unique_ptr<Store> writer = Store::Open(path, error);
  if (!writer) return nullptr;
  std::unique_ptr<Store> reader = Store::Open(path, error);
  if (!reader) return nullptr;
  // Filled in before the outbox is made, which is given this clock too.
  if (!options.now_ms) options.now_ms = SystemNowMs;
  std::unique_ptr<OutboxStore> outbox;
  // The outbox works over a third connection. A file that is only read gets none, and outbox()
  // then returns nullptr.
  if (!writer->read_only()) {
    std::unique_ptr<Store> store = Store::Open(path, error);
    if (!store) return nullptr;
    outbox = std::make_unique<OutboxStore>(std::move(store), options.now_ms);
  }
  if (!options.say) options.say = [](const std::string&) {};
  if (writer->read_only()) {
    options.say(path + " was written by a newer version of this program: it is only read, nothing is recorded");
  }
  return std::unique_ptr<History>(
      new History(std::move(writer), std::move(reader), std::move(outbox), std::move(options)));
}

History::History(std::unique_ptr<Store> writer, std::unique_ptr<Store> reader, std::unique_ptr<OutboxStore> outbox,
                 HistoryOptions options)
    : options_(std::move(options)), writer_(std::move(writer)), reader_(std::move(reader)), outbox_(std::move(outbox)) {
  // Started in the body and not in the initializer list: thread_ is declared before members that
  // Run() uses, such as failures_mutex_, and these must exist first.
  if (!writer_->read_only()) thread_ = std::thread([this] { Run(); });
}

History::~History() {
  {
    // Set under the lock, or the writer could test stop_ just before the change and then sleep
    // through the notification. stop_ also cuts the batch window short, and Run() returns only
    // once the queue is empty.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void History::Record(const char* name, const cJSON* request, const std::optional<std::string>& reply,
                     const std::string& account, const std::string& address) {
  // With a file that is only read no thread drains the queue, so an item let in would stay there
  // and Stored() would wait on it for ever. Every call that queues something must make this test
  // first.
  if (writer_->read_only() || RecordingOf(name) != Recording::kCommand) return;
  Item item;
  item.t_ms = options_.now_ms();
  item.name = name;
  // Kept as text because the item outlives the caller's tree. If printing fails, the command is
  // still queued, with an empty request.
  char* printed = cJSON_PrintUnformatted(request);
  if (printed) item.request = printed;
  cJSON_free(printed);
  item.reply = reply;
  item.account = account;
  item.address = address;
  Enqueue(std::move(item));
}

void History::RecordPoll(Poll poll) {
  if (writer_->read_only()) return;
  // The unmatched selection and slave 0 read no cabinet.
  if (poll.protocol < 1 || poll.protocol > 4 || poll.slave < 1 || poll.slave > 0xFFFF) return;
  Item item;
  // Replaces whatever t_ms the caller set, and must come before the poll is moved into the item.
  item.t_ms = poll.t_ms = options_.now_ms();
  item.poll = std::move(poll);
  Enqueue(std::move(item));
}

void History::RecordCheck(AlarmCheck check) {
  if (writer_->read_only()) return;
  Item item;
  item.t_ms = check.t_ms = options_.now_ms();
  item.check = check;
  Enqueue(std::move(item));
}

History::Ticket History::RecordAlarm(const AlarmRecord& alarm, AlarmChange change,
                                     std::vector<OutboxMessage> messages) {
  if (writer_->read_only()) return 0;
  Item item;
  item.t_ms = options_.now_ms();
  item.alarm = alarm;
  item.events = AlarmEvents(item.t_ms, alarm, change);
  // Reads the messages, so it must come before they are moved into the item below. The alarm's own
  // events stay ahead of these.
  std::vector<Event> queued = QueuedEvents(item.t_ms, messages);
  item.events.insert(item.events.end(), queued.begin(), queued.end());
  item.messages = std::move(messages);
  return Enqueue(std::move(item));
}

History::Ticket History::QueueMessages(std::vector<OutboxMessage> messages) {
  if (writer_->read_only() || messages.empty()) return 0;
  Item item;
  item.t_ms = options_.now_ms();
  item.events = QueuedEvents(item.t_ms, messages);
  item.messages = std::move(messages);
  return Enqueue(std::move(item));
}

std::map<int64_t, AlarmNotices> History::KeptNotices(std::string* error) {
  std::lock_guard<std::mutex> hold(reader_mutex_);
  return reader_->OutboxNotices(error);
}

void History::RecordSilence(const std::string& who) {
  if (writer_->read_only()) return;
  Item item;
  item.t_ms = options_.now_ms();
  item.events.push_back(Event{item.t_ms, EventKind::kAlarm, "", who.empty() ? "消音" : "消音（" + who + "）", "", ""});
  Enqueue(std::move(item));
}

void History::RecordEvent(EventKind kind, const std::string& text) {
  if (writer_->read_only()) return;
  Item item;
  item.t_ms = options_.now_ms();
  item.events.push_back(Event{item.t_ms, kind, "", text, "", ""});
  Enqueue(std::move(item));
}

std::vector<AlarmRecord> History::KeptAlarms(int64_t* last_id, std::string* error) {
  std::lock_guard<std::mutex> hold(reader_mutex_);
  return reader_->KeptAlarms(last_id, error);
}

History::Ticket History::Enqueue(Item item) {
  bool first;
  Ticket ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bounds the waiting queue alone. The batch being written has left it already, so with a stuck
    // writer up to 100000 items may be in that batch and 100000 more here.
    if (queue_.size() < kMaxQueued) {
      first = queue_.empty();
      if (first) first_queued_ = std::chrono::steady_clock::now();
      queue_.push_back(std::move(item));
      // Numbered under the same lock as the push, so the nth item queued has ticket n and a batch
      // is an unbroken range of tickets. Stored() depends on this.
      ticket = ++queued_;
    } else {
      ticket = kLost;
    }
  }
  if (ticket == kLost) {
    WriteFailure full;
    full.kind = "queue";
    full.message = "the writer is " + std::to_string(kMaxQueued) + " records behind; the newest are dropped";
    Failed(full);
    // The item was moved from only in the branch that queued it, so its messages are still whole
    // here. mutex_ is released by now, and the callback may take its time without holding up the
    // writer.
    Lost(item.messages);
    return kLost;
  }
  // The writer waits for a batch's first call only; waking it for each one
  // would cost every call a system call.
  if (first) wake_.notify_one();
  return ticket;
}

bool History::Stored(Ticket ticket, std::string* why) {
  auto failed = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (ticket == 0) return true;
  // A dropped record never got a number, so the search through the ranges below could not find it.
  if (ticket == kLost) {
    std::lock_guard<std::mutex> lock(failures_mutex_);
    return failed(last_failure_);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (committed_ < ticket) {
    // Ends the batch window early, so that the caller waits for the commit and not for the rest of
    // the 600 ms.
    flush_wanted_ = true;
    wake_.notify_one();
    flushed_.wait(lock, [&] { return committed_ >= ticket; });
  }
  // Once a failed batch is forgotten, every ticket up to its last is told as failed, even one that
  // was written. If the forgotten batch held tickets 11 to 15, known_from_ is 16 and ticket 3
  // fails here too.
  if (ticket < known_from_) return failed("its write is too long ago to tell");
  for (const FailedBatch& batch : failed_) {
    if (batch.first <= ticket && ticket <= batch.last) return failed(batch.why);
  }
  return true;
}

void History::SetLostMessages(LostMessages lost) {
  std::lock_guard<std::mutex> lock(lost_mutex_);
  lost_ = std::move(lost);
}

void History::Lost(const std::vector<OutboxMessage>& messages) {
  if (messages.empty()) return;
  // Held while the callback runs, so SetLostMessages() waits for a call in progress, and the
  // callback must not call it.
  std::lock_guard<std::mutex> lock(lost_mutex_);
  if (lost_) lost_(messages);
}

void History::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixed here, so records queued later do not prolong the wait. A failed write counts as done
  // too: returning does not mean that everything was kept.
  const uint64_t target = queued_;
  flush_wanted_ = true;
  wake_.notify_one();
  flushed_.wait(lock, [&] { return committed_ >= target; });
}

void History::Run() {
  auto next_thin = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Tested on each round, so a steady stream of records cannot put thinning off. The lock is
    // released for it, as callers would otherwise block in Enqueue() meanwhile.
    if (std::chrono::steady_clock::now() >= next_thin) {
      lock.unlock();
      if (!writer_->Thin(options_.now_ms(), options_.retention)) Failed(writer_->failure());
      next_thin = std::chrono::steady_clock::now() + kThinEvery;
      lock.lock();
    }
    // Wakes for a first item, for the stop or when thinning is due; in the last case the queue may
    // be empty and the loop starts over.
    wake_.wait_until(lock, next_thin, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) {
      if (stop_) return;
      continue;
    }
    // Let the batch fill, then commit it in one transaction. The window runs
    // from the first call's arrival: calls that came during the last commit
    // have waited already.
    wake_.wait_until(lock, first_queued_ + kBatchWindow, [this] { return stop_ || flush_wanted_; });
    flush_wanted_ = false;
    std::deque<Item> batch;
    batch.swap(queue_);
    lock.unlock();
    const bool written = Write(batch);
    std::string why;
    if (!written) {
      std::lock_guard<std::mutex> hold(failures_mutex_);
      why = last_failure_;
    }
    lock.lock();
    if (!written) {
      // Worked out before committed_ moves on: with 10 decided and a batch of 5, the range is 11
      // to 15.
      failed_.push_back({committed_ + 1, committed_ + batch.size(), why});
      if (failed_.size() > kFailedBatchesKept) {
        known_from_ = failed_.front().last + 1;
        failed_.pop_front();
      }
    }
    // Advances after a failure as well, or those waiting for these tickets would never wake.
    committed_ += batch.size();
    flushed_.notify_all();
  }
}

bool History::Write(std::deque<Item>& batch) {
  std::vector<Poll> polls;
  std::vector<Event> events;
  std::vector<AlarmRecord> alarms;
  std::vector<OutboxMessage> messages;
  // An item takes one branch by what it holds, besides its ready-made events and messages.
  // Silences, program events and queued messages have no alarm, check or poll, so they reach
  // CommandEvent() with an empty name and must get no event from it.
  for (const Item& item : batch) {
    events.insert(events.end(), item.events.begin(), item.events.end());
    messages.insert(messages.end(), item.messages.begin(), item.messages.end());
    if (item.alarm) {
      alarms.push_back(*item.alarm);
    } else if (item.check) {
      std::vector<Event> derived = deriver_.Next(*item.check);
      events.insert(events.end(), derived.begin(), derived.end());
    } else if (item.poll) {
      std::vector<Event> derived = deriver_.Next(*item.poll);
      events.insert(events.end(), derived.begin(), derived.end());
      polls.push_back(*item.poll);
    } else if (std::optional<Event> event =
                   CommandEvent(item.t_ms, item.name, item.request, item.reply, item.account, item.address)) {
      events.push_back(std::move(*event));
    }
  }
  if (writer_->Append(polls, events, alarms, messages)) return true;
  Failed(writer_->failure());
  // Comes before Run() advances committed_, so a caller told by Stored() that its write failed
  // finds the messages already handed back.
  Lost(messages);
  return false;
}

void History::Failed(const WriteFailure& failure) {
  const std::string text = std::string(failure.kind) + ": " + failure.message;
  bool first;
  {
    std::lock_guard<std::mutex> lock(failures_mutex_);
    ++write_failures_;
    last_failure_ = text;
    // One flag serves all kinds of failure: once a failed thinning has been said, a full queue is
    // only counted. The line itself is said after the lock is released, so that `say` may call
    // StatusJson().
    first = !said_;
    said_ = true;
  }
  // A disk that stays full would otherwise fill the log once a second.
  if (first) options_.say("cannot write the history (" + text + "); further failures are counted on the history page");
}

void History::ChooseSource(TrendQuery& query, bool csv) const {
  const int64_t span = query.to_ms - query.from_ms;
  const bool polls_kept = query.from_ms >= options_.now_ms() - options_.retention.raw_ms;
  // The start of the range decides: if it is older than the raw retention, the whole query leaves
  // the polls. A CSV takes them however long its range is.
  if (polls_kept && (csv || span <= kMaxRawSpanMs)) {
    query.source = TrendSource::kRaw;
  } else if (!csv && span / std::max(query.width, 1) >= 60 * kMinuteMs) {
    // Goes by the time one column covers: 30 days over 600 columns is 72 minutes each and reads
    // hour rows, 7 days over 1000 is about 10 and reads minute rows. The max keeps a width of 0
    // from dividing by zero.
    query.source = TrendSource::kHour;
  } else {
    query.source = TrendSource::kMinute;
  }
}

std::string History::TrendJson(TrendQuery query, std::string* error) {
  ChooseSource(query, false);
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->TrendJson(query, error);
}

bool History::TrendCsv(TrendQuery query, const std::function<bool(const std::string&)>& sink) {
  ChooseSource(query, true);
  std::unique_lock<std::mutex> lock(reader_mutex_);
  // The store reads no rows while the sink runs: let the page's queries in
  // while a slow client takes its piece.
  return reader_->TrendCsv(query, [&lock, &sink](const std::string& piece) {
    lock.unlock();
    const bool more = sink(piece);
    // Retaken before returning, because the store goes on using the connection.
    lock.lock();
    return more;
  });
}

std::string History::EventsJson(const EventQuery& query, std::string* error) {
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->EventsJson(query, error);
}

std::string History::EventsCsv(const EventQuery& query, std::string* error) {
  // Held until the whole text is built, unlike TrendCsv(), which lets go between pieces.
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->EventsCsv(query, error);
}

std::string History::StatusJson() {
  cJSON* root = cJSON_CreateObject();
  cJSON* kinds = cJSON_AddArrayToObject(root, "kinds");
  for (int kind = 1; kind <= kEventKindCount; ++kind) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "kind", kind);
    cJSON_AddStringToObject(item, "name", EventKindName(EventKind(kind)));
    cJSON_AddItemToArray(kinds, item);
  }
  cJSON_AddBoolToObject(root, "read_only", writer_->read_only());
  {
    // Both values are read under one lock, so the count and the text belong together.
    std::lock_guard<std::mutex> lock(failures_mutex_);
    cJSON_AddNumberToObject(root, "write_failures", static_cast<double>(write_failures_));
    cJSON_AddStringToObject(root, "last_failure", last_failure_.c_str());
  }
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}
