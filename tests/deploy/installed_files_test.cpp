// The files an installation puts on the unit: the configuration loads through the service's own
// loader and passes its start-up checks, and it, the example and the systemd unit agree on the
// paths the service reads and writes.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/service_config.hpp"
#include "chainmonitoring/config.hpp"
#include "config/command_line.hpp"
#include "config/config.hpp"

namespace korvane::app {
namespace {

const std::filesystem::path kSource = KORVANE_SOURCE_DIR;

Result<Config> LoadFile(const std::filesystem::path& path) {
  return config::LoadMultiple<Config>("korvane", {}, {path.string()}, config::EnvMapping{},
                                      config::Environment{});
}

// Every key path of a YAML tree ("logging.log_files.filename"; list entries share one path).
void KeyPaths(const YAML::Node& node, const std::string& prefix, std::set<std::string>& out) {
  if (node.IsMap()) {
    for (const auto& entry : node) {
      const std::string path = prefix.empty() ? entry.first.as<std::string>()
                                              : prefix + "." + entry.first.as<std::string>();
      out.insert(path);
      KeyPaths(entry.second, path, out);
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) KeyPaths(item, prefix, out);
  }
}

// The unit's settings, key to every value given for it.
std::multimap<std::string, std::string> UnitSettings() {
  std::ifstream in(kSource / "packaging/korvane.service.in");
  std::multimap<std::string, std::string> settings;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    settings.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return settings;
}

std::string Only(const std::multimap<std::string, std::string>& settings, const std::string& key) {
  EXPECT_EQ(settings.count(key), 1u) << key;
  const auto it = settings.find(key);
  return it == settings.end() ? "" : it->second;
}

TEST(InstalledConfig, LoadsAndPassesTheStartupChecksOfBothGenerations) {
  auto cfg = LoadFile(kSource / "etc/korvane.yml");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_TRUE(Validate(*cfg, DHSStatusVersion::kV1).has_value());
  EXPECT_TRUE(Validate(*cfg, DHSStatusVersion::kV2).has_value());
  EXPECT_TRUE(chainmonitoring::Validate(cfg->chain_monitoring).has_value());
  EXPECT_TRUE(metrics::Validate(cfg->metrics).has_value());
  ASSERT_TRUE(cfg->metrics && cfg->metrics->prometheus);
  EXPECT_TRUE(cfg->metrics->prometheus->enabled);
  EXPECT_FALSE(cfg->out_endpoint.empty());
}

TEST(InstalledConfig, WritesWhereTheUnitLetsItWrite) {
  auto cfg = LoadFile(kSource / "etc/korvane.yml");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  const auto unit = UnitSettings();

  // Spool files go where the Checkmk agent looks by default, which the unit makes writable.
  ASSERT_TRUE(cfg->chain_monitoring);
  EXPECT_EQ(cfg->chain_monitoring->spool_directory, chainmonitoring::kDefaultSpoolDirectory);
  EXPECT_FALSE(cfg->chain_monitoring->is_disabled);
  EXPECT_EQ(Only(unit, "ReadWritePaths"),
            "-" + std::string(chainmonitoring::kDefaultSpoolDirectory));

  // Every log file lies in the directory systemd makes for the service (LogsDirectory=).
  ASSERT_FALSE(cfg->logging.log_files.empty());
  const std::filesystem::path logs = "/var/log/" + Only(unit, "LogsDirectory");
  for (const auto& file : cfg->logging.log_files) {
    EXPECT_EQ(std::filesystem::path(file.filename).parent_path(), logs) << file.filename;
  }

  // The outbox lies in the directory systemd makes for the service (StateDirectory=).
  EXPECT_EQ(std::filesystem::path(cfg->outbox.directory).parent_path(),
            "/var/lib/" + Only(unit, "StateDirectory"));

  // The unit starts the service on the file the service reads by default, with the
  // environment file the package installs.
  EXPECT_EQ(Only(unit, "ExecStart"), "@KORVANE_BINDIR@/korvane -config " +
                                         config::DefaultConfigPath("/etc/kavu", "korvane"));
  EXPECT_EQ(Only(unit, "EnvironmentFile"), "/etc/default/korvane");
  EXPECT_EQ(Only(unit, "User"), "korvane");
}

TEST(InstalledConfig, TheUnitWatchesTheServiceAndHasNoReload) {
  const auto unit = UnitSettings();
  // The service pings at half the period while its loops check in.
  EXPECT_EQ(Only(unit, "WatchdogSec"), "30s");
  // The configuration is read only at start: a reload would do nothing.
  EXPECT_EQ(unit.count("ExecReload"), 0u);
}

TEST(InstalledConfig, InstalledAndExampleFilesHaveNoUnknownKey) {
  for (const char* file : {"etc/korvane.yml", "etc/korvane.example.yml"}) {
    std::vector<config::UnknownKey> unknown;
    auto cfg = config::LoadMultiple<Config>("korvane", {}, {(kSource / file).string()},
                                            config::EnvMapping{}, config::Environment{}, &unknown);
    ASSERT_TRUE(cfg.has_value()) << file << ": " << cfg.error().Text();
    for (const auto& key : unknown) ADD_FAILURE() << file << ": " << config::UnknownKeyText(key);
  }
}

TEST(InstalledConfig, EveryKeyIsExplainedInTheExample) {
  std::set<std::string> installed, example;
  KeyPaths(YAML::LoadFile((kSource / "etc/korvane.yml").string()), "", installed);
  KeyPaths(YAML::LoadFile((kSource / "etc/korvane.example.yml").string()), "", example);
  for (const auto& key : installed) EXPECT_TRUE(example.contains(key)) << key;
}

TEST(InstalledConfig, ConffilesAreTheFilesInstalledUnderEtc) {
  std::ifstream in(kSource / "packaging/debian/conffiles");
  std::set<std::string> conffiles;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) conffiles.insert(line);
  }
  EXPECT_EQ(conffiles, (std::set<std::string>{config::DefaultConfigPath("/etc/kavu", "korvane"),
                                              "/etc/default/korvane"}));
}

}  // namespace
}  // namespace korvane::app
