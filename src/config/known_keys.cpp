#include "config/known_keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "config/tree.hpp"

namespace korvane::config {

namespace {

// How far a key may be from a known one to be offered as what was meant: one edit for short
// keys, up to three for long ones, so that "prot" finds "port" and "directroy" "directory" but
// two unrelated short keys are not paired.
std::size_t CloseEnough(std::string_view key) {
  return std::clamp<std::size_t>(key.size() / 3, 1, 3);
}

// The field of `schema` (a record) whose name is closest to `key`, within CloseEnough; empty
// when none is. The first in Describe order wins a tie.
std::string_view Closest(std::string_view key, const KeySchema& schema) {
  std::string_view best;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  for (const auto& field : schema.fields) {
    const std::size_t d = EditDistance(key, field.name);
    if (d < best_distance) {
      best = field.name;
      best_distance = d;
    }
  }
  return best_distance <= CloseEnough(key) ? best : std::string_view();
}

void FindInRecord(const Tree& tree, const KeySchema& schema, std::vector<UnknownKey>& out,
                  std::string_view path) {
  // Each field reads the entry Find gives it, as the decoder does; every other entry is unread.
  std::vector<const Tree*> read;
  read.reserve(schema.fields.size());
  for (const auto& field : schema.fields) {
    const Tree* value = tree.Find(field.name);
    if (value == nullptr) continue;
    read.push_back(value);
    FindUnknownKeys(*value, field.schema, out, detail::ChildPath(path, field.name));
  }
  for (const auto& entry : tree.Entries()) {
    if (std::ranges::find(read, &entry.value) != read.end()) continue;
    const std::string_view close = Closest(entry.key, schema);
    out.push_back(
        UnknownKey{.path = detail::ChildPath(path, entry.key),
                   .suggestion = close.empty() ? std::string() : detail::ChildPath(path, close),
                   .variable = {}});
  }
}

}  // namespace

std::string UnknownKeyText(const UnknownKey& key) {
  std::string text = fmt::format("unknown configuration key {}", key.path);
  if (!key.variable.empty()) text.append(" from ").append(key.variable);
  if (!key.suggestion.empty()) text.append(fmt::format(" (did you mean {}?)", key.suggestion));
  return text;
}

void FindUnknownKeys(const Tree& tree, const KeySchema& schema, std::vector<UnknownKey>& out,
                     std::string_view path) {
  // A value of the wrong shape is the decoder's finding, not an unknown key.
  switch (schema.kind) {
    case KeySchema::Kind::kValue:
      return;
    case KeySchema::Kind::kRecord:
      if (tree.IsMapping()) FindInRecord(tree, schema, out, path);
      return;
    case KeySchema::Kind::kList:
      if (tree.IsSequence()) {
        for (std::size_t i = 0; i < tree.Items().size(); ++i) {
          FindUnknownKeys(tree.Items()[i], schema.element.front(), out, detail::IndexPath(path, i));
        }
      } else if (!tree.IsNull()) {
        // A single value where a list is expected is read as a list of one.
        FindUnknownKeys(tree, schema.element.front(), out, detail::IndexPath(path, 0));
      }
      return;
    case KeySchema::Kind::kMap:
      for (const auto& entry : tree.Entries()) {
        FindUnknownKeys(entry.value, schema.element.front(), out,
                        detail::ChildPath(path, entry.key));
      }
      return;
  }
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the dynamic programme: two back for the swap of neighbours.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = LowerASCII(a[i - 1]) == LowerASCII(b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && LowerASCII(a[i - 1]) == LowerASCII(b[j - 2]) &&
          LowerASCII(a[i - 2]) == LowerASCII(b[j - 1])) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace korvane::config
