#include "host/page_host.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/ipv4.h"
#include "host/stop_signal.h"
#include "host/watch_service.h"
#include "host/window.h"

int RunPageHost(Bridge& bridge, const HttpHostOptions& options, bool open_window, History* history,
                WatchService* watch) {
  BlockStopSignals();
  HttpHost host(bridge, history, watch);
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

  std::unique_ptr<Window> window;
  if (open_window && Window::HaveDisplay()) {
    window = Window::Create(host.LaunchUrl());
    if (!window) std::fprintf(stderr, "tarnplc: no browser could be started; open the address above\n");
  }

  if (watch) watch->Start([&host] { return host.CallWaiting(); });
  AwaitStop([&window] { return window && window->Closed(); });
  if (watch) watch->Stop();
  window.reset();
  host.Stop();
  return 0;
}
