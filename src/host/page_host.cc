#include "host/page_host.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "base/ipv4.h"
#include "host/alarm_service.h"
#include "host/stop_signal.h"
#include "host/watch_service.h"
#include "host/window.h"

int RunPageHost(Bridge& bridge, const HttpHostOptions& options, bool open_window, History* history,
                WatchService* watch, AlarmService* alarms) {
  HttpHost host(bridge, history, watch, alarms);
  // The window is asked from the server's thread (the page's requests) and
  // from this one (whether it was closed).
  std::mutex window_mutex;
  std::unique_ptr<Window> window;
  host.SetWindowOpener([&window_mutex, &window](const std::string& url) {
    std::lock_guard<std::mutex> guard(window_mutex);
    return window && window->OpenAnother(url);
  });
  std::string error;
  if (!host.Start(options, &error)) {
    std::fprintf(stderr, "tarnplc: %s\n", error.c_str());
    return 1;
  }
  std::string line = "open " + host.LaunchUrl();
  if (!IsLoopbackAddress(options.address)) {
    line += "  (listening on " + options.address + ":" + std::to_string(host.port()) +
            ", reachable from other machines; the key travels unencrypted)";
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  if (open_window && Window::HaveDisplay()) {
    std::unique_ptr<Window> opened = Window::Create(host.LaunchUrl());
    if (!opened) std::fprintf(stderr, "tarnplc: no browser could be started; open the address above\n");
    std::lock_guard<std::mutex> guard(window_mutex);
    window = std::move(opened);
  }

  if (watch) watch->Start([&host] { return host.CallWaiting(); });
  if (alarms) alarms->Start();
  AwaitStop([&window_mutex, &window] {
    std::lock_guard<std::mutex> guard(window_mutex);
    return window && window->Closed();
  });
  if (alarms) alarms->Stop();
  if (watch) watch->Stop();
  {
    std::lock_guard<std::mutex> guard(window_mutex);
    window.reset();
  }
  host.Stop();
  return 0;
}
