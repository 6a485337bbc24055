#ifndef TARNPLC_HOST_STOP_SIGNAL_H_
#define TARNPLC_HOST_STOP_SIGNAL_H_

#include <functional>

// The request to end the program from outside (SIGINT or SIGTERM on POSIX
// systems, the console's control events on Windows), taken by the page host
// alone.

// Keeps the stop signals, and the notice that a child process ended, from
// the calling thread and every thread it starts afterwards, so that
// AwaitStop alone receives them (on Windows: takes the control events over
// from the default, which ends the process). Call it before starting any
// thread.
void BlockStopSignals();

// Returns once a stop signal comes, or once window_closed() gives true; that
// is asked each time a process the program started ends (on Windows, a few
// times a second).
void AwaitStop(const std::function<bool()>& window_closed);

#endif  // TARNPLC_HOST_STOP_SIGNAL_H_
