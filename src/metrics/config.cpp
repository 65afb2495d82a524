/*
 * Validates the metrics settings and builds and formats the build information. The free Validate
 * rejects an absent section and hands a present one to Config::Validate, which consults the
 * Prometheus section last, so the first broken rule decides the error. NewBuildInfoConfig stores
 * the start time together with its UTC offset, the pair FormatRFC3339 needs to print local time.
 */
#include "metrics/config.hpp"

#include <fmt/format.h>

#include "common/civil_time.hpp"

namespace korvane::metrics {

const Error kErrConfigNil("config cannot be nil");
const Error kErrNoMetricsTypes("no metrics types enabled");
const Error kErrPortZero("port cannot be zero when prometheus is enabled");

Status PrometheusConfig::Validate() const {
  if (enabled && port == 0) return Fail(kErrPortZero);
  return {};
}

Status Config::Validate() const {
  // A Prometheus section that is present but disabled counts as off, the same as an absent one.
  if (!chain_monitoring && (!prometheus || !prometheus->enabled)) return Fail(kErrNoMetricsTypes);
  if (prometheus) return prometheus->Validate();
  return {};
}

Status Validate(const std::optional<Config>& config) {
  if (!config) return Fail(kErrConfigNil);
  return config->Validate();
}

BuildInfoConfig NewBuildInfoConfig(std::string app_name, std::string version,
                                   std::string build_date,
                                   std::chrono::system_clock::time_point start_time) {
  BuildInfoConfig c;
  c.enabled = true;
  c.app_name = std::move(app_name);
  c.version = std::move(version);
  c.build_date = std::move(build_date);
  c.start_time = start_time;
  c.start_time_utc_offset = LocalUTCOffset(start_time);
  return c;
}

std::string FormatRFC3339(std::chrono::system_clock::time_point time,
                          std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  // The offset is added before the split into date and time, so the date rolls over too: 23:30:00
  // at +3600 s prints 00:30:00 of the next day.
  const auto local = floor<seconds>(time) + utc_offset;
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (utc_offset == seconds::zero()) return out + "Z";
  const auto minutes_offset = duration_cast<minutes>(utc_offset).count();
  // The sign is printed separately, since / and % on a negative number both give negative parts:
  // -5400 s is -90 minutes, magnitude 90, hence "-01:30".
  const auto magnitude = minutes_offset < 0 ? -minutes_offset : minutes_offset;
  out +=
      fmt::format("{}{:02}:{:02}", minutes_offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out;
}

std::string ToolchainVersion() {
#if defined(__clang__)
  return "clang++ " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace korvane::metrics
