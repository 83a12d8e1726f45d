/*
 * Converts between server times in seconds since 1970 and 32-bit AFP wire dates counted from 2000.
 */
#include "server/wire/afp_date.h"

#include <algorithm>
#include <climits>

int32_t afpDateFromTime(int64_t seconds) {
  const int64_t date = seconds - kAFPEpochOffset;
  // The lower bound is INT32_MIN + 1, so a real time never becomes kAFPNever (INT32_MIN).
  return static_cast<int32_t>(std::clamp<int64_t>(date, int64_t{INT32_MIN} + 1, INT32_MAX));
}

int64_t afpTimeFromDate(int32_t date) { return int64_t{date} + kAFPEpochOffset; }
