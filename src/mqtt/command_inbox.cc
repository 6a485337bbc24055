/*
 * Opens sealed commands as they are heard and carries them out on a separate thread. Heard puts an
 * accepted command in taken_ or notes a refusal in the run's counters; Run takes commands out in
 * order and, when none wait, says the count that Followed gives once it is due. mutex_ guards the
 * queue and the counters, and both callbacks are called without it.
 */
#include "mqtt/command_inbox.h"

#include <algorithm>

namespace {

int64_t SystemNowS() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CommandInbox::CommandInbox(std::string station, std::string key, Take take, Say say,
                           std::chrono::milliseconds quiet, std::function<int64_t()> now_s)
    : station_(std::move(station)),
      key_(std::move(key)),
      take_(std::move(take)),
      say_(std::move(say)),
      quiet_(quiet),
      now_s_(now_s ? std::move(now_s) : SystemNowS),
      guard_(now_s_()) {}

CommandInbox::~CommandInbox() { Stop(); }

void CommandInbox::Start() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void CommandInbox::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::string line;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The thread has ended by now, so a command in hand was finished and what is left was never
    // begun.
    taken_.clear();
    line = Followed(true);
  }
  if (!line.empty()) say_(line);
}

void CommandInbox::Heard(const std::string& payload) {
  std::string why;
  // guard_ is used here without the mutex, which holds as long as one thread at a time calls
  // Heard.
  const std::optional<SiteCommand> command = OpenCommand(payload, station_, key_, now_s_(), &guard_, &why);
  std::string line;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (command) {
      taken_.push_back(*command);
    } else if (!refusing_) {
      refusing_ = true;
      said_at_ = std::chrono::steady_clock::now();
      followed_ = 0;
      line = "mqtt: a command was refused: " + why;
    } else {
      ++followed_;
      if (std::find(reasons_.begin(), reasons_.end(), why) == reasons_.end()) {
        if (reasons_.size() < kMaxReasons) {
          reasons_.push_back(why);
        } else {
          more_reasons_ = true;
        }
      }
    }
  }
  // Either is news for the thread: a command to carry out, or a run to count.
  if (command || !line.empty()) wake_.notify_one();
  if (!line.empty()) say_(line);
}

std::string CommandInbox::Followed(bool now) {
  if (!refusing_ || (!now && std::chrono::steady_clock::now() < said_at_ + quiet_)) return "";
  // Nothing followed the last line, so the run ends and the next refusal is said at once. After a
  // count the run goes on from a new said_at_ and needs one more quiet period to end.
  if (followed_ == 0) {
    refusing_ = false;
    return "";
  }
  std::string line = "mqtt: " + std::to_string(followed_) + " more command(s) refused: ";
  for (size_t i = 0; i < reasons_.size(); ++i) line += (i ? "; " : "") + reasons_[i];
  if (more_reasons_) line += "; …";
  said_at_ = std::chrono::steady_clock::now();
  followed_ = 0;
  reasons_.clear();
  more_reasons_ = false;
  return line;
}

void CommandInbox::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!taken_.empty()) {
      const SiteCommand command = taken_.front();
      taken_.pop_front();
      // take_ may wait for long; holding the lock would make Heard wait with it.
      lock.unlock();
      take_(command);
      lock.lock();
      continue;
    }
    const std::string line = Followed(false);
    if (!line.empty()) {
      lock.unlock();
      say_(line);
      lock.lock();
      continue;
    }
    if (refusing_) {
      // Any wake-up, early or not, just makes the loop look at everything again.
      wake_.wait_until(lock, said_at_ + quiet_);
    } else {
      wake_.wait(lock);
    }
  }
}
