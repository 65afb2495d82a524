#include "metrics/config.hpp"

#include <fmt/format.h>

#include <ctime>

namespace korvane::metrics {

const Error ErrConfigNil("config cannot be nil");
const Error ErrNoMetricsTypes("no metrics types enabled");
const Error ErrPortZero("port cannot be zero when prometheus is enabled");

Status PrometheusConfig::Validate() const {
  if (Enabled && Port == 0) return fail(ErrPortZero);
  return {};
}

Status Config::Validate() const {
  if (!ChainMonitoring && (!Prometheus || !Prometheus->Enabled)) return fail(ErrNoMetricsTypes);
  if (Prometheus) return Prometheus->Validate();
  return {};
}

Status Validate(const std::optional<Config>& config) {
  if (!config) return fail(ErrConfigNil);
  return config->Validate();
}

BuildInfoConfig NewBuildInfoConfig(std::string appName, std::string version, std::string buildDate,
                                   std::chrono::system_clock::time_point startTime) {
  BuildInfoConfig c;
  c.Enabled = true;
  c.AppName = std::move(appName);
  c.Version = std::move(version);
  c.BuildDate = std::move(buildDate);
  c.StartTime = startTime;
  const std::time_t t = std::chrono::system_clock::to_time_t(startTime);
  std::tm local{};
  if (localtime_r(&t, &local) != nullptr)
    c.StartTimeUTCOffset = std::chrono::seconds(local.tm_gmtoff);
  return c;
}

std::string FormatRFC3339(std::chrono::system_clock::time_point time,
                          std::chrono::seconds utcOffset) {
  using namespace std::chrono;
  const auto local = floor<seconds>(time) + utcOffset;
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (utcOffset == seconds::zero()) return out + "Z";
  const auto minutesOffset = duration_cast<minutes>(utcOffset).count();
  const auto magnitude = minutesOffset < 0 ? -minutesOffset : minutesOffset;
  out +=
      fmt::format("{}{:02}:{:02}", minutesOffset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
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
