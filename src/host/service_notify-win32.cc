// Windows starts the program at logon, with no manager listening for these
// notices: none is sent.
#include "host/service_notify.h"

void NotifyService(const char*) {}

int64_t WatchdogPeriodMs() { return 0; }
