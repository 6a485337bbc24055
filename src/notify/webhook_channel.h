#ifndef TARNPLC_NOTIFY_WEBHOOK_CHANNEL_H_
#define TARNPLC_NOTIFY_WEBHOOK_CHANNEL_H_

#include <map>
#include <string>

#include "notify/channel.h"
#include "notify/curl_transfer.h"
#include "notify/notify_settings.h"

// POSTs Message::body (the settings' template filled in) as JSON to each URL
// in Message::to, with Message::id in the header "Idempotency-Key", over
// libcurl. Redirects are not followed. The answer is each receiver's status
// line and the start of its reply.
class WebhookChannel : public Channel {
 public:
  explicit WebhookChannel(WebhookSettings settings, ChannelTimeouts timeouts = ChannelTimeouts());
  // Every URL is tried; the outcome is a retry if any asks for one (a
  // receiver that took it already knows the key again), else refused if
  // any refused.
  SendResult Send(const Message& message) override;

 private:
  SendResult SendTo(const std::string& url, const Message& message);

  WebhookSettings settings_;
  ChannelTimeouts timeouts_;
};

// The template with each "{name}" of `fields` replaced by its value as the
// contents of a JSON string (quotes, backslashes and control characters
// escaped). Braces that name no field stay as they are, so JSON's own do.
std::string FillWebhookTemplate(const std::string& body_template, const std::map<std::string, std::string>& fields);

// The outcome of a POST: libcurl's code and the HTTP status (0: none came).
SendOutcome WebhookOutcome(CURLcode code, long status);

#endif  // TARNPLC_NOTIFY_WEBHOOK_CHANNEL_H_
