/*
 * Tells a remote receiver by HTTP GET whether the station is healthy. Step copies the settings
 * under the mutex, compares the health now with what was told last, and passes a due URL to Send,
 * which runs the GET and records its result. What was told, for which URL, and the next due time
 * belong to Step alone and have no lock, so Step must not run on two threads at once; the settings
 * and the failure text are shared with callers and are locked.
 */
#include "notify/heartbeat.h"

#include <chrono>
#include <utility>

#include "notify/curl_transfer.h"
#include "notify/webhook_channel.h"

namespace {

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HeartbeatAnswer CurlHeartbeatGet(const std::string& url, const std::string& ca_file) {
  CurlTransfer transfer("http,https", url, ca_file, ChannelTimeouts());
  if (CURL* curl = transfer.handle()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }
  const CURLcode code = transfer.Perform();
  HeartbeatAnswer result;
  if (code != CURLE_OK) {
    result.answer = transfer.Error(code);
    return result;
  }
  result.taken = WebhookOutcome(code, transfer.ResponseCode()) == SendOutcome::kAccepted;
  result.answer = transfer.HttpStatusLine();
  return result;
}

std::string HeartbeatFailUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  size_t path_end = url.find_first_of("?#", authority);
  if (path_end == std::string::npos) path_end = url.size();
  const bool has_path = url.find('/', authority) < path_end;
  const bool ends_in_slash = has_path && url[path_end - 1] == '/';
  return url.substr(0, path_end) + (ends_in_slash ? "fail" : "/fail") + url.substr(path_end);
}

Heartbeat::Heartbeat(std::function<bool()> healthy, HeartbeatGet get, HeartbeatOptions options)
    : healthy_(std::move(healthy)), get_(std::move(get)), options_(std::move(options)) {}

Heartbeat::~Heartbeat() { Stop(); }

void Heartbeat::SetSettings(const HeartbeatSettings& settings) {
  std::lock_guard<std::mutex> hold(mutex_);
  settings_ = settings;
  if (settings_.url.empty()) failure_.clear();
}

std::string Heartbeat::Failure() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return failure_;
}

void Heartbeat::Start() {
  thread_.Start(std::chrono::milliseconds(options_.look_ms), [this] { Step(); });
}

void Heartbeat::Stop() { thread_.Stop(); }

void Heartbeat::Step() {
  HeartbeatSettings settings;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    settings = settings_;
  }
  if (settings.url != told_url_) told_ = Told::kNothing;  // a new receiver knows nothing yet
  // An empty URL is recorded too, so the same URL set again after such a look counts as new.
  told_url_ = settings.url;
  if (settings.url.empty()) return;
  const auto now = options_.now_ms ? options_.now_ms : SteadyNowMs;
  if (healthy_()) {
    if (told_ == Told::kHealthy && now() < next_ms_) return;
    told_ = Told::kHealthy;
    // The rhythm counts from the GET's start: a slow receiver does not
    // stretch it.
    next_ms_ = now() + static_cast<int64_t>(settings.every_min) * options_.minute_ms;
    Send(settings.url, settings.ca_file);
  } else if (told_ != Told::kFail) {
    // Set whatever the GET comes to: a "/fail" that was not taken is not repeated.
    told_ = Told::kFail;
    Send(HeartbeatFailUrl(settings.url), settings.ca_file);
  }
}

void Heartbeat::Send(const std::string& url, const std::string& ca_file) {
  HeartbeatAnswer got = get_(url, ca_file);
  // Never "" while failing: the page tells failing from working by it.
  if (!got.taken && got.answer.empty()) got.answer = "无应答";
  bool changed;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // True only on a flip: taken while a failure is stored, or not taken while none is. A second
    // 503 in a row gives false == true, no change.
    changed = got.taken == !failure_.empty();
    failure_ = got.taken ? "" : got.answer;
  }
  // Outside the lock, so the callback may call Failure() without a deadlock.
  if (changed && options_.on_change) options_.on_change(!got.taken, got.answer);
}
