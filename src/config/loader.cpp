/*
 * Builds one key tree out of layers, each laid over the ones before it: the caller's base, the
 * configuration files in list order, the environment variables under a prefix, and last the
 * variables named in a custom mapping. File text is parsed as YAML and converted node by node to a
 * Tree whose scalars stay text, while a variable's name gives its key path. Failures travel as
 * Result values, and a yaml-cpp exception from parsing is turned into one as well.
 */
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/config.hpp"

extern char** environ;

namespace korvane::config {

namespace {

// Guards against alias cycles and absurd nesting in a hand-written file.
constexpr int kMaxDepth = 64;

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The search resumes after the inserted text, so replacements are not scanned again: with "__" to
// ".", "a___b" becomes "a._b". `from` must not be empty, or the loop would match forever.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

Result<std::string> ReadOsFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  std::string content;
  char buffer[8192];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, n);
    // A short read means end of file or an error, and ferror below tells which. A file of exactly
    // 8192 bytes takes a second read that returns 0.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return Fail(Errorf("read {}: {}", path, std::strerror(errno)));
  return content;
}

Result<Tree> ToTree(const YAML::Node& node, int depth) {
  if (depth > kMaxDepth) return Fail(Error("nesting too deep"));
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Tree();
    case YAML::NodeType::Scalar:
      return Tree::Scalar(node.Scalar());
    case YAML::NodeType::Sequence: {
      std::vector<Tree> items;
      items.reserve(node.size());
      for (const auto& item : node) {
        auto converted = ToTree(item, depth + 1);
        if (!converted) return converted;
        items.push_back(std::move(*converted));
      }
      return Tree::Sequence(std::move(items));
    }
    case YAML::NodeType::Map: {
      Tree tree = Tree::Mapping();
      for (const auto& entry : node) {
        // A null key is let through and stored below as the empty string.
        if (!entry.first.IsScalar() && !entry.first.IsNull()) {
          return Fail(Error("a key that is a list or a mapping is not supported"));
        }
        auto converted = ToTree(entry.second, depth + 1);
        if (!converted) return converted;
        tree.Set(entry.first.IsScalar() ? entry.first.Scalar() : std::string(),
                 std::move(*converted));
      }
      return tree;
    }
  }
  return Tree();
}

Result<Tree> ParseYaml(const std::string& path, const std::string& content) {
  YAML::Node root;
  try {
    root = YAML::Load(content);
  } catch (const YAML::Exception& e) {
    return Fail(Errorf("cannot parse {}: {}", path, e.what()));
  }
  auto tree = ToTree(root, 0);
  if (!tree) return Fail(Error::Wrap(fmt::format("cannot parse {}", path), tree.error()));
  // An empty file parses to null, which is accepted and changes nothing when merged.
  if (!tree->IsNull() && !tree->IsMapping()) {
    return Fail(Errorf("cannot parse {}: the top level is not a mapping of keys", path));
  }
  return tree;
}

// The environment variables in name order, so that the outcome of overlapping names (such as
// KORVANE__DHS and KORVANE__DHS__PORT) does not depend on the order the platform set them in.
Environment Sorted(const Environment& environment) {
  Environment out = environment;
  // The shorter name sorts first, so KORVANE__DHS sets a scalar that KORVANE__DHS__PORT then
  // replaces with a mapping. Stability keeps repeated names in their given order, so the last one
  // wins.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

Environment ProcessEnvironment() {
  Environment out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Only the first '=' separates: "A=b=c" gives the name A and the value "b=c".
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return out;
}

FileSystem MemoryFileSystem(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const std::string& path) -> Result<std::string> {
    if (auto it = files.find(path); it != files.end()) return it->second;
    return Fail(Errorf("open {}: file does not exist", path));
  };
}

Result<Tree> LayeredTree(Tree base, std::string_view prefix, const FileSystem& filesystem,
                         const std::vector<std::string>& config_file_paths,
                         const std::optional<EnvMapping>& custom_env_to_config_mapping,
                         const Environment& environment) {
  std::vector<Error> file_errors;
  std::size_t loaded = 0;
  for (const auto& path : config_file_paths) {
    auto content = filesystem ? filesystem(path) : ReadOsFile(path);
    if (!content) {
      file_errors.push_back(content.error());
      continue;
    }
    auto tree = ParseYaml(path, *content);
    if (!tree) {
      file_errors.push_back(tree.error());
      continue;
    }
    base.Merge(*tree);
    ++loaded;
  }
  // A file that cannot be read or parsed is passed over as long as another one loads; the call
  // fails only when paths were given and none loaded.
  if (loaded == 0 && !file_errors.empty()) {
    return Fail(file_errors.size() == 1 ? file_errors.front() : Error::Join(file_errors));
  }

  const Environment variables = Sorted(environment);

  // An empty prefix matches every name, so the whole environment then becomes keys.
  const std::string env_prefix = prefix.empty() ? std::string() : UpperAscii(prefix) + "__";
  Tree from_prefix = Tree::Mapping();
  for (const auto& [name, value] : variables) {
    if (!name.starts_with(env_prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(env_prefix.size());
    if (rest.empty()) continue;
    // With the prefix korvane, KORVANE__DHS__PORT leaves DHS__PORT, which becomes dhs.port. A
    // single underscore stays part of the key.
    const std::string key_path = ReplaceAll(LowerAscii(rest), "__", ".");
    from_prefix.SetPath(SplitKeyPath(key_path), Tree::Scalar(value));
  }
  // The variables are gathered in a tree of their own because SetPath matches exact spelling only,
  // while Merge lets the lower-cased dhs land on a file's Dhs.
  base.Merge(from_prefix);

  if (custom_env_to_config_mapping) {
    Tree mapped = Tree::Mapping();
    for (const auto& [name, value] : variables) {
      const auto it = custom_env_to_config_mapping->find(name);
      if (it == custom_env_to_config_mapping->end()) continue;
      mapped.SetPath(SplitKeyPath(it->second), Tree::Scalar(value));
    }
    base.Merge(mapped);
  }
  return base;
}

}  // namespace korvane::config
