/*
 * Stores, looks up and overlays the nodes of a key tree. Writes through Set and SetPath go by
 * exact spelling, while Find and Merge fall back to a match without regard to case. The kind
 * decides which one of text, items and entries may be filled, and a node changes kind only by
 * being replaced whole, so nothing of the old kind is left behind.
 */
#include "config/tree.hpp"

#include <algorithm>

namespace korvane::config {

bool EqualIgnoringCase(std::string_view a, std::string_view b) noexcept {
  // The size check must come first, as std::equal is given no end for `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerASCII(x) == LowerASCII(y);
         });
}

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  for (;;) {
    const auto dot = path.find('.');
    // Empty parts are kept: "a..b" gives {"a", "", "b"}, and an empty path gives one empty part.
    parts.emplace_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    path.remove_prefix(dot + 1);
  }
}

Tree::Tree() = default;
Tree::Tree(const Tree&) = default;
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(const Tree&) = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

Tree Tree::Sequence() { return Sequence(std::vector<Tree>{}); }

Tree Tree::Scalar(std::string text) {
  Tree t;
  t.kind_ = Kind::kScalar;
  t.text_ = std::move(text);
  return t;
}

Tree Tree::Sequence(std::vector<Tree> items) {
  Tree t;
  t.kind_ = Kind::kSequence;
  t.items_ = std::move(items);
  return t;
}

Tree Tree::Mapping() {
  Tree t;
  t.kind_ = Kind::kMapping;
  return t;
}

Tree* Tree::FindExact(std::string_view key) noexcept {
  for (auto& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

const Tree* Tree::FindExact(std::string_view key) const noexcept {
  for (const auto& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

const Tree* Tree::Find(std::string_view key) const noexcept {
  if (const Tree* exact = FindExact(key)) return exact;
  for (const auto& e : entries_) {
    if (EqualIgnoringCase(e.key, key)) return &e.value;
  }
  return nullptr;
}

// The returned reference points into the entry vector, so adding another key to this node may
// invalidate it.
Tree& Tree::Set(std::string key, Tree value) {
  if (kind_ != Kind::kMapping) *this = Mapping();
  if (Tree* existing = FindExact(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
  return entries_.back().value;
}

void Tree::SetPath(std::span<const std::string> path, Tree value) {
  if (path.empty()) {
    *this = std::move(value);
    return;
  }
  if (kind_ != Kind::kMapping) *this = Mapping();
  Tree* child = FindExact(path.front());
  // The new null child turns into a mapping in the recursive call if more of the path follows.
  if (child == nullptr) child = &Set(path.front(), Tree());
  child->SetPath(path.subspan(1), std::move(value));
}

void Tree::Merge(const Tree& over) {
  if (over.IsNull()) return;
  if (!IsMapping() || !over.IsMapping()) {
    *this = over;
    return;
  }
  for (const auto& [key, value] : over.entries_) {
    if (value.IsNull()) continue;
    Tree* target = FindExact(key);
    if (target == nullptr) {
      // A key spelt in another case lands on the existing key, unless `over` also holds that
      // exact spelling, which then takes precedence as it would when decoding.
      for (auto& e : entries_) {
        // With Port here, a lone port in `over` updates Port; if `over` holds both, port is
        // appended as an entry of its own and Port takes only its own value.
        if (EqualIgnoringCase(e.key, key) && over.FindExact(e.key) == nullptr) {
          target = &e.value;
          break;
        }
      }
    }
    if (target != nullptr) {
      target->Merge(value);
    } else {
      entries_.push_back(Entry{key, value});
    }
  }
}

bool operator==(const Tree& a, const Tree& b) noexcept {
  // Entries compare in order and by exact spelling, so the same keys added in another order are
  // unequal.
  return a.kind_ == b.kind_ && a.text_ == b.text_ && a.items_ == b.items_ &&
         a.entries_ == b.entries_;
}

}  // namespace korvane::config
