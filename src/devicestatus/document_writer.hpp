#pragma once

// Writing a device-status document straight into a reused buffer, without building a record of
// it first (tests hold it against the record rendering of devicestatus/testing.hpp). Everything
// that is the same in every document of a unit (the header's opening with the rolling-stock number,
// each property name with the JSON around it) is rendered once; per document only the timestamp
// and the property values are written, and only values are escaped.
//
//   const DocumentHeader header("94-85-0501-001");                 // once per unit
//   static const PropertyName kTimestamp("ETH_EMS_Timestamp");      // once per name
//   DocumentBuilder doc(header, buffer, timestamp.View(), true);    // buffer is cleared first
//   doc.Add(kTimestamp, PropertyValue::Decimal(seconds));
//   doc.Finish(DocumentBuilder::EmptyList::kAbsent);
//
// A buffer that is kept and reused (see BoundedQueue::PushSwap) keeps its capacity, so a
// document costs no allocation once the buffer has grown to the document's size.
// Thread-safety: DocumentHeader and PropertyName are immutable and may be shared; a
// DocumentBuilder belongs to the thread that writes its buffer.

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::devicestatus {

// A property value short enough to be kept inline: a decimal number, a flag word or a text of
// at most kCapacity bytes (longer texts are cut). Values are copied from DHS bytes as they are;
// the document escapes them.
class PropertyValue {
 public:
  static constexpr std::size_t kCapacity = 24;

  PropertyValue() = default;

  template <std::integral I>
    requires(!std::same_as<I, bool>)
  static PropertyValue Decimal(I value) noexcept {
    PropertyValue v;
    // Widened so that 8-bit fields are numbers, not characters.
    using Wide = std::conditional_t<std::is_signed_v<I>, long long, unsigned long long>;
    const auto end =
        std::to_chars(v.text_.data(), v.text_.data() + v.text_.size(), static_cast<Wide>(value))
            .ptr;
    v.size_ = static_cast<std::uint8_t>(end - v.text_.data());
    return v;
  }
  // "true" or "false".
  static PropertyValue Flag(bool set) noexcept { return Text(set ? "true" : "false"); }
  static PropertyValue Text(std::string_view text) noexcept;

  std::string_view View() const noexcept { return {text_.data(), size_}; }
  std::string ToString() const { return std::string(View()); }

 private:
  std::array<char, kCapacity> text_{};
  std::uint8_t size_ = 0;
};

// A property name with the JSON that opens its object, rendered once.
class PropertyName {
 public:
  // `name` is written as it is: property names are plain ASCII without quotes or backslashes.
  explicit PropertyName(std::string_view name);

  std::string_view Text() const noexcept {
    return std::string_view(opening_).substr(kNameOffset, name_size_);
  }

 private:
  friend class DocumentBuilder;
  static constexpr std::size_t kNameOffset = std::string_view(R"({"propertyName":")").size();
  std::string opening_;  // {"propertyName":"<name>","propertyIsAvailable":true,"propertyValue":
  std::size_t name_size_;
};

// The constant opening of every document of one rolling-stock unit.
class DocumentHeader {
 public:
  explicit DocumentHeader(std::string_view rolling_stock_number);

  const std::string& RollingStockNumber() const noexcept { return rolling_stock_number_; }

 private:
  friend class DocumentBuilder;
  std::string rolling_stock_number_;
  std::string opening_;  // {"ZRT-Header":{"rollingStockNumber":"<escaped>","timeOfGeneration":"
};

// Writes one document: the header stamped `timestamp`, the one device "DHS", its properties in
// the order they are added, each measured at `timestamp`.
class DocumentBuilder {
 public:
  // How a device without any property renders its list: absent (null) or present and empty
  // ([]).
  enum class EmptyList { kAbsent, kEmpty };

  // Clears `out` and writes the document up to the device's property list. `timestamp` must
  // outlive the builder.
  DocumentBuilder(const DocumentHeader& header, std::string& out, std::string_view timestamp,
                  bool device_available);
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  void Add(const PropertyName& name, std::string_view value);
  void Add(const PropertyName& name, const PropertyValue& value) { Add(name, value.View()); }

  // Closes the list, the device and the document.
  void Finish(EmptyList when_empty);

 private:
  std::string& out_;
  std::array<char, 64> tail_{};  // ","timeOfMeasurement":"<timestamp>"}
  std::size_t tail_size_ = 0;    // 0: the timestamp needs escaping or is long, see timestamp_
  std::string_view timestamp_;
  bool any_ = false;
};

// `value` as the text of a JSON string, without quotes, escaped as every document escapes.
void AppendEscaped(std::string& out, std::string_view value);

}  // namespace korvane::devicestatus
