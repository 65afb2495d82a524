#pragma once

// Writing records into key trees and back, driven by each record's describe function.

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

// Stands in for the real visitors when checking that a type has a describe function.
struct FieldProbe {
  template <typename Field>
  void operator()(std::string_view, Field&) {}
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct is_text_map : std::false_type {};
template <typename T, typename C, typename A>
struct is_text_map<std::map<std::string, T, C, A>> : std::true_type {};

template <typename T>
struct is_duration : std::false_type {};
template <typename R, typename P>
struct is_duration<std::chrono::duration<R, P>> : std::true_type {};

template <typename>
inline constexpr bool unsupported_field = false;

// Decoding goes on after a bad value so that one load reports every bad key at once.
struct DecodeErrors {
  std::vector<Error> errors;
};

std::string child_path(std::string_view path, std::string_view key);
std::string index_path(std::string_view path, std::size_t index);

// Scalar readers: a null node leaves `out` alone; they return true when `out` was written.
bool decode_bool(const Tree& node, bool& out, const std::string& path, DecodeErrors& errors);
bool decode_signed(const Tree& node, std::int64_t min, std::int64_t max, std::int64_t& out,
                   const std::string& path, DecodeErrors& errors);
bool decode_unsigned(const Tree& node, std::uint64_t max, std::uint64_t& out,
                     const std::string& path, DecodeErrors& errors);
bool decode_float(const Tree& node, double& out, const std::string& path, DecodeErrors& errors);
bool decode_text(const Tree& node, std::string& out, const std::string& path, DecodeErrors& errors);
bool decode_nanoseconds(const Tree& node, std::chrono::nanoseconds& out, const std::string& path,
                        DecodeErrors& errors);
// Records and maps need a mapping; returns false (after noting the error) for any other value.
bool expect_mapping(const Tree& node, const std::string& path, DecodeErrors& errors);

std::string encode_float(double value);

}  // namespace korvane::config::detail

namespace korvane::config {

// A record type: one whose fields are listed by a describe function found by argument-dependent
// lookup, next to the record:
//   template <typename V> void describe(V& v, ServiceConfig& c) { v("port", c.port); }
template <typename T>
concept Describable = std::is_class_v<T> && requires(detail::FieldProbe& probe, T& record) {
  describe(probe, record);
};

}  // namespace korvane::config

namespace korvane::config::detail {

template <typename T>
Tree encode(const T& value);

struct EncodeVisitor {
  Tree tree = Tree::mapping();
  template <typename Field>
  void operator()(std::string_view key, Field& field) {
    tree.set(std::string(key), encode(static_cast<const Field&>(field)));
  }
};

template <typename T>
Tree encode(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return Tree::scalar(value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    return Tree::scalar(std::to_string(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Tree::scalar(encode_float(static_cast<double>(value)));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Tree::scalar(value);
  } else if constexpr (is_duration<T>::value) {
    return Tree::scalar(
        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(value).count()));
  } else if constexpr (is_optional<T>::value) {
    return value ? encode(*value) : Tree();
  } else if constexpr (is_vector<T>::value) {
    std::vector<Tree> items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(encode(item));
    return Tree::sequence(std::move(items));
  } else if constexpr (is_text_map<T>::value) {
    Tree tree = Tree::mapping();
    for (const auto& [key, item] : value) tree.set(key, encode(item));
    return tree;
  } else if constexpr (Describable<T>) {
    EncodeVisitor visitor;
    // describe takes the record by non-const reference so that one function serves reading and
    // writing; the encoder only reads.
    describe(visitor, const_cast<T&>(value));
    return std::move(visitor.tree);
  } else {
    static_assert(unsupported_field<T>, "configuration field of an unsupported type");
  }
}

template <typename T>
void decode(const Tree& node, T& out, const std::string& path, DecodeErrors& errors);

struct DecodeVisitor {
  const Tree& tree;
  const std::string& path;
  DecodeErrors& errors;
  template <typename Field>
  void operator()(std::string_view key, Field& field) {
    if (const Tree* node = tree.find(key)) decode(*node, field, child_path(path, key), errors);
  }
};

template <typename T>
void decode(const Tree& node, T& out, const std::string& path, DecodeErrors& errors) {
  if constexpr (std::is_same_v<T, bool>) {
    decode_bool(node, out, path, errors);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::int64_t value = 0;
    if (decode_signed(node, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value,
                      path, errors)) {
      out = static_cast<T>(value);
    }
  } else if constexpr (std::is_integral_v<T>) {
    std::uint64_t value = 0;
    if (decode_unsigned(node, std::numeric_limits<T>::max(), value, path, errors)) {
      out = static_cast<T>(value);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    double value = 0;
    if (decode_float(node, value, path, errors)) out = static_cast<T>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    decode_text(node, out, path, errors);
  } else if constexpr (is_duration<T>::value) {
    std::chrono::nanoseconds value{};
    if (decode_nanoseconds(node, value, path, errors)) {
      out = std::chrono::duration_cast<T>(value);
    }
  } else if constexpr (is_optional<T>::value) {
    if (node.is_null()) return;  // absent stays absent
    if (!out) out.emplace();
    decode(node, *out, path, errors);
  } else if constexpr (is_vector<T>::value) {
    if (node.is_null()) return;
    T result;
    if (node.is_sequence()) {
      result.reserve(node.items().size());
      for (std::size_t i = 0; i < node.items().size(); ++i) {
        typename T::value_type item{};
        decode(node.items()[i], item, index_path(path, i), errors);
        result.push_back(std::move(item));
      }
    } else if (!(node.is_mapping() && node.entries().empty())) {
      // A single value where a list is expected is read as a list of one.
      typename T::value_type item{};
      decode(node, item, index_path(path, 0), errors);
      result.push_back(std::move(item));
    }
    out = std::move(result);
  } else if constexpr (is_text_map<T>::value) {
    if (node.is_null() || !expect_mapping(node, path, errors)) return;
    T result;
    for (const auto& entry : node.entries()) {
      decode(entry.value, result[entry.key], child_path(path, entry.key), errors);
    }
    out = std::move(result);
  } else if constexpr (Describable<T>) {
    if (node.is_null() || !expect_mapping(node, path, errors)) return;
    DecodeVisitor visitor{node, path, errors};
    describe(visitor, out);
  } else {
    static_assert(unsupported_field<T>, "configuration field of an unsupported type");
  }
}

}  // namespace korvane::config::detail
