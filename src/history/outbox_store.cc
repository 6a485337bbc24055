/*
 * Passes each outbox call on to the store while holding one mutex, so calls from different threads
 * use the store's connection one at a time. The lock is released when a call returns, so nothing
 * is held between them.
 */
#include "history/outbox_store.h"

#include <utility>

OutboxStore::OutboxStore(std::unique_ptr<Store> store, std::function<int64_t()> now_ms)
    : store_(std::move(store)), now_ms_(std::move(now_ms)) {}

std::vector<OutboxMessage> OutboxStore::Due(int64_t now_ms, int limit) {
  std::lock_guard<std::mutex> hold(mutex_);
  return store_->OutboxDue(now_ms, limit);
}

bool OutboxStore::Began(int64_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  return store_->OutboxBegan(id);
}

bool OutboxStore::Sent(int64_t id, int64_t now_ms, const std::string& answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  return store_->OutboxSent(id, now_ms, answer);
}

bool OutboxStore::Failed(int64_t id, const std::string& answer, std::optional<int64_t> next_ms, bool report) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The clock runs under the lock, so it must not call back into this object.
  return store_->OutboxFailed(id, answer, next_ms, report, now_ms_());
}

std::string OutboxStore::StatusJson(std::string* error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return store_->OutboxStatusJson(error);
}
