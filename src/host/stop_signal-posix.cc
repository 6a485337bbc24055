/*
 * Blocks SIGINT, SIGTERM and SIGCHLD, then takes them one by one with sigwaitinfo, which needs
 * them blocked.
 */
#include "host/stop_signal.h"

#include <signal.h>

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGCHLD);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void AwaitStop(const std::function<bool()>& window_closed) {
  sigset_t set = StopSignals();
  for (;;) {
    // A failed wait gives -1, which matches neither test, so the loop waits again.
    int signal = sigwaitinfo(&set, nullptr);
    if (signal == SIGINT || signal == SIGTERM) return;
    if (signal == SIGCHLD && window_closed()) return;
  }
}
