#ifndef TARNPLC_HOST_PAGE_HOST_H_
#define TARNPLC_HOST_PAGE_HOST_H_

#include "host/http_host.h"

class Bridge;

// Blocks SIGINT, SIGTERM and SIGCHLD for the calling thread and every thread
// it starts afterwards, so that RunPageHost alone receives them. Call it
// before starting any thread.
void BlockStopSignals();

// The program's window: serves the operator page, prints its address on one
// line beginning "open ", opens the window unless `open_window` is false or
// there is no display, and runs until SIGINT or SIGTERM or until the window
// it opened is closed. Returns the exit status.
int RunPageHost(Bridge& bridge, const HttpHostOptions& options, bool open_window);

#endif  // TARNPLC_HOST_PAGE_HOST_H_
