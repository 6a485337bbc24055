#ifndef TARNPLC_NOTIFY_MAIL_CHANNEL_H_
#define TARNPLC_NOTIFY_MAIL_CHANNEL_H_

#include <cstdint>
#include <string>

#include "notify/channel.h"
#include "notify/curl_transfer.h"
#include "notify/notify_settings.h"

// A mail to Message::to over SMTP with libcurl: STARTTLS (required, never
// optional), TLS from the first byte ("smtps"), or, without a login only,
// none. The server's last reply line is the answer. A recipient the server
// refuses does not keep the mail from the others; the send then counts as
// refused for good (not sent again), its answer naming the refused
// addresses with the server's words.
class MailChannel : public Channel {
 public:
  explicit MailChannel(MailSettings settings, ChannelTimeouts timeouts = ChannelTimeouts());
  SendResult Send(const Message& message) override;

 private:
  MailSettings settings_;
  ChannelTimeouts timeouts_;
};

// The mail as it goes to the server (RFC 5322, lines ending CRLF): Date (UTC)
// at `unix_seconds`, From, To, the subject as UTF-8 encoded words (RFC 2047),
// Message-ID from Message::id, and the body as UTF-8 text in base64.
std::string FormatMail(const Message& message, const std::string& from, int64_t unix_seconds);

// The outcome of an SMTP send: libcurl's code and the server's last reply
// code (0: none came).
SendOutcome MailOutcome(CURLcode code, long reply_code);

#endif  // TARNPLC_NOTIFY_MAIL_CHANNEL_H_
