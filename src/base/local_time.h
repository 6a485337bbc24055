#ifndef TARNPLC_BASE_LOCAL_TIME_H_
#define TARNPLC_BASE_LOCAL_TIME_H_

#include <ctime>

// The calendar time of `moment` in the system's time zone (the standard
// library's own call for it is not safe for threads).
std::tm LocalTime(std::time_t moment);

#endif  // TARNPLC_BASE_LOCAL_TIME_H_
