#ifndef TARNPLC_HOST_STOP_SIGNAL_H_
#define TARNPLC_HOST_STOP_SIGNAL_H_

#include <functional>

// The request to end the program from outside (SIGINT or SIGTERM on POSIX
// systems), taken by the page host alone.

// Keeps the stop signals, and the notice that a child process ended, from
// the calling thread and every thread it starts afterwards, so that
// AwaitStop alone receives them. Call it before starting any thread.
void BlockStopSignals();

// Returns once a stop signal comes, or once window_closed() gives true; that
// is asked each time a process the program started ends.
void AwaitStop(const std::function<bool()>& window_closed);

#endif  // TARNPLC_HOST_STOP_SIGNAL_H_
