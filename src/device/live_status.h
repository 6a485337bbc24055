#ifndef TARNPLC_DEVICE_LIVE_STATUS_H_
#define TARNPLC_DEVICE_LIVE_STATUS_H_

#include <ctime>
#include <string>

// The classic fixed-width calendar time, "Sat Mar  7 09:05:01 2020\n": 25
// characters with the line feed for years 1000 to 9999. Written out here
// rather than taken from the C library's shared static buffer.
std::string CalendarTimeText(const std::tm& local);

// The host's current time in that form, converted to local time.
std::string LocalTimeText();

#endif  // TARNPLC_DEVICE_LIVE_STATUS_H_
