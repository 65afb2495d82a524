/*
 * Serves environment variables through the process-wide cache and upper-cases UTF-8 text. The
 * getters go through Lookup, which asks LookupEnv for the value, turns an unset variable into
 * kErrNotFound and applies ToUpper where asked. The cache keeps the raw value, so the case mapping
 * runs again on each call. ToUpper chains Decode, UpperOf and Encode for one code point at a time.
 */
#include "rollingstock/rollingstock.hpp"

#include <cstdlib>
#include <mutex>

#include "rollingstock/detail/cache.hpp"

namespace korvane::rollingstock {

const Error kErrNotFound("environment variable not found");

namespace {

Result<std::string> Lookup(std::string_view key, bool upper) {
  auto [value, exists] = LookupEnv(key);
  if (!exists) return Fail(kErrNotFound);
  return upper ? ToUpper(value) : value;
}

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`, or -1 when the
// bytes there are not a valid sequence (then `i` advances by one).
long Decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so two bytes. A stray
  // continuation byte such as 0x80 matches no pattern and gives 0.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return -1;
  }
  // The shifted mask leaves just the payload bits of the lead byte: 0xC3 & 0x1F is 3, and with a
  // following 0xA9 the loop gives (3 << 6) | 0x29 = 0xE9.
  long cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Stepping over one byte only lets the byte that broke the sequence be tried as a start of
      // its own.
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

void Encode(long cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

long UpperOf(long cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) return cp - 32;  // Latin-1 letters
  if (cp == 0xFF) return 0x178;
  // Without their exclusion 0x131, 0x149 and 0x17F would be lowered by one to a letter that is not
  // their capital.
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 &&
      cp != 0x17F) {
    // Latin Extended-A pairs: upper at even code points except in two ranges with odd uppers.
    const bool odd_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    // 0x101 becomes 0x100, while 0x13A, in an odd-upper range, becomes 0x139.
    if (odd_upper ? (cp % 2 == 0) : (cp % 2 == 1)) return cp - 1;
    return cp;
  }
  // Final sigma, 0x3C2, stays as it is, because no letter sits 32 below it.
  if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) return cp - 32;  // Greek
  if (cp >= 0x430 && cp <= 0x44F) return cp - 32;                 // Cyrillic
  if (cp >= 0x450 && cp <= 0x45F) return cp - 80;
  return cp;
}

}  // namespace

std::string ToUpper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const long cp = Decode(text, i);
    if (cp < 0) {
      out.append(text.substr(start, i - start));  // not UTF-8: keep the byte as it is
    } else {
      Encode(UpperOf(cp), out);
    }
  }
  return out;
}

namespace detail {
Cache& CacheInstance() {
  static Cache* cache = new Cache;
  return *cache;
}
}  // namespace detail

std::pair<std::string, bool> LookupEnv(std::string_view key) {
  detail::Cache& cache = detail::CacheInstance();
  std::lock_guard lock(cache.mu);
  if (auto it = cache.values.find(key); it != cache.values.end()) return {it->second, true};
  const std::string name(key);
  const char* value = std::getenv(name.c_str());
  // A miss is not cached, so a variable set later is still found.
  if (value == nullptr) return {std::string(), false};
  cache.values.emplace(name, value);
  return {std::string(value), true};
}

Result<std::string> GetRollingStockNumber() { return Lookup("KAVU_RSU_NR", false); }
Result<std::string> GetRollingStockRSUType() { return Lookup("KAVU_RSU_TYPE", true); }
Result<std::string> GetRollingStockRSUZRTType() { return Lookup("KAVU_RSU_ZRT_TYPE", true); }
Result<std::string> GetRollingStockRSUSubType() { return Lookup("KAVU_RSU_SUB_TYPE", true); }

}  // namespace korvane::rollingstock
