/*
 * Builds the key tree that a record is decoded from, by laying configuration sources over a base
 * tree in rising priority. LayeredTree reads each file through the given file system or
 * ReadOsFile, passes the text to ParseYAML, and merges the result before the two sets of
 * environment variables. ParseYAML uses a new TreeBuilder for each document, whose counters limit
 * what that document may expand to. Failures travel as Result values, and exceptions raised while
 * parsing are turned into them.
 */
#include "config/config.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace korvane::config {

namespace {

// Guards against alias cycles and absurd nesting in a hand-written file.
constexpr int kMaxDepth = 64;

// A configuration file is a few kilobytes. These bounds keep a hostile one (aliases that refer to
// aliases double the tree at each level: a few hundred bytes can stand for gigabytes) from
// exhausting memory: the file itself, and the tree it expands to.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// Counts visits, not distinct nodes: a list reached through three aliases counts three times, with
// its items. Keys are not counted here, but their bytes count as text.
constexpr std::size_t kMaxNodes = 10000;
constexpr std::size_t kMaxTextBytes = 1024 * 1024;  // keys and scalars after expansion

std::string LowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string UpperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The search resumes after the inserted text, so a replacement is not scanned again: "a___b" with
// "__" to "." becomes "a._b". `from` must not be empty, since an empty text matches at every
// position.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

Result<std::string> ReadOsFile(const std::string& path) {
  // The unique_ptr closes the file on each return path, and does not call fclose when the open
  // failed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  std::string content;
  char buffer[8192];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, n);
    // Checked after each block, so an oversized file is given up at most one buffer past the limit
    // instead of being read to its end.
    if (content.size() > kMaxFileBytes) {
      return Fail(Errorf("read {}: larger than {} bytes", path, kMaxFileBytes));
    }
    // A short block means either the end of the file or a read error; the ferror test after the
    // loop tells them apart.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return Fail(Errorf("read {}: {}", path, std::strerror(errno)));
  return content;
}

// "line 3, column 5" (yaml-cpp counts from 0).
std::string Position(const YAML::Mark& mark) {
  return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1);
}

// Turns the parsed document into a key tree, counting what aliases expand to.
class TreeBuilder {
 public:
  // Converts depth first, and the first error ends the whole walk. The root has depth 0, so a node
  // at depth 64 is accepted and one at 65 fails. An alias leads to the same node again, so a cycle
  // keeps descending until a limit stops it.
  Result<Tree> Build(const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) return Fail(Errorf("{}: nesting too deep", Position(node.Mark())));
    if (++nodes_ > kMaxNodes) {
      return Fail(Errorf("{}: more than {} values once aliases are expanded", Position(node.Mark()),
                         kMaxNodes));
    }
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return Tree();
      case YAML::NodeType::Scalar:
        // The size is counted before the text is copied into the tree, so the copy that would pass
        // the limit is not made.
        if (!CountText(node.Scalar().size())) return Fail(TextTooLong(node));
        return Tree::Scalar(node.Scalar());
      case YAML::NodeType::Sequence: {
        std::vector<Tree> items;
        for (const auto& item : node) {
          auto converted = Build(item, depth + 1);
          if (!converted) return converted;
          items.push_back(std::move(*converted));
        }
        return Tree::Sequence(std::move(items));
      }
      case YAML::NodeType::Map: {
        Tree tree = Tree::Mapping();
        for (const auto& entry : node) {
          if (!entry.first.IsScalar() && !entry.first.IsNull()) {
            return Fail(Errorf("{}: a key that is a list or a mapping is not supported",
                               Position(entry.first.Mark())));
          }
          // A null key, as in "~: 1", becomes the empty key.
          std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
          if (!CountText(key.size())) return Fail(TextTooLong(entry.first));
          // YAML requires the keys of one mapping to differ; a repeated key is a mistake
          // in the file, not an override.
          if (HasExactKey(tree, key)) {
            return Fail(Errorf("{}: duplicate key \"{}\"", Position(entry.first.Mark()), key));
          }
          auto converted = Build(entry.second, depth + 1);
          if (!converted) return converted;
          tree.Set(std::move(key), std::move(*converted));
        }
        return tree;
      }
    }
    return Tree();
  }

 private:
  // Compares byte for byte and scans the entries for each new key; the limit on nodes bounds that
  // work.
  static bool HasExactKey(const Tree& tree, const std::string& key) {
    return std::ranges::any_of(tree.Entries(), [&](const Tree::Entry& e) { return e.key == key; });
  }
  // Adds to the total for the whole document and returns false once it passes the limit. The total
  // is not reduced again, so callers must give up on false.
  bool CountText(std::size_t n) {
    text_bytes_ += n;
    return text_bytes_ <= kMaxTextBytes;
  }
  static Error TextTooLong(const YAML::Node& node) {
    return Errorf("{}: more than {} bytes of text once aliases are expanded", Position(node.Mark()),
                  kMaxTextBytes);
  }

  std::size_t nodes_ = 0;
  std::size_t text_bytes_ = 0;
};

Result<Tree> ParseYAML(const std::string& path, const std::string& content) {
  // Repeats the limit of ReadOsFile because the content may come from a caller's file system,
  // which need not have one.
  if (content.size() > kMaxFileBytes) {
    return Fail(Errorf("cannot parse {}: larger than {} bytes", path, kMaxFileBytes));
  }
  Result<Tree> tree = Tree();
  try {
    const YAML::Node root = YAML::Load(content);
    // Stays inside the try block because yaml-cpp can throw while nodes are read, and copying them
    // can run out of memory.
    tree = TreeBuilder().Build(root, 0);
  } catch (const YAML::Exception& e) {
    return Fail(Errorf("cannot parse {}: {}", path, e.what()));
  } catch (const std::exception& e) {
    // std::bad_alloc and the like: a file this process cannot hold is not a configuration
    return Fail(Errorf("cannot parse {}: {}", path, e.what()));
  }
  // Errors from the builder give a position but no file, so the path is added here.
  if (!tree) return Fail(Error::Wrap(fmt::format("cannot parse {}", path), tree.error()));
  // An empty document gives a null tree and is accepted as a file that sets nothing; a top-level
  // list or scalar is refused.
  if (!tree->IsNull() && !tree->IsMapping()) {
    return Fail(Errorf("cannot parse {}: the top level is not a mapping of keys", path));
  }
  return tree;
}

// The environment variables in name order, so that the outcome of overlapping names (such as
// KORVANE__DHS and KORVANE__DHS__PORT) does not depend on the order the platform set them in.
Environment Sorted(const Environment& environment) {
  Environment out = environment;
  // Compares names alone; pairs with the same name keep their given order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

Environment ProcessEnvironment() {
  Environment out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The first "=" ends the name, so "A=b=c" gives the value "b=c". Entries without one are
    // skipped.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return out;
}

FileSystem MemoryFileSystem(std::map<std::string, std::string> files) {
  // The closure owns the map. Paths are compared as exact texts, so "./a.yml" does not find
  // "a.yml".
  return [files = std::move(files)](const std::string& path) -> Result<std::string> {
    if (auto it = files.find(path); it != files.end()) return it->second;
    return Fail(Errorf("open {}: file does not exist", path));
  };
}

Result<Tree> LayeredTree(Tree base, std::string_view prefix, const FileSystem& filesystem,
                         const std::vector<std::string>& config_file_paths,
                         const std::optional<EnvMapping>& custom_env_to_config_mapping,
                         const Environment& environment, KeyCheck* check) {
  std::vector<Error> file_errors;
  std::size_t loaded = 0;
  for (const auto& path : config_file_paths) {
    // An empty std::function must not be called, as that throws std::bad_function_call; here it
    // selects the operating system's files.
    auto content = filesystem ? filesystem(path) : ReadOsFile(path);
    if (!content) {
      file_errors.push_back(content.error());
      continue;
    }
    auto tree = ParseYAML(path, *content);
    if (!tree) {
      file_errors.push_back(tree.error());
      continue;
    }
    // Each file is checked before it is merged, while its tree still holds that file's keys alone.
    if (check != nullptr) FindUnknownKeys(*tree, check->schema, check->unknown);
    base.Merge(*tree);
    ++loaded;
  }
  // With no paths listed there are no errors either, so loading goes on with the base and the
  // environment.
  if (loaded == 0 && !file_errors.empty()) {
    return Fail(file_errors.size() == 1 ? file_errors.front() : Error::Join(file_errors));
  }

  const Environment variables = Sorted(environment);

  // An empty prefix yields an empty text rather than "__", and each name starts with the empty
  // text.
  const std::string env_prefix = prefix.empty() ? std::string() : UpperASCII(prefix) + "__";
  Tree from_prefix = Tree::Mapping();
  for (const auto& [name, value] : variables) {
    if (!name.starts_with(env_prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(env_prefix.size());
    // A name equal to the prefix, such as "KORVANE__", leaves no key to set.
    if (rest.empty()) continue;
    // With prefix "korvane", KORVANE__DHS__PORT leaves "DHS__PORT" and becomes "dhs.port". A
    // single underscore stays part of the key.
    const std::string key_path = ReplaceAll(LowerASCII(rest), "__", ".");
    from_prefix.SetPath(SplitKeyPath(key_path), Tree::Scalar(value));
    // An empty prefix takes in the whole environment, where unrelated variables such as PATH would
    // be reported as unknown keys.
    if (check != nullptr && !prefix.empty()) {
      // The variable alone, as the tree it stands for, so that what is unknown names it.
      Tree own = Tree::Mapping();
      own.SetPath(SplitKeyPath(key_path), Tree::Scalar(value));
      // Entries from this index on were added for this variable, so those of files and earlier
      // variables keep their own labels.
      const std::size_t first = check->unknown.size();
      FindUnknownKeys(own, check->schema, check->unknown);
      for (std::size_t i = first; i < check->unknown.size(); ++i) {
        check->unknown[i].variable = name;
      }
    }
  }
  base.Merge(from_prefix);

  if (custom_env_to_config_mapping) {
    Tree mapped = Tree::Mapping();
    // Walks the sorted variables rather than the mapping, so when two of them map to overlapping
    // key paths they are applied in name order.
    for (const auto& [name, value] : variables) {
      const auto it = custom_env_to_config_mapping->find(name);
      if (it == custom_env_to_config_mapping->end()) continue;
      mapped.SetPath(SplitKeyPath(it->second), Tree::Scalar(value));
    }
    // Merged last, so a mapped variable overrides both the files and a prefixed variable for the
    // same key.
    base.Merge(mapped);
  }
  return base;
}

}  // namespace korvane::config
