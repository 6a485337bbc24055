#include "history/recorder.h"

#include <algorithm>
#include <cstring>

#include "command/members.h"

namespace {

// A batch is committed this long after its first call arrived, so that with
// the commit itself (and a checkpoint now and then) a killed process loses
// less than a second.
const auto kBatchWindow = std::chrono::milliseconds(600);
const auto kThinEvery = std::chrono::minutes(10);
// A writer that falls this far behind (a disk that hangs) drops new calls
// rather than hold them all in memory.
const size_t kMaxQueued = 100000;
// Two days of one-second polls are read whole for a trend; longer ranges
// read the minute rows.
const int64_t kMaxRawSpanMs = 2 * kDayMs;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<History> History::Open(const std::string& path, std::string* error, Retention retention) {
  std::unique_ptr<Store> writer = Store::Open(path, error);
  if (!writer) return nullptr;
  std::unique_ptr<Store> reader = Store::Open(path, error);
  if (!reader) return nullptr;
  return std::unique_ptr<History>(new History(std::move(writer), std::move(reader), retention));
}

History::History(std::unique_ptr<Store> writer, std::unique_ptr<Store> reader, Retention retention)
    : retention_(retention), writer_(std::move(writer)), reader_(std::move(reader)) {
  thread_ = std::thread([this] { Run(); });
}

History::~History() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void History::Record(const char* name, const cJSON* request, const std::optional<std::string>& reply) {
  Item item{NowMs(), name, std::string(), 0, 0, std::nullopt};
  if (std::strcmp(name, "get_data") == 0) {
    std::optional<std::string> protocol = TextMember(request, "protocol");
    std::optional<int32_t> slave = NumberMember(request, "slave_id");
    if (!protocol || !slave || !reply) return;
    item.protocol = ProtocolValue(*protocol);
    item.slave = static_cast<uint16_t>(*slave);
    // The unmatched selection and the short reply read no cabinet.
    if (item.protocol == 0 || item.slave == 0) return;
  } else if (IsRecordedCommand(name)) {
    char* printed = cJSON_PrintUnformatted(request);
    if (printed) item.request = printed;
    cJSON_free(printed);
  } else {
    return;
  }
  item.reply = reply;
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= kMaxQueued) return;
    first = queue_.empty();
    if (first) first_queued_ = std::chrono::steady_clock::now();
    queue_.push_back(std::move(item));
    ++queued_;
  }
  // The writer waits for a batch's first call only; waking it for each one
  // would cost every call a system call.
  if (first) wake_.notify_one();
}

void History::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = queued_;
  flush_wanted_ = true;
  wake_.notify_one();
  flushed_.wait(lock, [&] { return committed_ >= target; });
}

void History::Run() {
  auto next_thin = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (std::chrono::steady_clock::now() >= next_thin) {
      lock.unlock();
      writer_->Thin(NowMs(), retention_);
      next_thin = std::chrono::steady_clock::now() + kThinEvery;
      lock.lock();
    }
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
    Write(batch, NowMs());
    lock.lock();
    committed_ += batch.size();
    flushed_.notify_all();
  }
}

void History::Write(std::deque<Item>& batch, int64_t now_ms) {
  std::vector<Poll> polls;
  std::vector<Event> events;
  for (const Item& item : batch) {
    if (item.name == "get_data") {
      std::optional<Poll> poll = ParsePoll(item.t_ms, item.protocol, item.slave, *item.reply);
      if (!poll) continue;
      std::vector<Event> derived = deriver_.Next(*poll);
      events.insert(events.end(), derived.begin(), derived.end());
      polls.push_back(std::move(*poll));
    } else if (std::optional<Event> event = CommandEvent(item.t_ms, item.name, item.request, item.reply)) {
      events.push_back(std::move(*event));
    }
  }
  writer_->Append(polls, events);
  writer_->RollUp(now_ms);
}

void History::ChooseSource(TrendQuery& query, bool csv) const {
  const int64_t span = query.to_ms - query.from_ms;
  const bool polls_kept = query.from_ms >= NowMs() - retention_.raw_ms;
  if (polls_kept && (csv || span <= kMaxRawSpanMs)) {
    query.source = TrendSource::kRaw;
  } else if (!csv && span / std::max(query.width, 1) >= 60 * kMinuteMs) {
    query.source = TrendSource::kHour;
  } else {
    query.source = TrendSource::kMinute;
  }
}

std::string History::TrendJson(TrendQuery query) {
  ChooseSource(query, false);
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->TrendJson(query);
}

void History::TrendCsv(TrendQuery query, const std::function<bool(const std::string&)>& sink) {
  ChooseSource(query, true);
  std::lock_guard<std::mutex> lock(reader_mutex_);
  reader_->TrendCsv(query, sink);
}

std::string History::EventsJson(const EventQuery& query) {
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->EventsJson(query);
}

std::string History::EventsCsv(const EventQuery& query) {
  std::lock_guard<std::mutex> lock(reader_mutex_);
  return reader_->EventsCsv(query);
}
