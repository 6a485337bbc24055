#include "host/join_running.h"

// The service's RuntimeDirectory: made by the system for the service alone
// and its group, so no other user can plant a hand-over there.
const char* const kServiceRunFolder = "/run/tarnplc";
