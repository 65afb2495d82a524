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

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

Result<std::string> read_os_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return fail(errorf("open {}: {}", path, std::strerror(errno)));
  std::string content;
  char buffer[8192];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return fail(errorf("read {}: {}", path, std::strerror(errno)));
  return content;
}

Result<Tree> to_tree(const YAML::Node& node, int depth) {
  if (depth > kMaxDepth) return fail(Error("nesting too deep"));
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Tree();
    case YAML::NodeType::Scalar:
      return Tree::scalar(node.Scalar());
    case YAML::NodeType::Sequence: {
      std::vector<Tree> items;
      items.reserve(node.size());
      for (const auto& item : node) {
        auto converted = to_tree(item, depth + 1);
        if (!converted) return converted;
        items.push_back(std::move(*converted));
      }
      return Tree::sequence(std::move(items));
    }
    case YAML::NodeType::Map: {
      Tree tree = Tree::mapping();
      for (const auto& entry : node) {
        if (!entry.first.IsScalar() && !entry.first.IsNull()) {
          return fail(Error("a key that is a list or a mapping is not supported"));
        }
        auto converted = to_tree(entry.second, depth + 1);
        if (!converted) return converted;
        tree.set(entry.first.IsScalar() ? entry.first.Scalar() : std::string(),
                 std::move(*converted));
      }
      return tree;
    }
  }
  return Tree();
}

Result<Tree> parse_yaml(const std::string& path, const std::string& content) {
  YAML::Node root;
  try {
    root = YAML::Load(content);
  } catch (const YAML::Exception& e) {
    return fail(errorf("cannot parse {}: {}", path, e.what()));
  }
  auto tree = to_tree(root, 0);
  if (!tree) return fail(Error::wrap(fmt::format("cannot parse {}: %w", path), tree.error()));
  if (!tree->is_null() && !tree->is_mapping()) {
    return fail(errorf("cannot parse {}: the top level is not a mapping of keys", path));
  }
  return tree;
}

// The environment variables in name order, so that the outcome of overlapping names (such as
// KORVANE__DHS and KORVANE__DHS__PORT) does not depend on the order the platform set them in.
Environment sorted(const Environment& environment) {
  Environment out = environment;
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

Environment process_environment() {
  Environment out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return out;
}

FileSystem memory_file_system(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const std::string& path) -> Result<std::string> {
    if (auto it = files.find(path); it != files.end()) return it->second;
    return fail(errorf("open {}: file does not exist", path));
  };
}

Result<Tree> layered_tree(Tree base, std::string_view prefix, const FileSystem& filesystem,
                          const std::vector<std::string>& configFilePaths,
                          const std::optional<EnvMapping>& customEnvToConfigMapping,
                          const Environment& environment) {
  std::vector<Error> file_errors;
  std::size_t loaded = 0;
  for (const auto& path : configFilePaths) {
    auto content = filesystem ? filesystem(path) : read_os_file(path);
    if (!content) {
      file_errors.push_back(content.error());
      continue;
    }
    auto tree = parse_yaml(path, *content);
    if (!tree) {
      file_errors.push_back(tree.error());
      continue;
    }
    base.merge(*tree);
    ++loaded;
  }
  if (loaded == 0 && !file_errors.empty()) {
    return fail(file_errors.size() == 1 ? file_errors.front() : Error::join(file_errors));
  }

  const Environment variables = sorted(environment);

  const std::string env_prefix = prefix.empty() ? std::string() : upper_ascii(prefix) + "__";
  Tree from_prefix = Tree::mapping();
  for (const auto& [name, value] : variables) {
    if (!name.starts_with(env_prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(env_prefix.size());
    if (rest.empty()) continue;
    const std::string key_path = replace_all(lower_ascii(rest), "__", ".");
    from_prefix.set_path(split_key_path(key_path), Tree::scalar(value));
  }
  base.merge(from_prefix);

  if (customEnvToConfigMapping) {
    Tree mapped = Tree::mapping();
    for (const auto& [name, value] : variables) {
      const auto it = customEnvToConfigMapping->find(name);
      if (it == customEnvToConfigMapping->end()) continue;
      mapped.set_path(split_key_path(it->second), Tree::scalar(value));
    }
    base.merge(mapped);
  }
  return base;
}

}  // namespace korvane::config
