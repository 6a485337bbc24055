#include "notify/notifier.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "notify/mail_channel.h"
#include "notify/webhook_channel.h"

namespace {

// Taken from the outbox at a time; the rest wait for the next look.
const int kBatch = 100;

int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Notifier::Notifier(Outbox& outbox, ChannelFactory factory, NotifierOptions options)
    : outbox_(outbox), factory_(std::move(factory)), options_(std::move(options)) {}

Notifier::~Notifier() { Stop(); }

void Notifier::SetSettings(const NotifySettings& settings) {
  std::lock_guard<std::mutex> hold(settings_mutex_);
  settings_ = settings;
}

void Notifier::Start() {
  thread_.Start(std::chrono::milliseconds(options_.look_ms), [this] { SendDue(); });
}

void Notifier::Stop() { thread_.Stop(); }

int64_t Notifier::RetryPause(int attempts) const {
  int64_t pause = options_.first_retry_ms;
  for (int n = 1; n < attempts && pause < options_.max_retry_ms; ++n) pause *= 2;
  return std::min(pause, options_.max_retry_ms);
}

int Notifier::SendDue() {
  const auto now = options_.now_ms ? options_.now_ms : SystemNowMs;
  NotifySettings settings;
  {
    std::lock_guard<std::mutex> hold(settings_mutex_);
    settings = settings_;
  }
  std::map<ChannelKind, std::unique_ptr<Channel>> channels;
  // A server that could not be reached is not tried again for the other
  // messages of this look: each would wait out its time-out.
  std::set<ChannelKind> unreachable;
  int accepted = 0;
  for (const OutboxMessage& row : outbox_.Due(now(), kBatch)) {
    if (thread_.Stopping()) break;
    if (unreachable.count(row.channel)) continue;
    auto found = channels.find(row.channel);
    if (found == channels.end()) found = channels.emplace(row.channel, factory_(row.channel, settings)).first;
    if (!found->second) {
      outbox_.Failed(row.id, std::string(ChannelKindName(row.channel)) + "通知已关闭", std::nullopt, false);
      continue;
    }
    // Counted first: a send whose answer never comes (the process killed)
    // still counts, and the message goes again after a restart, same id.
    if (!outbox_.Began(row.id)) break;
    const int attempts = row.attempts + 1;
    const SendResult result = found->second->Send(row.message);
    switch (result.outcome) {
      case SendOutcome::kAccepted:
        if (outbox_.Sent(row.id, now(), result.answer)) ++accepted;
        break;
      case SendOutcome::kRetry:
        unreachable.insert(row.channel);
        outbox_.Failed(row.id, result.answer, now() + RetryPause(attempts), attempts >= options_.report_after);
        break;
      case SendOutcome::kRefused: outbox_.Failed(row.id, result.answer, std::nullopt, true); break;
    }
  }
  return accepted;
}

std::unique_ptr<Channel> MakeChannel(ChannelKind kind, const NotifySettings& settings) {
  switch (kind) {
    case ChannelKind::kMail:
      if (settings.mail.enabled) return std::make_unique<MailChannel>(settings.mail);
      return nullptr;
    case ChannelKind::kWebhook:
      if (settings.webhook.enabled) return std::make_unique<WebhookChannel>(settings.webhook);
      return nullptr;
  }
  return nullptr;
}
