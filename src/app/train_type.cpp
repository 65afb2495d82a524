/*
 * Derives a unit's train type from its rolling-stock identity and ties train types to link
 * generations. GetTrainType lets IsPaaSEnv choose which identity values are read. Its result is
 * not looked up in ValidTrainTypes here, so a returned string may be missing from that table.
 */
#include "app/train_type.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

#include "rollingstock/rollingstock.hpp"

namespace korvane::app {

const std::map<std::string, DHSStatusVersion, std::less<>>& ValidTrainTypes() {
  using Table = std::map<std::string, DHSStatusVersion, std::less<>>;
  static const Table kTable = [] {
    Table table;
    for (const dhs::Generation& generation : dhs::Generations()) {
      // emplace keeps an existing entry, so a type listed by two generations gets the version of
      // the one that comes first.
      for (std::string_view type : generation.train_types) table.emplace(type, generation.version);
    }
    return table;
  }();
  return kTable;
}

bool IsPaaSEnv() {
  const char* value = std::getenv("PAAS_ENV");
  if (value == nullptr) return false;
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  for (auto t : kTrue) {
    // Compares contents exactly: "tRUE", "yes" or "1 " count as false.
    if (t == value) return true;
  }
  return false;
}

Result<std::string> GetTrainType() {
  using namespace rollingstock;
  auto rsu_type = GetRollingStockRSUType();
  if (!rsu_type) return Fail(Error::Wrap("KAVU_RSU_TYPE not present", rsu_type.error()));

  if (IsPaaSEnv()) {
    if (*rsu_type == "QRX") return std::string("QRX");
    if (*rsu_type == "ZEPH") {
      auto sub_type = GetRollingStockRSUSubType();
      if (!sub_type) {
        return Fail(Error::Wrap("KAVU_RSU_SUB_TYPE not present", sub_type.error()));
      }
      return *sub_type;
    }
    // Any other RSU type on the platform succeeds with an empty train type, not an error.
    return std::string();
  }

  auto zrt_type = GetRollingStockRSUZRTType();
  if (!zrt_type) return Fail(Error::Wrap("KAVU_RSU_ZRT_TYPE not present", zrt_type.error()));
  return *zrt_type;
}

}  // namespace korvane::app
