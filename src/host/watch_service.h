#ifndef TARNPLC_HOST_WATCH_SERVICE_H_
#define TARNPLC_HOST_WATCH_SERVICE_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <cjson/cJSON.h>

#include "device/bus_watch.h"
#include "history/events.h"

class Clock;

// What a "get_data" reply says of its cabinet: it answered when any read
// left its value (an output 0 or 1, a measurement), and then its alarms.
CabinetCheck PolledCabinet(uint8_t slave, const std::string& reply);

// Runs the bus watch (device/bus_watch.h) on a thread of its own, fed with
// the page's calls as the bridge sees them: "get_data" over RS-485 gives the
// rhythm and the shown cabinet, "read_menu" and "write_menu" the declared
// count ("devqty_sel"), "com_close" and a poll over TCP stop it. Each check
// goes to `checked` (the history, the alarms). It runs in the program, so a
// minimised or covered window changes nothing.
class WatchService {
 public:
  // `engine` is an RTU engine on the serial link with kWatchRtuTiming;
  // `checked` (may be empty) is called on the watch's thread; its t_ms is 0.
  WatchService(ModbusMaster& engine, Clock& clock, std::function<void(const AlarmCheck&)> checked);
  ~WatchService();  // Stop()
  WatchService(const WatchService&) = delete;
  WatchService& operator=(const WatchService&) = delete;

  // Starts the thread; call_waiting() tells whether an operator's call waits
  // or runs, which goes before any check.
  void Start(std::function<bool()> call_waiting);
  // Ends the thread once the check under way is done.
  void Stop();

  // The declared cabinet count as stored at start; the settings calls tell
  // it since.
  void SetCount(int count) { watch_.SetCount(count); }

  // The bridge's hooks.
  void CallStarts(const char* name, const cJSON* request);
  void CallAnswered(const char* name, const cJSON* request, const std::optional<std::string>& reply);

  // The state for the page, as HttpHost serves it under GET /watch.
  std::string Json();

 private:
  void Run();
  void Wake();

  BusWatch watch_;
  std::function<void(const AlarmCheck&)> checked_;
  std::function<bool()> call_waiting_;
  std::atomic<int> protocol_{0};  // the page's value of the polled selection
  bool serial_poll_ = false;  // the call under way is a poll over RS-485

  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stop_ = false;
  std::thread thread_;
};

#endif  // TARNPLC_HOST_WATCH_SERVICE_H_
