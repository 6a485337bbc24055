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
#include "history/store.h"

// The cabinet's history: fed with the calls the bridge has answered, it keeps
// the polls, the events they show and the operator's commands in history.db,
// and answers the history page's queries.
//
// Record() runs on the caller's thread and only copies what it needs into a
// queue; one writer thread parses, derives the events and commits about once
// a second, so a killed process loses at most the last second. It sends
// nothing to the PLC: without calls nothing is recorded.
class History {
 public:
  // Opens (or creates) `path` and starts the writer. nullptr, with the
  // reason in *error, when the file cannot be used.
  static std::unique_ptr<History> Open(const std::string& path, std::string* error,
                                       Retention retention = Retention());
  // Commits what is queued, then stops the writer.
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // One answered call: the command's name, its parsed request and its reply
  // text (GBK), at the time it was answered.
  void Record(const char* name, const cJSON* request, const std::optional<std::string>& reply);

  // The page's queries (store.h); they read through a connection of their own.
  std::string TrendJson(TrendQuery query);
  void TrendCsv(TrendQuery query, const std::function<bool(const std::string&)>& sink);
  std::string EventsJson(const EventQuery& query);
  std::string EventsCsv(const EventQuery& query);

  // Waits until everything recorded so far is committed (tests, benchmarks).
  void Flush();

 private:
  struct Item {
    int64_t t_ms;
    std::string name;
    std::string request;  // commands only: the request printed
    int protocol;         // polls only
    int slave;
    std::optional<std::string> reply;
  };

  History(std::unique_ptr<Store> writer, std::unique_ptr<Store> reader, Retention retention);
  void Run();
  // Parses and stores one batch.
  void Write(std::deque<Item>& batch, int64_t now_ms);
  // The rows a trend reads: the polls while the range still has them and is
  // short enough to read them all, else the minute rows, or the hour rows
  // once a column spans an hour or more. The CSV has polls or minute rows.
  void ChooseSource(TrendQuery& query, bool csv) const;

  const Retention retention_;
  std::unique_ptr<Store> writer_;
  std::mutex reader_mutex_;
  std::unique_ptr<Store> reader_;
  EventDeriver deriver_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  std::deque<Item> queue_;
  std::chrono::steady_clock::time_point first_queued_;  // of the oldest queued item
  uint64_t queued_ = 0;     // items ever queued
  uint64_t committed_ = 0;  // items ever written
  bool stop_ = false;
  bool flush_wanted_ = false;
  std::thread thread_;
};

#endif  // TARNPLC_HISTORY_RECORDER_H_
