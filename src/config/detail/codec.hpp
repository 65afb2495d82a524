#pragma once

// Writing records into key trees and back, driven by each record's Describe function.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.hpp"
#include "config/tree.hpp"

namespace korvane::config::detail {

// Stands in for the real visitors when checking that a type has a Describe function.
struct FieldProbe {
  template <typename Field>
  void operator()(std::string_view, Field&) {}
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsTextMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};

template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <typename>
inline constexpr bool kUnsupportedField = false;

// Decoding goes on after a bad value so that one load reports every bad key at once.
struct DecodeErrors {
  std::vector<Error> errors;

  // Notes the error of a failed step; true when there was one.
  bool Failed(Status step) {
    if (step) return false;
    errors.push_back(std::move(step.error()));
    return true;
  }
};

std::string ChildPath(std::string_view path, std::string_view key);
std::string IndexPath(std::string_view path, std::size_t index);

// What a scalar reader gives: the value, nothing for a null node (the field keeps what it has),
// or the error that names the key and why its value does not convert.
template <typename T>
using Decoded = Result<std::optional<T>>;

Decoded<bool> DecodeBool(const Tree& node, const std::string& path);
Decoded<std::int64_t> DecodeSigned(const Tree& node, std::int64_t min, std::int64_t max,
                                   const std::string& path);
Decoded<std::uint64_t> DecodeUnsigned(const Tree& node, std::uint64_t max, const std::string& path);
Decoded<double> DecodeFloat(const Tree& node, const std::string& path);
Decoded<std::string> DecodeText(const Tree& node, const std::string& path);
Decoded<std::chrono::nanoseconds> DecodeNanoseconds(const Tree& node, const std::string& path);
// Records and maps need a mapping; the error names any other value.
Status ExpectMapping(const Tree& node, const std::string& path);

// Stores what a scalar reader decoded into `out`, converted to its type, or notes the error.
template <typename T, typename V>
void Keep(Decoded<V> decoded, T& out, DecodeErrors& errors) {
  if (!decoded) {
    errors.errors.push_back(std::move(decoded.error()));
  } else if (*decoded) {
    if constexpr (IsDuration<T>::value) {
      out = std::chrono::duration_cast<T>(**decoded);
    } else {
      out = static_cast<T>(std::move(**decoded));
    }
  }
}

std::string EncodeFloat(double value);

}  // namespace korvane::config::detail

namespace korvane::config {

// A record type: one whose fields are listed by a Describe function found by argument-dependent
// lookup, next to the record:
//   template <typename V> void Describe(V& v, ServiceConfig& c) { v("port", c.port); }
template <typename T>
concept Describable = std::is_class_v<T> &&
                      requires(detail::FieldProbe& probe, T& record) { Describe(probe, record); };

}  // namespace korvane::config

namespace korvane::config::detail {

template <typename T>
Tree Encode(const T& value);

struct EncodeVisitor {
  Tree tree = Tree::Mapping();
  template <typename Field>
  void operator()(std::string_view key, Field& field) {
    tree.Set(std::string(key), Encode(static_cast<const Field&>(field)));
  }
};

template <typename T>
Tree Encode(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return Tree::Scalar(value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    return Tree::Scalar(std::to_string(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Tree::Scalar(EncodeFloat(static_cast<double>(value)));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Tree::Scalar(value);
  } else if constexpr (IsDuration<T>::value) {
    return Tree::Scalar(
        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(value).count()));
  } else if constexpr (IsOptional<T>::value) {
    return value ? Encode(*value) : Tree();
  } else if constexpr (IsVector<T>::value) {
    std::vector<Tree> items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(Encode(item));
    return Tree::Sequence(std::move(items));
  } else if constexpr (IsTextMap<T>::value) {
    Tree tree = Tree::Mapping();
    for (const auto& [key, item] : value) tree.Set(key, Encode(item));
    return tree;
  } else if constexpr (Describable<T>) {
    EncodeVisitor visitor;
    // describe takes the record by non-const reference so that one function serves reading and
    // writing; the encoder only reads.
    Describe(visitor, const_cast<T&>(value));
    return std::move(visitor.tree);
  } else {
    static_assert(kUnsupportedField<T>, "configuration field of an unsupported type");
  }
}

template <typename T>
void Decode(const Tree& node, T& out, const std::string& path, DecodeErrors& errors);

struct DecodeVisitor {
  const Tree& tree;
  const std::string& path;
  DecodeErrors& errors;
  template <typename Field>
  void operator()(std::string_view key, Field& field) {
    if (const Tree* node = tree.Find(key)) Decode(*node, field, ChildPath(path, key), errors);
  }
};

template <typename T>
void Decode(const Tree& node, T& out, const std::string& path, DecodeErrors& errors) {
  if constexpr (std::is_same_v<T, bool>) {
    Keep(DecodeBool(node, path), out, errors);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    Keep(DecodeSigned(node, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), path),
         out, errors);
  } else if constexpr (std::is_integral_v<T>) {
    Keep(DecodeUnsigned(node, std::numeric_limits<T>::max(), path), out, errors);
  } else if constexpr (std::is_floating_point_v<T>) {
    Keep(DecodeFloat(node, path), out, errors);
  } else if constexpr (std::is_same_v<T, std::string>) {
    Keep(DecodeText(node, path), out, errors);
  } else if constexpr (IsDuration<T>::value) {
    Keep(DecodeNanoseconds(node, path), out, errors);
  } else if constexpr (IsOptional<T>::value) {
    if (node.IsNull()) return;  // absent stays absent
    if (!out) out.emplace();
    Decode(node, *out, path, errors);
  } else if constexpr (IsVector<T>::value) {
    if (node.IsNull()) return;
    T result;
    if (node.IsSequence()) {
      result.reserve(node.Items().size());
      for (std::size_t i = 0; i < node.Items().size(); ++i) {
        typename T::value_type item{};
        Decode(node.Items()[i], item, IndexPath(path, i), errors);
        result.push_back(std::move(item));
      }
    } else if (!(node.IsMapping() && node.Entries().empty())) {
      // A single value where a list is expected is read as a list of one.
      typename T::value_type item{};
      Decode(node, item, IndexPath(path, 0), errors);
      result.push_back(std::move(item));
    }
    out = std::move(result);
  } else if constexpr (IsTextMap<T>::value) {
    if (node.IsNull() || errors.Failed(ExpectMapping(node, path))) return;
    T result;
    for (const auto& entry : node.Entries()) {
      Decode(entry.value, result[entry.key], ChildPath(path, entry.key), errors);
    }
    out = std::move(result);
  } else if constexpr (Describable<T>) {
    if (node.IsNull() || errors.Failed(ExpectMapping(node, path))) return;
    DecodeVisitor visitor{node, path, errors};
    Describe(visitor, out);
  } else {
    static_assert(kUnsupportedField<T>, "configuration field of an unsupported type");
  }
}

}  // namespace korvane::config::detail
