#pragma once

// Calendar fields of a time point whatever the width of time_t. gmtime_r and localtime_r with a
// 32-bit time_t (Debian's armhf) end at 2038-01-19T03:14:07Z; std::chrono's calendar covers the
// whole range of system_clock.
//
//   const CivilTime utc = UTCCivilTime(now);
//   const CivilTime local = UTCCivilTime(now + LocalUTCOffset(now));
// Thread-safety: free functions; LocalUTCOffset reads the process's time zone like localtime_r.

#include <chrono>
#include <ctime>
#include <limits>

namespace korvane {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The calendar date and time of day of `t` read as UTC, to the whole second below.
inline CivilTime UTCCivilTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss hms(secs - day);
  return {static_cast<int>(ymd.year()),
          static_cast<int>(unsigned{ymd.month()}),
          static_cast<int>(unsigned{ymd.day()}),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count())};
}

// The local zone's offset from UTC at `t`, as localtime_r gives it. Beyond the range of time_t
// it is the offset at a time whole 28-year cycles nearer: between 1901 and 2099 the calendar
// repeats its weekdays and leap days every 28 years, so summer time that follows the zone's rule
// falls on the same dates.
inline std::chrono::seconds LocalUTCOffset(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  using Limits = std::numeric_limits<std::time_t>;
  constexpr seconds kCycle = days{28 * 365 + 7};
  auto secs = floor<seconds>(t).time_since_epoch();
  while (secs.count() > Limits::max()) secs -= kCycle;
  while (secs.count() < Limits::min()) secs += kCycle;
  const auto tt = static_cast<std::time_t>(secs.count());
  std::tm local{};
  if (localtime_r(&tt, &local) == nullptr) return seconds{0};
  return seconds{local.tm_gmtoff};
}

}  // namespace korvane
