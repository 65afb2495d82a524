#pragma once

// The layered configuration loader: a record's own values, then YAML files, then environment
// variables, written back into the record.
//
// The loader knows no keys of its own. A record lists its fields, with their YAML key names, in a
// Describe function found by argument-dependent lookup:
//
//   struct ServiceConfig { std::int64_t port = 0; };
//   template <typename V> void Describe(V& v, ServiceConfig& c) { v("port", c.port); }
//
// Field types: bool, integers, double, std::string, std::chrono durations, std::optional<T>
// (absent key: nullopt), std::vector<T> (a YAML list), std::map<std::string, T> and nested
// records, each of these in any combination. Key paths join the levels with ".", as in
// "dhs.timeout_in_seconds"; list items show as "logging.log_files[0]".
//
// Thread-safety: the load functions share no state and may run concurrently, except that reading
// the process environment races with setenv elsewhere in the process.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "config/detail/codec.hpp"
#include "config/known_keys.hpp"
#include "config/tree.hpp"

namespace korvane::config {

// A read-only file tree: the content at a path, or the error of reading it. An empty function
// stands for the operating system's files.
using FileSystem = std::function<Result<std::string>(const std::string& path)>;

// Environment variables as (name, value) pairs.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Environment variable name -> key path, as in {"KAVU_RSU_NR", "service.rsu"}.
using EnvMapping = std::map<std::string, std::string>;

// A snapshot of the process environment (environ).
Environment ProcessEnvironment();

// A file tree held in memory, path -> content; other paths fail as missing files.
FileSystem MemoryFileSystem(std::map<std::string, std::string> files);

// Writes `tree` into `record` by the key names its Describe function gives; the decoder's errors
// for every bad value, joined.
template <Describable T>
Status Decode(const Tree& tree, T& record) {
  detail::DecodeErrors errors;
  detail::Decode(tree, record, std::string(), errors);
  if (errors.errors.empty()) return {};
  if (errors.errors.size() == 1) return Fail(errors.errors.front());
  return Fail(Error::Join(errors.errors));
}

// The record as a key tree; an absent optional becomes a null node.
template <Describable T>
Tree Encode(const T& record) {
  return detail::Encode(record);
}

// The key tree of every layer above the record's own values, laid over `base`: files (from
// `filesystem`, or the operating system when empty), then the environment variables under
// `prefix`, then the variables named by `custom_env_to_config_mapping` when one is given. With
// `check`, every key of a file and every variable under a non-empty `prefix` that its schema does
// not know is appended to check->unknown (a variable with its name); the variables of the mapping
// are the caller's own choice and are not checked.
Result<Tree> LayeredTree(Tree base, std::string_view prefix, const FileSystem& filesystem,
                         const std::vector<std::string>& config_file_paths,
                         const std::optional<EnvMapping>& custom_env_to_config_mapping,
                         const Environment& environment, KeyCheck* check = nullptr);

// Fills `config` from, lowest layer first: its current values; the files in order (a file that
// cannot be read or parsed is skipped while another one loads; when none loads, their errors
// joined are returned); every variable beginning with PREFIX__ (prefix upper-cased; the rest
// lower-cased with "__" as the level separator, so KORVANE__DHS_TRDP__PORT sets dhs_trdp.port;
// an empty prefix takes every variable); and, when given, each variable named in the mapping
// under its mapped key path. Later layers override earlier ones key by key, sections merge.
// `environment` defaults to the process environment. After a decoding error `config` may be
// partly written. With `unknown_keys`, the keys of the files and the PREFIX__ variables that no
// field of the record reads are appended there (see known_keys.hpp); they fail nothing.
// A file does not parse when it is larger than 1 MiB, repeats a key within one mapping, nests
// deeper than 64 levels, or stands (through aliases) for more than 10000 values or 1 MiB of keys
// and scalars.
template <Describable T>
Status LoadIntoMultiple(T& config, std::string_view prefix, const FileSystem& filesystem,
                        const std::vector<std::string>& config_file_paths,
                        const std::optional<EnvMapping>& custom_env_to_config_mapping,
                        std::optional<Environment> environment = std::nullopt,
                        std::vector<UnknownKey>* unknown_keys = nullptr) {
  std::optional<KeyCheck> check;
  if (unknown_keys != nullptr) check.emplace(KeyCheck{.schema = SchemaOf<T>(), .unknown = {}});
  auto tree = LayeredTree(
      Encode(config), prefix, filesystem, config_file_paths, custom_env_to_config_mapping,
      environment ? *environment : ProcessEnvironment(), check ? &*check : nullptr);
  if (!tree) return Fail(tree.error());
  if (check) {
    unknown_keys->insert(unknown_keys->end(), std::make_move_iterator(check->unknown.begin()),
                         std::make_move_iterator(check->unknown.end()));
  }
  return Decode(*tree, config);
}

// LoadIntoMultiple into a fresh, value-initialised record; no record on error.
template <Describable T>
Result<T> LoadMultiple(std::string_view prefix, const FileSystem& filesystem,
                       const std::vector<std::string>& config_file_paths,
                       const std::optional<EnvMapping>& custom_env_to_config_mapping,
                       std::optional<Environment> environment = std::nullopt,
                       std::vector<UnknownKey>* unknown_keys = nullptr) {
  T config{};
  if (auto status =
          LoadIntoMultiple(config, prefix, filesystem, config_file_paths,
                           custom_env_to_config_mapping, std::move(environment), unknown_keys);
      !status) {
    return Fail(status.error());
  }
  return config;
}

// The service's load: the one file `config_file_path` (from the command line), read from the
// operating system, with the service name as environment prefix and the process environment;
// the unknown keys go to `unknown_keys` when given.
template <Describable T>
Result<T> LoadForService(std::string_view service_name, const std::string& config_file_path,
                         const std::optional<EnvMapping>& custom_env_to_config_mapping,
                         std::vector<UnknownKey>* unknown_keys = nullptr) {
  return LoadMultiple<T>(service_name, FileSystem{}, {config_file_path},
                         custom_env_to_config_mapping, std::nullopt, unknown_keys);
}

}  // namespace korvane::config
