/*
 * Writes a document by appending ready-made JSON fragments to the caller's buffer. PropertyName
 * and DocumentHeader render their fixed parts once; the DocumentBuilder constructor copies the
 * header's opening and prepares the ending that properties share, Add appends one property, and
 * Finish closes the JSON. The buffer holds incomplete JSON until Finish has run, so the calls must
 * come in that order.
 */
#include "devicestatus/document_writer.hpp"

#include <algorithm>
#include <cstring>

#include "common/json.hpp"

namespace korvane::devicestatus {
namespace {

constexpr std::string_view kTimeOfMeasurement = R"(","timeOfMeasurement":")";
constexpr std::string_view kAvailableDevice =
    R"("},"Device":[{"deviceIdentification":"DHS","deviceIsAvailable":true,"DeviceProperty":)";
constexpr std::string_view kUnavailableDevice =
    R"("},"Device":[{"deviceIdentification":"DHS","deviceIsAvailable":false,"DeviceProperty":)";

// Bytes a JSON string can carry as they are: printable ASCII other than the quote, the
// backslash and the three characters written as \u escapes.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

bool IsPlain(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
}

}  // namespace

PropertyValue PropertyValue::Text(std::string_view text) noexcept {
  PropertyValue v;
  // The bound of 24 keeps the copy inside text_ and the length within a uint8_t: a 30-byte text
  // keeps its first 24 bytes.
  v.size_ = static_cast<std::uint8_t>(std::min(text.size(), kCapacity));
  std::memcpy(v.text_.data(), text.data(), v.size_);
  return v;
}

PropertyName::PropertyName(std::string_view name) : name_size_(name.size()) {
  opening_ = R"({"propertyName":")";
  opening_ += name;
  opening_ += R"(","propertyIsAvailable":true,"propertyValue":)";
}

DocumentHeader::DocumentHeader(std::string_view rolling_stock_number)
    : rolling_stock_number_(rolling_stock_number) {
  opening_ = R"({"ZRT-Header":{"rollingStockNumber":)";
  json::AppendString(opening_, rolling_stock_number);
  opening_ += R"(,"timeOfGeneration":")";
}

void AppendEscaped(std::string& out, std::string_view value) {
  if (IsPlain(value)) {
    out.append(value);
    return;
  }
  // AppendString adds quotes that the callers already write themselves, so both come out again;
  // `at` finds the opening one behind earlier text.
  const std::size_t at = out.size();
  json::AppendString(out, value);
  out.pop_back();    // the closing quote
  out.erase(at, 1);  // the opening quote
}

DocumentBuilder::DocumentBuilder(const DocumentHeader& header, std::string& out,
                                 std::string_view timestamp, bool device_available)
    : out_(out) {
  out_.clear();
  out_.append(header.opening_);
  AppendEscaped(out_, timestamp);
  out_.append(device_available ? kAvailableDevice : kUnavailableDevice);
  // Every property ends alike: its time of measurement is the document's timestamp.
  if (IsPlain(timestamp) && kTimeOfMeasurement.size() + timestamp.size() + 2 <= tail_.size()) {
    // A 24-character timestamp gives 23 + 24 + 2 = 49 of the 64 bytes; up to 39 characters fit.
    char* p = tail_.data();
    p = std::copy(kTimeOfMeasurement.begin(), kTimeOfMeasurement.end(), p);
    p = std::copy(timestamp.begin(), timestamp.end(), p);
    *p++ = '"';
    *p++ = '}';
    tail_size_ = static_cast<std::size_t>(p - tail_.data());
  } else {
    // tail_size_ stays 0, which makes Add escape the timestamp anew for each property.
    timestamp_ = timestamp;
  }
}

void DocumentBuilder::Add(const PropertyName& name, std::string_view value) {
  out_ += any_ ? ',' : '[';
  any_ = true;
  out_.append(name.opening_);
  out_ += '"';
  AppendEscaped(out_, value);
  if (tail_size_ > 0) {
    out_.append(tail_.data(), tail_size_);
  } else {
    out_.append(kTimeOfMeasurement);
    AppendEscaped(out_, timestamp_);
    out_ += "\"}";
  }
}

void DocumentBuilder::Finish(EmptyList when_empty) {
  if (any_) {
    out_ += ']';
  } else {
    // Without a property no '[' was written, so the whole list value is still due.
    out_ += when_empty == EmptyList::kAbsent ? "null" : "[]";
  }
  out_ += "}]}";
}

}  // namespace korvane::devicestatus
