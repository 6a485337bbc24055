// The stop request on Windows: the console's control events (Ctrl-C,
// Ctrl-Break, closing the console, logging off, shutting down), and the end
// of the window, which is looked at a few times a second.
#include "host/stop_signal.h"

#include <windows.h>

namespace {

constexpr DWORD kWindowCheckMs = 250;

// Manual reset: once asked to stop, the program stays asked.
HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnControlEvent(DWORD type) {
  SetEvent(StopEvent());
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as this returns: wait here until
    // the program has shut its server and its window and ends by itself.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

// Control events come on a thread of their own, whatever other threads do:
// the handler only has to be in place before they come.
void BlockStopSignals() {
  StopEvent();
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

void AwaitStop(const std::function<bool()>& window_closed) {
  while (WaitForSingleObject(StopEvent(), kWindowCheckMs) == WAIT_TIMEOUT) {
    if (window_closed()) return;
  }
}
