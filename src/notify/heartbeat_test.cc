/*
 * Checks where "/fail" lands in a URL and at which moments the heartbeat sends its GETs. The
 * schedule tests never call Start: they call Step on the test's own thread while a fake clock
 * moves on, so no real time passes and no network is used. The fixture's callbacks read its health
 * and answer flags at each call, so a test changes the station or the receiver by setting a flag
 * between two runs.
 */
#include "notify/heartbeat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Besides plain paths, the cases hold a slash inside a query, which must not count as the path's
// end, and hosts with no path, where the slash has to be added.
TEST(HeartbeatFailUrl, FailGoesAtThePathsEnd) {
  const struct {
    const char* url;
    const char* fail;
  } cases[] = {
      {"https://beat.example.com/ping/abc", "https://beat.example.com/ping/abc/fail"},
      {"https://beat.example.com/ping/abc/", "https://beat.example.com/ping/abc/fail"},
      {"https://beat.example.com/ping?key=1&x=a/b", "https://beat.example.com/ping/fail?key=1&x=a/b"},
      {"https://beat.example.com/ping/?key=1", "https://beat.example.com/ping/fail?key=1"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/fail"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/fail"},
      {"http://127.0.0.1:8080?k=v", "http://127.0.0.1:8080/fail?k=v"},
      {"https://h.example.com/p#top", "https://h.example.com/p/fail#top"},
  };
  for (const auto& c : cases) EXPECT_EQ(HeartbeatFailUrl(c.url), c.fail) << c.url;
}

// The heartbeat on a clock of the test's, with a receiver that records the
// GETs and answers as told.
class HeartbeatSchedule : public ::testing::Test {
 protected:
  // A settings minute lasts 1000 ms of the fake clock, so every_min = 3 means a GET every 3000 ms.
  static constexpr int64_t kMinute = 1000;

  HeartbeatSchedule() {
    HeartbeatOptions options;
    options.minute_ms = kMinute;
    options.now_ms = [this] { return now_; };
    options.on_change = [this](bool failing, const std::string& answer) {
      changes_.push_back((failing ? "failing: " : "taken: ") + answer);
    };
    heartbeat_ = std::make_unique<Heartbeat>(
        [this] { return healthy_; },
        [this](const std::string& url, const std::string&) {
          gets_.push_back({now_, url});
          return HeartbeatAnswer{taken_, taken_ ? "HTTP/1.1 200 OK" : "HTTP/1.1 503 Service Unavailable"};
        },
        options);
    HeartbeatSettings settings;
    settings.url = "https://beat.example.com/ping";
    settings.every_min = 3;
    heartbeat_->SetSettings(settings);
  }

  // Steps the heartbeat every 100 ms of the test's clock up to `until`.
  void RunTo(int64_t until) {
    // The look at `until` is included and the clock ends one step past it: after RunTo(7000) it
    // stands at 7100, which is when a flag changed next is first seen.
    for (; now_ <= until; now_ += 100) heartbeat_->Step();
  }

  struct Get {
    int64_t at;
    std::string url;
    bool operator==(const Get& o) const { return at == o.at && url == o.url; }
  };

  int64_t now_ = 0;
  bool healthy_ = true;
  bool taken_ = true;
  std::vector<Get> gets_;
  std::vector<std::string> changes_;
  // Declared last and so destroyed first, while the members its callbacks use still exist.
  std::unique_ptr<Heartbeat> heartbeat_;
};

TEST_F(HeartbeatSchedule, EveryNMinutesOneFailThenNoneUntilHealthyThenAtOnce) {
  const std::string ok = "https://beat.example.com/ping", fail = "https://beat.example.com/ping/fail";
  RunTo(7000);
  EXPECT_EQ(gets_, (std::vector<Get>{{0, ok}, {3000, ok}, {6000, ok}})) << "at once, then every 3 minutes";
  healthy_ = false;
  RunTo(20000);  // a long while unhealthy: one /fail, nothing more
  EXPECT_EQ(gets_.size(), 4u);
  EXPECT_EQ(gets_.back(), (Get{7100, fail}));
  healthy_ = true;
  RunTo(23500);
  // The GET at 20100 sets the next to 23100; the old rhythm, due at 9000, is dropped.
  EXPECT_EQ(gets_, (std::vector<Get>{{0, ok}, {3000, ok}, {6000, ok}, {7100, fail}, {20100, ok}, {23100, ok}}))
      << "healthy again: at once, the rhythm anew";
  healthy_ = false;  // a short spell, within a period
  // The looks from 23600 to 23800 are unhealthy and send one "/fail". The GET at 23900 comes well
  // before 26100, when the period begun at 23100 would have ended.
  RunTo(23800);
  healthy_ = true;
  RunTo(24000);
  EXPECT_EQ(gets_.size(), 8u);
  EXPECT_EQ(gets_[6], (Get{23600, fail}));
  EXPECT_EQ(gets_[7], (Get{23900, ok})) << "at once, not when the old period ends";
  EXPECT_TRUE(changes_.empty()) << "every GET taken";
}

TEST_F(HeartbeatSchedule, UnhealthyAtTheFirstLookTellsFailOnce) {
  healthy_ = false;
  RunTo(5000);
  ASSERT_EQ(gets_.size(), 1u);
  EXPECT_EQ(gets_[0].url, "https://beat.example.com/ping/fail");
}

TEST_F(HeartbeatSchedule, FailuresAreToldOnceWhenTheyStartAndOnceWhenTheyEnd) {
  taken_ = false;
  // They fall at 0, 3000, 6000 and 9000; only the first changes the state, so one entry is
  // recorded.
  RunTo(9500);  // four GETs refused
  EXPECT_EQ(gets_.size(), 4u) << "a failed GET is not tried again before its time";
  EXPECT_EQ(changes_, std::vector<std::string>{"failing: HTTP/1.1 503 Service Unavailable"});
  EXPECT_EQ(heartbeat_->Failure(), "HTTP/1.1 503 Service Unavailable");
  taken_ = true;
  // The clock goes on from 9600, and the GET due at 12000 is the first one taken.
  RunTo(12500);
  EXPECT_EQ(changes_, (std::vector<std::string>{"failing: HTTP/1.1 503 Service Unavailable", "taken: HTTP/1.1 200 OK"}));
  EXPECT_EQ(heartbeat_->Failure(), "");
}

TEST_F(HeartbeatSchedule, NoUrlNoGetAndANewUrlGetsOneAtOnce) {
  // Replaces the fixture's settings before the first look, so its URL is never used.
  heartbeat_->SetSettings(HeartbeatSettings());
  RunTo(5000);
  EXPECT_TRUE(gets_.empty());
  HeartbeatSettings settings;
  settings.url = "http://127.0.0.1:9/beat";
  settings.every_min = 1;
  heartbeat_->SetSettings(settings);
  // Looks from 5100 to 6500: a GET at once, then one a minute later at 6100. The URL changed after
  // that is seen at 6600, ahead of the 7100 the old one was due at.
  RunTo(6500);
  settings.url = "http://127.0.0.1:9/other";  // another receiver within the period: told at once
  heartbeat_->SetSettings(settings);
  RunTo(7000);
  EXPECT_EQ(gets_, (std::vector<Get>{{5100, "http://127.0.0.1:9/beat"}, {6100, "http://127.0.0.1:9/beat"},
                                     {6600, "http://127.0.0.1:9/other"}}));
}

}  // namespace
