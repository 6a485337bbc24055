/*
 * Drives Notifier::SendDue by hand, without starting its thread, on a clock that is a plain
 * number, so pauses of minutes pass at once. SendDue takes rows from an outbox in memory and sends
 * them through channels that pop their results off a script. The tests then read back the rows,
 * the ids that were sent and the answers reported to the history. The scripts live in the fixture
 * because SendDue makes its channels anew on each call.
 */
#include "notify/notifier.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The outbox in memory, with what the notifier told it.
class MemoryOutbox : public Outbox {
 public:
  std::map<int64_t, OutboxMessage> rows;
  std::vector<std::string> reports;  // the answers the history was told of
  // Rows are not erased, so size + 1 is a fresh id. The tests count on the default next_ms being
  // due at once.
  int64_t Add(ChannelKind channel, const std::string& id) {
    OutboxMessage m;
    m.id = static_cast<int64_t>(rows.size()) + 1;
    m.channel = channel;
    m.message.id = id;
    rows[m.id] = m;
    return m.id;
  }
  // Gives copies in order of id. A copy's attempts is the count from before Began, which is why
  // SendDue adds one itself.
  std::vector<OutboxMessage> Due(int64_t now_ms, int limit) override {
    std::vector<OutboxMessage> due;
    for (auto& [id, m] : rows) {
      // A row is due at exactly next_ms, not one millisecond later; the retry test steps to both
      // sides of that moment.
      if (!m.sent_ms && !m.given_up && m.next_ms <= now_ms && static_cast<int>(due.size()) < limit) due.push_back(m);
    }
    return due;
  }
  bool Began(int64_t id) override {
    ++rows[id].attempts;
    return true;
  }
  bool Sent(int64_t id, int64_t now_ms, const std::string& answer) override {
    rows[id].sent_ms = now_ms;
    rows[id].answer = answer;
    return true;
  }
  bool Failed(int64_t id, const std::string& answer, std::optional<int64_t> next_ms, bool report) override {
    OutboxMessage& m = rows[id];
    m.answer = answer;
    // No next time means the message is given up.
    if (next_ms) m.next_ms = *next_ms;
    else m.given_up = true;
    // SendDue asks for a report at the third attempt and again at each later one; the flag kept
    // per message lets just the first through.
    if (report && !reported[id]) reports.push_back(answer);
    reported[id] = reported[id] || report;
    return true;
  }
  std::map<int64_t, bool> reported;
};

// Answers from a script, and records the ids it was given.
class ScriptedChannel : public Channel {
 public:
  // Both pointers are borrowed, so script and record must outlive the channel.
  ScriptedChannel(std::deque<SendResult>* script, std::vector<std::string>* sent) : script_(script), sent_(sent) {}
  SendResult Send(const Message& message) override {
    sent_->push_back(message.id);
    // An empty script accepts, so a test needs to list only the failures that come first.
    if (script_->empty()) return {SendOutcome::kAccepted, "250 OK"};
    SendResult r = script_->front();
    script_->pop_front();
    return r;
  }

 private:
  std::deque<SendResult>* script_;
  std::vector<std::string>* sent_;
};

struct Fixture {
  int64_t now = 1000;
  MemoryOutbox outbox;
  std::deque<SendResult> mail_script, hook_script;
  std::vector<std::string> mail_sent, hook_sent;
  bool hook_on = true;
  // Declared last: it is built after the members its factory and clock use, and destroyed before
  // them.
  Notifier notifier;

  Fixture()
      : notifier(outbox,
                 [this](ChannelKind kind, const NotifySettings&) -> std::unique_ptr<Channel> {
                   if (kind == ChannelKind::kMail) return std::make_unique<ScriptedChannel>(&mail_script, &mail_sent);
                   if (!hook_on) return nullptr;
                   return std::make_unique<ScriptedChannel>(&hook_script, &hook_sent);
                 },
                 Options()) {}
  NotifierOptions Options() {
    NotifierOptions o;
    // Reads the member at each call, so a test moves time by changing now.
    o.now_ms = [this] { return now; };
    return o;
  }
};

const SendResult kDown{SendOutcome::kRetry, "Couldn't connect to server"};

TEST(Notifier, RetriesWithGrowingPausesAndReportsOnce) {
  Fixture f;
  const int64_t id = f.outbox.Add(ChannelKind::kMail, "<a@t>");
  f.mail_script = {kDown, kDown, kDown, kDown};
  // The pauses: 10 s, 20 s, 40 s, 80 s ... at most 10 min.
  const int64_t pauses[] = {10000, 20000, 40000, 80000};
  // The first attempt is at 1000, so the next is due at 11000: the look at 10999 must send nothing
  // and the one at 11000 sends again.
  for (int64_t pause : pauses) {
    EXPECT_EQ(f.notifier.SendDue(), 0);
    EXPECT_EQ(f.outbox.rows[id].next_ms, f.now + pause);
    f.now += pause - 1;
    f.notifier.SendDue();  // not due yet
    f.now += 1;
  }
  // The script has run out, so the fifth attempt is accepted.
  EXPECT_EQ(f.notifier.SendDue(), 1);
  EXPECT_EQ(f.outbox.rows[id].attempts, 5);
  EXPECT_TRUE(f.outbox.rows[id].sent_ms);
  EXPECT_EQ(f.mail_sent, std::vector<std::string>(5, "<a@t>"));  // one id for every attempt
  EXPECT_EQ(f.outbox.reports, std::vector<std::string>{"Couldn't connect to server"});  // at the third
  // Six doublings of 10 s give 640 s, cut to 600 s. With 40 the doubling stops as soon as the
  // limit is passed, so the number cannot overflow.
  EXPECT_EQ(f.notifier.RetryPause(7), 600000);
  EXPECT_EQ(f.notifier.RetryPause(40), 600000);
}

TEST(Notifier, GivesUpOnARefusalAndTellsTheHistory) {
  Fixture f;
  const int64_t id = f.outbox.Add(ChannelKind::kMail, "<a@t>");
  f.mail_script = {{SendOutcome::kRefused, "550 5.1.1 no such user"}};
  EXPECT_EQ(f.notifier.SendDue(), 0);
  EXPECT_TRUE(f.outbox.rows[id].given_up);
  EXPECT_EQ(f.outbox.reports, std::vector<std::string>{"550 5.1.1 no such user"});
  // An hour is longer than the longest pause, so a row still waiting for a retry would have come
  // up again.
  f.now += 3600 * 1000;
  f.notifier.SendDue();
  EXPECT_EQ(f.mail_sent.size(), 1u);
}

// A server that cannot be reached costs one attempt per look, not one per
// message; the other channel goes on meanwhile; a channel turned off gives
// its messages up without a report.
TEST(Notifier, AnUnreachableServerHoldsOnlyItsOwnMessages) {
  Fixture f;
  f.outbox.Add(ChannelKind::kMail, "<m1@t>");
  f.outbox.Add(ChannelKind::kMail, "<m2@t>");
  f.outbox.Add(ChannelKind::kWebhook, "<w1@t>");
  f.mail_script = {kDown};
  // The one accepted is the webhook's. m2 was skipped before Began, so it has used no attempt and
  // is still due.
  EXPECT_EQ(f.notifier.SendDue(), 1);
  EXPECT_EQ(f.mail_sent, std::vector<std::string>{"<m1@t>"});
  EXPECT_EQ(f.hook_sent, std::vector<std::string>{"<w1@t>"});
  EXPECT_EQ(f.notifier.SendDue(), 1);  // m2 on the next look; m1 waits out its pause
  f.now += 10000;
  EXPECT_EQ(f.notifier.SendDue(), 1);
  EXPECT_EQ(f.mail_sent, (std::vector<std::string>{"<m1@t>", "<m2@t>", "<m1@t>"}));

  f.hook_on = false;
  const int64_t off = f.outbox.Add(ChannelKind::kWebhook, "<w2@t>");
  f.notifier.SendDue();
  EXPECT_TRUE(f.outbox.rows[off].given_up);
  // The missing channel is noticed before Began, so no attempt is counted.
  EXPECT_EQ(f.outbox.rows[off].attempts, 0);
  EXPECT_TRUE(f.outbox.reports.empty());
}

}  // namespace
