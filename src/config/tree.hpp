#pragma once

// The layered key tree that the loader builds before writing a record.
//
// A node is null (nothing set), a scalar text, a sequence of nodes or a mapping of keys to nodes.
// Scalars are always text: files and environment variables both arrive as text, and the decoder
// converts leniently when it writes a field. Mapping keys keep the order in which they were added.
// Thread-safety: a Tree is a plain value; concurrent reads are safe, writes need outside locking.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::config {

class Tree {
 public:
  enum class Kind : std::uint8_t { kNull, kScalar, kSequence, kMapping };
  struct Entry;

  // Out of line: Entry is complete only after the class, and the members hold a vector of it.
  Tree();
  Tree(const Tree&);
  Tree(Tree&&) noexcept;
  Tree& operator=(const Tree&);
  Tree& operator=(Tree&&) noexcept;
  ~Tree();
  static Tree Scalar(std::string text);
  static Tree Sequence(std::vector<Tree> items);
  static Tree Sequence();
  static Tree Mapping();

  Kind GetKind() const noexcept { return kind_; }
  bool IsNull() const noexcept { return kind_ == Kind::kNull; }
  bool IsScalar() const noexcept { return kind_ == Kind::kScalar; }
  bool IsSequence() const noexcept { return kind_ == Kind::kSequence; }
  bool IsMapping() const noexcept { return kind_ == Kind::kMapping; }

  // The text of a scalar; empty for every other kind.
  const std::string& Text() const noexcept { return text_; }
  // The items of a sequence; empty for every other kind.
  const std::vector<Tree>& Items() const noexcept { return items_; }
  // The entries of a mapping in insertion order; empty for every other kind.
  const std::vector<Entry>& Entries() const noexcept { return entries_; }

  // The value under `key`: the exact key if present, else the first key equal without regard to
  // case; nullptr when neither exists or this is not a mapping.
  const Tree* Find(std::string_view key) const noexcept;

  // Sets `key` (exact spelling) to `value`, replacing what was there; a non-mapping becomes an
  // empty mapping first.
  Tree& Set(std::string key, Tree value);

  // Sets the value at a key path, creating or replacing intermediate mappings on the way.
  void SetPath(std::span<const std::string> path, Tree value);

  // Lays `over` on top of this tree: mappings are merged key by key, every other value of `over`
  // replaces the one here, and a null in `over` sets nothing.
  void Merge(const Tree& over);

  friend bool operator==(const Tree& a, const Tree& b) noexcept;

 private:
  Tree* FindExact(std::string_view key) noexcept;
  const Tree* FindExact(std::string_view key) const noexcept;

  Kind kind_ = Kind::kNull;
  std::string text_;
  std::vector<Tree> items_;
  std::vector<Entry> entries_;
};

struct Tree::Entry {
  std::string key;
  Tree value;
  friend bool operator==(const Entry& a, const Entry& b) noexcept = default;
};

// Key path split at ".": "dhs.timeout_in_seconds" -> {"dhs", "timeout_in_seconds"}.
std::vector<std::string> SplitKeyPath(std::string_view path);

// True when both texts are equal without regard to ASCII case.
bool EqualIgnoringCase(std::string_view a, std::string_view b) noexcept;

// `c` in lower case when it is an ASCII capital; keys are ASCII, so no locale takes part.
constexpr char LowerASCII(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace korvane::config
