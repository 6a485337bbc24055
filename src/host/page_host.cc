#include "host/page_host.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/ipv4.h"
#include "host/window.h"

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGCHLD);
  return set;
}

bool HaveDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunPageHost(Bridge& bridge, const HttpHostOptions& options, bool open_window) {
  BlockStopSignals();
  HttpHost host(bridge);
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
  if (open_window && HaveDisplay()) {
    window = Window::Create(host.LaunchUrl());
    if (!window) std::fprintf(stderr, "tarnplc: no browser could be started; open the address above\n");
  }

  sigset_t set = StopSignals();
  for (;;) {
    int signal = sigwaitinfo(&set, nullptr);
    if (signal == SIGINT || signal == SIGTERM) break;
    if (signal == SIGCHLD && window && window->Closed()) break;
  }
  window.reset();
  host.Stop();
  return 0;
}
