/*
 * Builds the process metric families afresh on each Collect from three independent sources: the
 * stat files under /proc, the descriptor directory and the resource limit. Each reader returns
 * nullopt when its source cannot be read or parsed, and Collect then leaves out the families that
 * depend on it instead of reporting a zero. CPU time, memory and start time come from one ReadStat
 * call, so those four appear or vanish together.
 */
#include "metrics/detail/process_collector.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::metrics::detail {

namespace {

struct ProcStat {
  double cpu_seconds = 0;
  double start_time = 0;
  double virtual_bytes = 0;
  double resident_bytes = 0;
};

// Seconds since the Unix epoch at which the system booted. Reads the first word of each line and
// discards the rest until the btime line turns up.
std::optional<double> BootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      double value = 0;
      if (in >> value) return value;
      return std::nullopt;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

std::optional<ProcStat> ReadStat() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name in parentheses may hold spaces and parentheses itself.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Splitting starts after the last parenthesis, so a command name such as "a) b" cannot shift the
  // field positions. The index into f is the field number of the proc manual minus 3: starttime,
  // field 22, is f[19].
  std::istringstream fields(line.substr(close + 1));
  std::vector<std::string> f;  // f[0] is field 3 (state)
  for (std::string word; fields >> word;) f.push_back(word);
  // The highest index used below is f[21], hence at least 22 words.
  if (f.size() < 22) return std::nullopt;

  const long ticks = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  // Both values are used as factors below, and sysconf reports failure as -1.
  if (ticks <= 0 || page <= 0) return std::nullopt;
  const auto boot = BootTime();
  if (!boot) return std::nullopt;
  try {
    ProcStat s;
    // With 100 ticks a second, utime 250 and stime 50 give 3 CPU seconds, and a starttime of 5000
    // on a boot time of 1700000000 gives 1700000050.
    const double hz = static_cast<double>(ticks);
    s.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / hz;       // utime + stime
    s.start_time = *boot + std::stod(f[19]) / hz;                     // starttime since boot
    s.virtual_bytes = std::stod(f[20]);                               // vsize
    s.resident_bytes = std::stod(f[21]) * static_cast<double>(page);  // rss pages
    return s;
  } catch (...) {
    // std::stod throws on a word that is not a number or is out of range; one bad field drops the
    // whole result.
    return std::nullopt;
  }
}

std::optional<double> OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    // Every directory lists these two entries, and they are not descriptors.
    if (name != "." && name != "..") ++count;
  }
  closedir(dir);
  return count;
}

std::optional<double> MaxFds() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  // RLIM_INFINITY is a marker, not a count; cast to double it would show up as a huge limit. The
  // soft limit is used, since that is the one the kernel enforces.
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<double>::infinity();
  return static_cast<double>(limit.rlim_cur);
}

// Appends a family with a single unlabelled series. The value goes into the member that matches
// `type`; any type other than Counter is stored as a gauge, so another type needs its own branch
// here.
void Add(std::vector<prometheus::MetricFamily>& out, std::string name, std::string help,
         prometheus::MetricType type, double value) {
  prometheus::ClientMetric metric;
  if (type == prometheus::MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  out.push_back(prometheus::MetricFamily{
      .name = std::move(name), .help = std::move(help), .type = type, .metric = {metric}});
}

}  // namespace

// The registry reserves all of these names, even when a scrape yields only some of the families. A
// family added to Collect needs its name here too, or another collectable could take it.
const std::vector<std::string>& ProcessCollector::Names() {
  static const std::vector<std::string> kNames = {"process_cpu_seconds_total",
                                                  "process_open_fds",
                                                  "process_max_fds",
                                                  "process_virtual_memory_bytes",
                                                  "process_resident_memory_bytes",
                                                  "process_start_time_seconds"};
  return kNames;
}

std::vector<prometheus::MetricFamily> ProcessCollector::Collect() const {
  using prometheus::MetricType;
  std::vector<prometheus::MetricFamily> out;
  if (const auto stat = ReadStat()) {
    Add(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
        MetricType::Counter, stat->cpu_seconds);
    Add(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
        stat->virtual_bytes);
    Add(out, "process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
        stat->resident_bytes);
    Add(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
        MetricType::Gauge, stat->start_time);
  }
  if (const auto fds = OpenFds()) {
    Add(out, "process_open_fds", "Number of open file descriptors.", MetricType::Gauge, *fds);
  }
  if (const auto limit = MaxFds()) {
    Add(out, "process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
        *limit);
  }
  return out;
}

}  // namespace korvane::metrics::detail
