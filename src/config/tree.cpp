#include "config/tree.hpp"

#include <algorithm>

namespace korvane::config {

namespace {
char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::vector<std::string> split_key_path(std::string_view path) {
  std::vector<std::string> parts;
  for (;;) {
    const auto dot = path.find('.');
    parts.emplace_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    path.remove_prefix(dot + 1);
  }
}

Tree Tree::scalar(std::string text) {
  Tree t;
  t.kind_ = Kind::scalar;
  t.text_ = std::move(text);
  return t;
}

Tree Tree::sequence(std::vector<Tree> items) {
  Tree t;
  t.kind_ = Kind::sequence;
  t.items_ = std::move(items);
  return t;
}

Tree Tree::mapping() {
  Tree t;
  t.kind_ = Kind::mapping;
  return t;
}

Tree* Tree::find_exact(std::string_view key) noexcept {
  for (auto& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

const Tree* Tree::find_exact(std::string_view key) const noexcept {
  for (const auto& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

const Tree* Tree::find(std::string_view key) const noexcept {
  if (const Tree* exact = find_exact(key)) return exact;
  for (const auto& e : entries_) {
    if (equal_ignoring_case(e.key, key)) return &e.value;
  }
  return nullptr;
}

Tree& Tree::set(std::string key, Tree value) {
  if (kind_ != Kind::mapping) *this = mapping();
  if (Tree* existing = find_exact(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
  return entries_.back().value;
}

void Tree::set_path(std::span<const std::string> path, Tree value) {
  if (path.empty()) {
    *this = std::move(value);
    return;
  }
  if (kind_ != Kind::mapping) *this = mapping();
  Tree* child = find_exact(path.front());
  if (child == nullptr) child = &set(path.front(), Tree());
  child->set_path(path.subspan(1), std::move(value));
}

void Tree::merge(const Tree& over) {
  if (over.is_null()) return;
  if (!is_mapping() || !over.is_mapping()) {
    *this = over;
    return;
  }
  for (const auto& [key, value] : over.entries_) {
    if (value.is_null()) continue;
    Tree* target = find_exact(key);
    if (target == nullptr) {
      // A key spelt in another case lands on the existing key, unless `over` also holds that
      // exact spelling, which then takes precedence as it would when decoding.
      for (auto& e : entries_) {
        if (equal_ignoring_case(e.key, key) && over.find_exact(e.key) == nullptr) {
          target = &e.value;
          break;
        }
      }
    }
    if (target != nullptr) {
      target->merge(value);
    } else {
      entries_.push_back(Entry{key, value});
    }
  }
}

bool operator==(const Tree& a, const Tree& b) noexcept {
  return a.kind_ == b.kind_ && a.text_ == b.text_ && a.items_ == b.items_ &&
         a.entries_ == b.entries_;
}

}  // namespace korvane::config
