#include "host/console.h"

// Terminals and pipes carry bytes as they are, and a program started from a
// desktop gets no terminal of its own.
void SetUpConsole(bool) {}
