#pragma once

#include <cstdint>
#include <string>

// Times as the window and the quoted replies show them: UTC, the proleptic Gregorian calendar.
namespace ops {

// "{year}-{month}-{day}" of `seconds` since the Unix epoch, in UTC.
std::string utc_date(int64_t seconds);
// "{year}-{month}-{day} {hour}:{minute}" in UTC: how the mail list shows a time.
std::string utc_time(int64_t seconds);

}  // namespace ops
