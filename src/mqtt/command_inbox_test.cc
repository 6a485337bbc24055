/*
 * Checks the inbox with real threads, real sealed commands and a wall clock the tests set.
 * SealedAck makes the payloads, Seen collects from any thread what was said and taken, and WaitFor
 * polls until the inbox's thread has caught up. The first test shows that Heard returns while a
 * command is still being carried out; the second follows a run of refusals from its first line
 * through its count to its end, and then the next run.
 */
#include "mqtt/command_inbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

const std::string kKey = "0123456789abcdef0123456789abcdef";
const int64_t kNow = 1800000000;

// Each call draws a new nonce, so two acks of one id are two commands; a replay needs the same
// string twice.
std::string SealedAck(int64_t id) {
  SiteCommand c;
  c.action = SiteCommand::Action::kAck;
  c.id = id;
  c.account = "张工";
  c.time_s = kNow;
  std::string error;
  return SealCommand("north", c, kKey, &error);
}

// What the inbox said and carried out, from any thread.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<int64_t> taken;

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex);
    return lines;
  }
  std::vector<int64_t> Taken() {
    std::lock_guard<std::mutex> hold(mutex);
    return taken;
  }
};

template <typename Predicate>
bool WaitFor(Predicate done, milliseconds limit = milliseconds(5000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

TEST(CommandInbox, TakenCommandsWaitOnItsOwnThreadNotTheCallers) {
  Seen seen;
  std::atomic<bool> release{false};
  std::thread::id taker;
  CommandInbox inbox(
      "north", kKey,
      [&](const SiteCommand& c) {
        // An acknowledgement waiting for the history's write (a while at most).
        for (int ms = 0; ms < 2000 && !release; ++ms) std::this_thread::sleep_for(milliseconds(1));
        std::lock_guard<std::mutex> hold(seen.mutex);
        taker = std::this_thread::get_id();
        seen.taken.push_back(c.id);
      },
      [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(seen.mutex);
        seen.lines.push_back(line);
      },
      milliseconds(60000), [] { return kNow; });
  inbox.Start();
  const auto before = std::chrono::steady_clock::now();
  for (int64_t id : {3, 4, 5}) inbox.Heard(SealedAck(id));
  // Carried out on this thread, the first command alone would hold Heard for about 2 s, as release
  // is not set yet.
  EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500)) << "the client's thread waited";
  EXPECT_TRUE(seen.Taken().empty());
  release = true;
  ASSERT_TRUE(WaitFor([&] { return seen.Taken().size() == 3; }));
  EXPECT_EQ(seen.Taken(), (std::vector<int64_t>{3, 4, 5})) << "in the order heard";
  // taker is written under this mutex on the inbox's thread.
  std::lock_guard<std::mutex> hold(seen.mutex);
  EXPECT_NE(taker, std::this_thread::get_id());
  EXPECT_TRUE(seen.lines.empty());
}

TEST(CommandInbox, AFloodOfRefusalsIsSaidAsItsFirstAndACount) {
  Seen seen;
  std::atomic<int64_t> now{kNow};
  const milliseconds quiet(300);
  CommandInbox inbox(
      "north", kKey,
      [&](const SiteCommand& c) {
        std::lock_guard<std::mutex> hold(seen.mutex);
        seen.taken.push_back(c.id);
      },
      [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(seen.mutex);
        seen.lines.push_back(line);
      },
      quiet, [&now] { return now.load(); });
  inbox.Start();
  const std::string good = SealedAck(7);
  // Cut-off JSON does not parse, so it fails at the version check.
  inbox.Heard("{\"v\":1");
  ASSERT_EQ(seen.Lines().size(), 1u) << "the first refusal at once";
  EXPECT_EQ(seen.Lines()[0], "mqtt: a command was refused: not a command of version 1");
  inbox.Heard(good);
  // These 200 and the 10 late ones make the 210; the refusal already said is not counted.
  for (int i = 0; i < 200; ++i) inbox.Heard(good);  // replayed
  // Late by 61 s to 70 s: a reason of its own each; the first few are said.
  for (int late = 61; late <= 70; ++late) {
    // The replay and the delays of 61, 62 and 63 s fill the four reasons kept; the other seven
    // turn into the ellipsis.
    now = kNow + late;
    inbox.Heard(SealedAck(9));
  }
  now = kNow;
  ASSERT_TRUE(WaitFor([&] { return seen.Taken().size() == 1; }));
  EXPECT_EQ(seen.Lines().size(), 1u) << "the flood is not said line by line";

  ASSERT_TRUE(WaitFor([&] { return seen.Lines().size() == 2; }));
  EXPECT_EQ(seen.Lines()[1],
            "mqtt: 210 more command(s) refused: seen before (replayed); "
            "its time is -61 s from the station's clock; its time is -62 s from the station's clock; "
            "its time is -63 s from the station's clock; …");
  // Quiet for a period: the run is over, unsaid; the next refusal starts another.
  std::this_thread::sleep_for(3 * quiet);
  EXPECT_EQ(seen.Lines().size(), 2u);
  // A bracket in place of the opening brace makes the text invalid JSON, so it is refused like the
  // first one.
  inbox.Heard(SealedAck(8).replace(0, 1, "["));
  ASSERT_EQ(seen.Lines().size(), 3u);
  EXPECT_EQ(seen.Lines()[2], "mqtt: a command was refused: not a command of version 1");
  // A count not yet due is said at the stop.
  inbox.Heard(good);
  inbox.Stop();
  ASSERT_EQ(seen.Lines().size(), 4u);
  EXPECT_EQ(seen.Lines()[3], "mqtt: 1 more command(s) refused: seen before (replayed)");
}

}  // namespace
