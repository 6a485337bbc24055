#include "base/log.h"

// Windows has no journal that reads priorities off stderr.
bool StderrIsJournal() { return false; }
