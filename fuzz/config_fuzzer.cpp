// Fuzzes the configuration loader the way start-up drives it: one YAML file with KORVANE__
// environment overrides, decoded into the service's record, then checked by Validate.
//
// Input: the YAML text, then optionally a NUL byte followed by environment variables, one
// NAME=value per line. Properties checked beyond "no crash, no leak, no hang, bounded memory":
// a record that loads survives an encode/decode round trip unchanged, and Validate accepts or
// refuses it without throwing for either generation.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "app/service_config.hpp"
#include "config/config.hpp"
#include "dhs/generations.hpp"

namespace {

using korvane::app::Config;
namespace config = korvane::config;

config::Environment ParseEnvironment(std::string_view text) {
  config::Environment env;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string yaml(input.substr(0, nul));
  config::Environment env = nul == std::string_view::npos ? config::Environment{}
                                                          : ParseEnvironment(input.substr(nul + 1));

  auto loaded = config::LoadMultiple<Config>("korvane", config::MemoryFileSystem({{"k.yml", yaml}}),
                                             {"k.yml"}, config::EnvMapping{}, std::move(env));
  if (!loaded) {
    if (loaded.error().Text().empty()) std::abort();  // every refusal says why
    return 0;
  }

  // What was loaded decodes back to itself.
  const config::Tree encoded = config::Encode(*loaded);
  Config again{};
  if (!config::Decode(encoded, again)) std::abort();
  if (!(config::Encode(again) == encoded)) std::abort();

  for (const korvane::dhs::Generation& generation : korvane::dhs::Generations()) {
    if (auto valid = korvane::app::Validate(*loaded, generation.version); !valid) {
      if (valid.error().Text().empty()) std::abort();
    }
  }
  return 0;
}
