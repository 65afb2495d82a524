#pragma once

// The keys a record knows, taken from its Describe functions, and the keys of a key tree that it
// does not know: a misspelt key would otherwise leave its field at the default without a word.
//
//   const KeySchema schema = SchemaOf<Config>();
//   std::vector<UnknownKey> unknown;
//   FindUnknownKeys(tree, schema, unknown);
//   for (const auto& key : unknown) logging::Warning("{}", UnknownKeyText(key));
//     // unknown configuration key outbox.directroy (did you mean outbox.directory?)
//
// A key is known exactly when the decoder would read it: the same lookup (the exact spelling,
// else the first key equal without regard to case), through optional fields, lists of records
// (a single record counts as a list of one) and maps of records (whose keys are free).
// Thread-safety: plain values and functions without shared state.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/detail/codec.hpp"
#include "config/tree.hpp"

namespace korvane::config {

// The shape of a record's keys.
struct KeySchema {
  enum class Kind : std::uint8_t {
    kValue,   // a scalar field: whatever is below it is the decoder's to judge
    kRecord,  // named fields
    kList,    // items of `element`
    kMap,     // free keys, each of `element`
  };
  struct Field;  // complete after the class, as a vector of it needs only at use
  Kind kind = Kind::kValue;
  std::vector<Field> fields;       // kRecord, in Describe order
  std::vector<KeySchema> element;  // kList and kMap: exactly one
};

struct KeySchema::Field {
  std::string name;
  KeySchema schema;
};

// A key that no field reads.
struct UnknownKey {
  std::string path;        // "outbox.directroy", "logging.log_files[0].filname"
  std::string suggestion;  // the close known key's path, as "outbox.directory"; empty if none
  std::string variable;    // the environment variable that set it; empty for a file's key
  friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
};

// What a load checks its layers against, and the keys it found unknown.
struct KeyCheck {
  KeySchema schema;
  std::vector<UnknownKey> unknown;
};

// "unknown configuration key PATH[ from VARIABLE][ (did you mean SUGGESTION?)]".
std::string UnknownKeyText(const UnknownKey& key);

// Appends the keys of `tree` that `schema` does not know, in the tree's order; `path` is the
// tree's own key path ("" for the top level).
void FindUnknownKeys(const Tree& tree, const KeySchema& schema, std::vector<UnknownKey>& out,
                     std::string_view path = {});

// The edit distance between two texts without regard to ASCII case, a swap of neighbours
// counting one edit (optimal string alignment).
std::size_t EditDistance(std::string_view a, std::string_view b);

template <typename T>
KeySchema SchemaOf();

namespace detail {

struct SchemaVisitor {
  KeySchema schema{.kind = KeySchema::Kind::kRecord, .fields = {}, .element = {}};
  template <typename Field>
  void operator()(std::string_view key, Field& /*field*/) {
    schema.fields.push_back(
        KeySchema::Field{.name = std::string(key), .schema = SchemaOf<Field>()});
  }
};

}  // namespace detail

template <typename T>
KeySchema SchemaOf() {
  using Kind = KeySchema::Kind;
  if constexpr (detail::IsOptional<T>::value) {
    return SchemaOf<typename T::value_type>();
  } else if constexpr (detail::IsVector<T>::value) {
    return KeySchema{
        .kind = Kind::kList, .fields = {}, .element = {SchemaOf<typename T::value_type>()}};
  } else if constexpr (detail::IsTextMap<T>::value) {
    return KeySchema{
        .kind = Kind::kMap, .fields = {}, .element = {SchemaOf<typename T::mapped_type>()}};
  } else if constexpr (Describable<T>) {
    detail::SchemaVisitor visitor;
    T probe{};
    Describe(visitor, probe);
    return std::move(visitor.schema);
  } else {
    return KeySchema{};
  }
}

}  // namespace korvane::config
