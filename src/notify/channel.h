#ifndef TARNPLC_NOTIFY_CHANNEL_H_
#define TARNPLC_NOTIFY_CHANNEL_H_

#include <string>
#include <vector>

// One notification on its way to one channel (mail or webhook).
struct Message {
  // Made when the message is queued and kept with it: the mail's Message-ID,
  // the webhook's idempotency key. A retry after a send whose answer never
  // came carries the same id, so the receiver can tell it is a repeat.
  std::string id;
  std::vector<std::string> to;  // mail addresses, or the webhook URLs
  std::string subject;          // UTF-8, in the page's language
  std::string body;             // UTF-8
};

enum class SendOutcome {
  kAccepted,  // the server took it: never sent again
  kRetry,     // unreachable, busy, a temporary refusal: sent again later
  kRefused,   // refused for good (bad address, rejected login): not retried
};

struct SendResult {
  SendOutcome outcome = SendOutcome::kRetry;
  std::string answer;  // the server's own words, or why it could not be reached
};

// Sends one message and waits for the server's answer (with a time-out of
// its own). Called from the notifier's thread, never from a poll or a call.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual SendResult Send(const Message& message) = 0;
};

#endif  // TARNPLC_NOTIFY_CHANNEL_H_
