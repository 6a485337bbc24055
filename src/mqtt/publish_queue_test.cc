/*
 * Drives the queue without a broker, comparing what Take returns, in order, with short strings.
 * Changes come first in the order they were put, then states in topic order, because they sit in a
 * std::map. The cases cover replacement, the window, the limit and what comes back after a
 * reconnect.
 */
#include "mqtt/publish_queue.h"

#include <gtest/gtest.h>

namespace {

// Writes a message as topic=payload@qos, with " once" added when it is not retained, as in
// "c=ack@1 once".
std::vector<std::string> Payloads(const std::vector<PublishQueue::Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    out.push_back(m.topic + "=" + m.payload + "@" + std::to_string(m.qos) + (m.retain ? "" : " once"));
  }
  return out;
}

TEST(PublishQueue, LatestStatePerTopicReplacesOlder) {
  PublishQueue queue;
  queue.PutState("s/1", "a");
  queue.PutState("s/2", "x");
  queue.PutState("s/1", "b");
  EXPECT_EQ(Payloads(queue.Take(10)), (std::vector<std::string>{"s/1=b@0", "s/2=x@0"}));
  EXPECT_TRUE(queue.Empty());
}

TEST(PublishQueue, ChangesGoInOrderAsTheWindowAllows) {
  PublishQueue queue;
  queue.PutChange("a/1", "1");
  queue.PutChange("a/2", "2");
  queue.PutChange("a/1", "3");
  queue.PutState("s/1", "x");
  // The limit of 2 holds back the third change but not the state.
  EXPECT_EQ(Payloads(queue.Take(2)), (std::vector<std::string>{"a/1=1@1", "a/2=2@1", "s/1=x@0"}));
  EXPECT_EQ(Payloads(queue.Take(0)), std::vector<std::string>{});
  EXPECT_EQ(Payloads(queue.Take(5)), std::vector<std::string>{"a/1=3@1"});
}

TEST(PublishQueue, BeyondTheLimitTheOldestChangeIsDroppedAndCounted) {
  PublishQueue queue(3);
  // The fourth and fifth puts each push out the oldest, so 1 and 2 are lost.
  for (int i = 1; i <= 5; ++i) queue.PutChange("a/1", std::to_string(i));
  EXPECT_EQ(queue.TakeDropped(), 2u);
  EXPECT_EQ(queue.TakeDropped(), 0u) << "counted once";
  EXPECT_EQ(Payloads(queue.Take(10)), (std::vector<std::string>{"a/1=3@1", "a/1=4@1", "a/1=5@1"}));
}

TEST(PublishQueue, ResendPutsEveryTopicsLatestBackOnce) {
  PublishQueue queue;
  queue.PutState("s/1", "a");
  queue.PutChange("a/1", "1");
  queue.PutChange("a/2", "2");
  queue.Take(10);  // all went out, then the connection was lost
  queue.PutChange("a/2", "3");  // still waiting: its latest comes from it
  queue.Resend();
  // The waiting a/2 keeps its place at the front, a/1 joins behind it from the kept latest, and
  // the state follows.
  EXPECT_EQ(Payloads(queue.Take(10)), (std::vector<std::string>{"a/2=3@1", "a/1=1@1", "s/1=a@0"}));
  EXPECT_TRUE(queue.Empty());
}

TEST(PublishQueue, CommandsGoInOrderUnretainedAndAreNotSentAgain) {
  PublishQueue queue;
  queue.PutChange("a/1", "1");
  queue.PutCommand("c", "ack");
  EXPECT_EQ(Payloads(queue.Take(10)), (std::vector<std::string>{"a/1=1@1", "c=ack@1 once"}));
  queue.Resend();
  EXPECT_EQ(Payloads(queue.Take(10)), std::vector<std::string>{"a/1=1@1"});
}

}  // namespace
