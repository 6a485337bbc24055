/*
 * Keeps one broker session alive from a single thread. Start sets up the library handle before Run
 * begins; Run then goes round connecting, mosquitto_loop and Pump. The connect and acknowledgement
 * callbacks run inside that loop, which is why in_flight_ and the offline flags need no lock.
 * Messages travel from the queue through Pump and Publish, and each acknowledgement frees a place
 * for another. Other threads reach in through the queue, connected_ and, under mutex_, stop_.
 */
#include "mqtt/mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The longest one mosquitto_loop call waits on a quiet socket. wake_ does not interrupt it, so a
// stop or a newly queued message may take that long to be noticed.
const int kLoopMs = 100;

std::string Reason(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

std::string Address(const MqttUrl& url) {
  return std::string(url.tls ? "mqtts://" : "mqtt://") + url.host + ":" + std::to_string(url.port);
}

}  // namespace

// root_ is built from options_, not from the moved-from parameter; this relies on options_ being
// declared first in the class.
MqttClient::MqttClient(Options options)
    : options_(std::move(options)), root_("tarnplc/" + options_.station) {
  mosquitto_lib_init();
}

MqttClient::~MqttClient() {
  Stop();
  if (mosq_) mosquitto_destroy(mosq_);
  mosquitto_lib_cleanup();
}

void MqttClient::Start() {
  // Clean session: what the broker must know again after a reconnect is
  // sent again; the station's name is its client id.
  const std::string id = options_.client_id.empty() ? "tarnplc-" + options_.station : options_.client_id;
  mosq_ = mosquitto_new(id.c_str(), true, this);
  if (!mosq_) {
    SayOnce("mqtt: cannot make a client: " + Reason(MOSQ_ERR_ERRNO));
    return;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(mosq_, kWindow);
  if (!options_.station.empty()) {
    const std::string status = root_ + "/status";
    // The will travels with the connect request, so it must be set before the first one. 7 is the
    // length of "offline".
    mosquitto_will_set(mosq_, status.c_str(), 7, "offline", 1, true);
  }
  if (!options_.user.empty()) {
    mosquitto_username_pw_set(mosq_, options_.user.c_str(), options_.password.c_str());
  }
  if (options_.url.tls) {
    // The peer's certificate and its name are always checked.
    if (options_.ca_file.empty()) mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    const int rc = mosquitto_tls_set(mosq_, options_.ca_file.empty() ? nullptr : options_.ca_file.c_str(),
                                     nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) SayOnce("mqtt: ca_file " + options_.ca_file + ": " + Reason(rc));
    mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
  }
  mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
    static_cast<MqttClient*>(self)->OnConnect(rc);
  });
  mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
    MqttClient* client = static_cast<MqttClient*>(self);
    client->in_flight_.erase(mid);
    if (mid == client->offline_mid_) client->offline_sent_ = true;
  });
  mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int) {
    static_cast<MqttClient*>(self)->connected_ = false;
  });
  // A message is only handed on when it is on a topic listened to, and
  // nothing the broker carries is acted on here.
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* message) {
    const Options& options = static_cast<MqttClient*>(self)->options_;
    if (!options.heard) return;
    bool listened = false;
    for (const std::string& filter : options.listen) {
      bool matches = false;
      listened = listened ||
                 (mosquitto_topic_matches_sub(filter.c_str(), message->topic, &matches) == MOSQ_ERR_SUCCESS && matches);
    }
    if (!listened) return;
    // An empty message has a null payload, from which a std::string must not be built.
    const char* payload = static_cast<const char*>(message->payload);
    options.heard(message->topic,
                  payload ? std::string(payload, static_cast<size_t>(message->payloadlen)) : std::string(),
                  message->retain);
  });
  // The library's own reasons (a certificate refused, say) go to the log.
  mosquitto_log_callback_set(mosq_, [](mosquitto*, void* self, int level, const char* text) {
    if (level == MOSQ_LOG_ERR) static_cast<MqttClient*>(self)->SayOnce(std::string("mqtt: ") + text);
  });
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

// stop_ is set under the mutex so that a Pause about to sleep cannot miss it. A second call finds
// no joinable thread and does nothing more. Must not be called from the client's own callbacks,
// where the thread would join itself.
void MqttClient::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool MqttClient::Pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

// Only a repeat of the line just before is dropped: a broker that stays away is logged once, but
// A, B, A gives three lines.
void MqttClient::SayOnce(const std::string& line) {
  if (line == last_said_) return;
  last_said_ = line;
  if (options_.say) options_.say(line);
}

bool MqttClient::Connect(bool first) {
  // Without waiting for the TCP connection or the TLS handshake: the loop
  // finishes them, so that a stop never waits on an unreachable broker.
  const int rc = first ? mosquitto_connect_async(mosq_, options_.url.host.c_str(), options_.url.port,
                                                 options_.keepalive_s)
                       : mosquitto_reconnect_async(mosq_);
  if (rc == MOSQ_ERR_SUCCESS) return true;
  SayOnce("mqtt: cannot connect to " + Address(options_.url) + ": " + Reason(rc) + "; trying again");
  return false;
}

// Runs inside mosquitto_loop. A refusal leaves connected_ false, so Run does not reset its retry
// delay.
void MqttClient::OnConnect(int rc) {
  if (rc != 0) {
    SayOnce("mqtt: " + Address(options_.url) + " refused the connection: " + mosquitto_connack_string(rc) +
            "; trying again");
    return;
  }
  connected_ = true;
  if (options_.station.empty()) {
    SayOnce("mqtt: connected to " + Address(options_.url));
  } else {
    SayOnce("mqtt: connected to " + Address(options_.url) + " as " + root_);
    Publish(root_ + "/status", "online", 1);
    Publish(root_ + "/info", options_.info, 1);
  }
  // A clean session forgets its subscriptions: made again at each connect.
  for (const std::string& filter : options_.listen) mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
  queue_.Resend();
}

void MqttClient::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                   qos, retain);
  // The acknowledgement is handled in a later mosquitto_loop on this same thread, so the id is in
  // the set before the callback looks for it.
  if (rc == MOSQ_ERR_SUCCESS && qos > 0) in_flight_.insert(mid);
}

void MqttClient::Pump() {
  // OnConnect publishes past this limit, so the set can exceed kWindow: with 21 in flight the room
  // is 0, where the unsigned subtraction would wrap to a huge number. With 18 it is 2.
  const size_t room = in_flight_.size() < kWindow ? kWindow - in_flight_.size() : 0;
  for (const PublishQueue::Message& m : queue_.Take(room)) Publish(m.topic, m.payload, m.qos, m.retain);
}

// Reports a run of drops with one line at its start and a total at its end. Passes that find 5,
// then 3, then 0 drops while connected log the start and then 8.
void MqttClient::NoteDrops() {
  const uint64_t dropped = queue_.TakeDropped();
  if (dropped > 0) {
    if (dropped_run_ == 0) {
      if (options_.say) options_.say("mqtt: the broker is away too long: dropping the oldest alarm changes");
    }
    dropped_run_ += dropped;
  } else if (dropped_run_ > 0 && connected_) {
    if (options_.say) options_.say("mqtt: " + std::to_string(dropped_run_) + " alarm changes were dropped");
    dropped_run_ = 0;
  }
}

void MqttClient::Run() {
  bool first = true;
  bool socket = false;
  int retry_ms = kFirstRetryMs;
  auto gathered = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_) break;
    }
    NoteDrops();
    if (!socket) {
      socket = Connect(first);
      // Once the first connect has been accepted by the library, later attempts reuse the host and
      // port it keeps; until then the full connect is repeated.
      first = first && !socket;
      if (!socket) {
        if (Pause(retry_ms)) break;
        // The waits grow 1, 2, 4, 8, 16 and then 30 s, since 32 is cut to the limit.
        retry_ms = std::min(retry_ms * 2, kLastRetryMs);
        continue;
      }
    }
    if (options_.gather_ms > 0 &&
        std::chrono::steady_clock::now() - gathered >= std::chrono::milliseconds(options_.gather_ms)) {
      if (Pause(options_.gather_ms)) break;
      gathered = std::chrono::steady_clock::now();
    }
    const int rc = mosquitto_loop(mosq_, kLoopMs, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      if (connected_ || rc != MOSQ_ERR_CONN_LOST) {
        SayOnce("mqtt: lost " + Address(options_.url) + ": " + Reason(rc) + "; trying again");
      }
      connected_ = false;
      socket = false;
      if (Pause(retry_ms)) break;
      retry_ms = std::min(retry_ms * 2, kLastRetryMs);
      continue;
    }
    if (connected_) {
      retry_ms = kFirstRetryMs;
      Pump();
    }
  }
  // Without a socket there is nobody to tell. What still waits in the queue stays unsent either
  // way.
  if (!mosq_ || !socket) return;
  if (connected_ && !options_.station.empty()) {
    // The will is for a station that vanished; one that stops says so itself.
    int mid = 0;
    // An orderly disconnect makes the broker discard the will, so the retained "online" has to be
    // overwritten here.
    if (mosquitto_publish(mosq_, &mid, (root_ + "/status").c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
      offline_mid_ = mid;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOfflineWaitMs);
      while (!offline_sent_ && connected_ && std::chrono::steady_clock::now() < until) {
        if (mosquitto_loop(mosq_, kLoopMs, 1) != MOSQ_ERR_SUCCESS) break;
      }
    }
  }
  mosquitto_disconnect(mosq_);
  mosquitto_loop(mosq_, kLoopMs, 1);
}
