#ifndef TARNPLC_HISTORY_OUTBOX_STORE_H_
#define TARNPLC_HISTORY_OUTBOX_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/store.h"
#include "notify/outbox.h"

// The outbox of history.db as the notifier sees it, on a connection of its
// own: the notifier's writes never wait behind the page's queries, and a
// send in progress holds none of it. The messages themselves are queued by
// the recorder, with the alarm changes that make them due.
class OutboxStore : public Outbox {
 public:
  OutboxStore(std::unique_ptr<Store> store, std::function<int64_t()> now_ms);

  std::vector<OutboxMessage> Due(int64_t now_ms, int limit) override;
  bool Began(int64_t id) override;
  bool Sent(int64_t id, int64_t now_ms, const std::string& answer) override;
  bool Failed(int64_t id, const std::string& answer, std::optional<int64_t> next_ms, bool report) override;

  // The operator page's banner (Store::OutboxStatusJson); "" when unread.
  std::string StatusJson(std::string* error = nullptr);

 private:
  std::mutex mutex_;
  const std::unique_ptr<Store> store_;
  const std::function<int64_t()> now_ms_;
};

#endif  // TARNPLC_HISTORY_OUTBOX_STORE_H_
