#ifndef TARNPLC_MQTT_MQTT_CLIENT_H_
#define TARNPLC_MQTT_MQTT_CLIENT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_settings.h"
#include "mqtt/publish_queue.h"

struct mosquitto;

// A connection to the broker, on a thread of its own: it connects,
// subscribes to the topics it listens to and sends every retained topic
// again, then publishes what the queue holds as the library's window allows;
// a lost or refused connection is tried again after 1 s, doubling to 30 s.
// Callers only fill the queue, which never waits. A station's client also
// has the last will "offline", retained, on its status topic and says
// "online" and the station's info at each connect.
class MqttClient {
 public:
  struct Options {
    MqttUrl url;
    std::string user;  // "" none
    std::string password;
    std::string ca_file;   // mqtts: "" the system's CAs
    std::string station;   // the topic level (TopicLevel); "" not a station (a site)
    std::string client_id;  // "" "tarnplc-<station>"
    int keepalive_s = 30;
    // A site hears hundreds of messages a second, and waking for each costs
    // more than reading them: the client then reads what came in at most
    // every gather_ms (0: at once, as a station does).
    int gather_ms = 0;
    std::string info;      // the retained payload of <root>/info
    // The topic filters subscribed to at each connect, and what hears each
    // message on them (its topic, its payload, and whether it is a retained
    // one a subscription brings), on the client's thread: it must not wait.
    std::vector<std::string> listen;
    std::function<void(const std::string& topic, const std::string& payload, bool retained)> heard;
    // A line for the log (connects, failures, drops), without the newline.
    std::function<void(const std::string&)> say;
  };

  static constexpr int kWindow = 20;          // QoS 1 messages handed to the library at once
  static constexpr int kFirstRetryMs = 1000;
  static constexpr int kLastRetryMs = 30000;
  static constexpr int kOfflineWaitMs = 2000;  // for "offline" to go out at a stop

  explicit MqttClient(Options options);
  ~MqttClient();  // Stop()
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // "tarnplc/<station>"
  const std::string& root() const { return root_; }
  PublishQueue& queue() { return queue_; }
  // Whether the broker has the connection now (for any thread).
  bool connected() const { return connected_; }

  void Start();
  // Publishes "offline" (retained) and waits for the broker to have it, at
  // most kOfflineWaitMs, then disconnects. Nothing is published after.
  void Stop();

 private:
  void Run();
  bool Connect(bool first);
  void OnConnect(int rc);
  void Pump();
  void Publish(const std::string& topic, const std::string& payload, int qos, bool retain = true);
  void SayOnce(const std::string& line);
  void NoteDrops();
  // Waits `ms`, or less if stopped; whether it was stopped.
  bool Pause(int ms);

  const Options options_;
  const std::string root_;
  PublishQueue queue_;
  mosquitto* mosq_ = nullptr;

  // The thread's own.
  std::atomic<bool> connected_{false};  // also read by connected()
  std::set<int> in_flight_;  // QoS 1 message ids not yet acknowledged
  int offline_mid_ = -1;
  bool offline_sent_ = false;
  std::string last_said_;
  uint64_t dropped_run_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

#endif  // TARNPLC_MQTT_MQTT_CLIENT_H_
