#ifndef TARNPLC_BASE_HOST_NAME_H_
#define TARNPLC_BASE_HOST_NAME_H_

#include <string>

// This machine's own name as the system has it ("" when it has none to give).
std::string MachineName();

#endif  // TARNPLC_BASE_HOST_NAME_H_
