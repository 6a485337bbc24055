#ifndef TARNPLC_NOTIFY_HEARTBEAT_H_
#define TARNPLC_NOTIFY_HEARTBEAT_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/periodic.h"
#include "notify/notify_settings.h"

// What one GET of the heartbeat came to: taken (HTTP 2xx) or not, with the
// receiver's status line or why it could not be reached.
struct HeartbeatAnswer {
  bool taken = false;
  std::string answer;
};
// One GET of `url`, waiting for its answer (with the channels' time-outs).
using HeartbeatGet = std::function<HeartbeatAnswer(const std::string& url, const std::string& ca_file)>;

// The program's GET over libcurl: http or https, certificates checked as
// for the webhook, no redirect followed (one is a wrong URL, as there).
HeartbeatAnswer CurlHeartbeatGet(const std::string& url, const std::string& ca_file);

// The URL told that the station stopped being healthy: "/fail" added to its
// path, before any query or fragment ("https://h/ping/abc?x=1" gives
// "https://h/ping/abc/fail?x=1"; a path ending in "/" gets "fail").
std::string HeartbeatFailUrl(const std::string& url);

struct HeartbeatOptions {
  int64_t minute_ms = 60 * 1000;  // a minute of the settings' every_min (tests shorten it)
  int64_t look_ms = 1000;         // how often the station's health is asked
  std::function<int64_t()> now_ms;  // a monotonic clock; the system's if empty
  // The heartbeat's GETs began to fail (`failing`, with the answer), or one
  // was taken again after failures: once per change, never per GET.
  std::function<void(bool failing, const std::string& answer)> on_change;
};

// The heartbeat out, on a thread of its own, off the outbox's way: a slow or
// dead receiver holds up neither the alarm messages nor the scan. While
// `healthy` says so it GETs the URL at once and then every every_min
// minutes; when it stops saying so, the "/fail" URL once, and nothing more
// until it is healthy again, when the URL goes at once and the rhythm starts
// anew. The first look after a start, or after the URL was changed, counts as
// a change: healthy, a GET at once; not, the "/fail" URL once. A failed GET
// is not tried again before its time.
class Heartbeat {
 public:
  Heartbeat(std::function<bool()> healthy, HeartbeatGet get, HeartbeatOptions options = HeartbeatOptions());
  ~Heartbeat();  // Stop()
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

  // The URL and its period from now on; an empty URL stops the GETs (and
  // forgets a failure).
  void SetSettings(const HeartbeatSettings& settings);
  void Start();
  // Waits for a GET on its way to get its answer.
  void Stop();

  // One look: asks `healthy` and GETs what is due (the thread's step; tests
  // call it themselves).
  void Step();

  // The answer of the GET that failed last, while the GETs fail; "" while
  // they are taken (or none went yet).
  std::string Failure() const;

 private:
  void Send(const std::string& url, const std::string& ca_file);

  const std::function<bool()> healthy_;
  const HeartbeatGet get_;
  const HeartbeatOptions options_;

  mutable std::mutex mutex_;  // the settings and the failure
  HeartbeatSettings settings_;
  std::string failure_;

  // The thread's own: what was sent last, for which URL.
  enum class Told { kNothing, kHealthy, kFail };
  Told told_ = Told::kNothing;
  std::string told_url_;
  int64_t next_ms_ = 0;  // the next GET while healthy

  Periodic thread_;
};

#endif  // TARNPLC_NOTIFY_HEARTBEAT_H_
