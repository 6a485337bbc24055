/*
 * Fills a struct of the caller's own, not std::localtime's shared one.
 */
#include "base/local_time.h"

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_s(&local, &moment);
  return local;
}
