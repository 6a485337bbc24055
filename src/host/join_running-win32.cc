#include "host/join_running.h"

// The program starts with the user's logon, never as a service of the
// machine: there is none to join, and a folder any user could make is not
// looked at.
const char* const kServiceRunFolder = "";
