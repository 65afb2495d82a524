// JSON string escaping, round trip: whatever bytes go in, the escaped text is one JSON string that
// a strict parser (nlohmann-json) reads back to the input's code points, each byte that is not
// part of valid UTF-8 read as U+FFFD. The escaped text itself carries no raw control character,
// no raw <, > or &, no raw U+2028/U+2029, and appending keeps what the buffer already held.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "json_escape: %s\n", what);
  std::abort();
}

struct CodePoints {
  std::u32string text;
  bool all_valid = true;
};

// Reference UTF-8 reading, written apart from the one under test: the lead byte gives the length,
// then the value must need that length (no overlong form), lie outside the surrogates and below
// U+110000. Anything else is one replacement character for one byte.
CodePoints ReadUTF8(std::string_view s) {
  CodePoints out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      len = 1;
      cp = lead;
    } else if ((lead & 0xE0U) == 0xC0) {
      len = 2;
      cp = lead & 0x1FU;
      min = 0x80;
    } else if ((lead & 0xF0U) == 0xE0) {
      len = 3;
      cp = lead & 0x0FU;
      min = 0x800;
    } else if ((lead & 0xF8U) == 0xF0) {
      len = 4;
      cp = lead & 0x07U;
      min = 0x10000;
    }
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      valid = (cont & 0xC0U) == 0x80;
      cp = (cp << 6) | (cont & 0x3FU);
    }
    valid = valid && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (valid) {
      out.text += cp;
      i += len;
    } else {
      out.text += U'\uFFFD';
      out.all_valid = false;
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string kept = "{\"k\":";
  std::string escaped = kept;
  korvane::json::AppendString(escaped, input);
  Require(escaped.starts_with(kept), "what the buffer held was changed");
  const std::string_view text = std::string_view(escaped).substr(kept.size());

  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    Require(b >= 0x20, "raw control character in the output");
    Require(b != '<' && b != '>' && b != '&', "raw <, > or & in the output");
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (b == 0xE2 && i + 2 < text.size()) {
      Require(!(static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) & 0xFEU) == 0xA8),
              "raw U+2028 or U+2029 in the output");
    }
  }

  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  Require(!parsed.is_discarded(), "the output is not one JSON value");
  Require(parsed.is_string(), "the output is not a JSON string");
  const CodePoints read_back = ReadUTF8(parsed.get_ref<const std::string&>());
  Require(read_back.all_valid, "the parser handed back invalid UTF-8");
  Require(read_back.text == ReadUTF8(input).text,
          "the output reads back to other code points than the input");
  return 0;
}
