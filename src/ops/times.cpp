/*
 * Turns Unix seconds into UTC date and time text by integer arithmetic; both formatters share one
 * conversion.
 */
#include "times.hpp"

#include <cinttypes>
#include <cstdio>

namespace ops {
namespace {

struct Civil {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t second_of_day = 0;
};

// Floor division keeps times before 1970 on the right day.
Civil civil(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // For -1, day 0 and rest -1 become day -1 and second 86399: 1969-12-31 23:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Days now count from 0000-03-01, so a leap day falls at the end of its year.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March: 0 to 9 are March to December; 10 and 11 are January and February of the
  // next civil year.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, rest};
}

}  // namespace

std::string utc_date(int64_t seconds) {
  const Civil c = civil(seconds);
  char out[64];
  std::snprintf(out, sizeof out, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, c.year, c.month, c.day);
  return out;
}

// Every mail row shown formats one: the date is worked out once.
std::string utc_time(int64_t seconds) {
  const Civil c = civil(seconds);
  char out[64];
  // Leftover seconds are dropped, not rounded.
  std::snprintf(out, sizeof out, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 " %02" PRId64 ":%02" PRId64, c.year, c.month,
                c.day, c.second_of_day / 3600, c.second_of_day % 3600 / 60);
  return out;
}

}  // namespace ops
