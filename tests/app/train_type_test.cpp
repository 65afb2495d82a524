/*
 * Tests how the train type is derived from four environment variables, and the table that maps
 * train types to status versions. Each TrainType case sets or unsets all four, calls GetTrainType
 * and compares the type or the error. The fixture resets the rollingstock cache around each case,
 * so that no case works with values read by another.
 */
#include "app/train_type.hpp"

#include <gtest/gtest.h>

#include "rollingstock/rollingstock.hpp"
#include "rollingstock/testing.hpp"
#include "support/scoped_env.hpp"

namespace korvane::app {
namespace {

// Exactly one of train_type and error is set in a row. An empty train_type is an expected success,
// not a missing value.
struct TrainTypeCase {
  const char* name;
  const char* paas_env;  // nullptr: unset
  const char* rsu_type;
  const char* zrt_type;
  const char* sub_type;
  const char* train_type;  // expected; nullptr when an error is expected
  const char* error;       // expected error text
};

// ctest lists each case by its name, not by a dump of its bytes.
void PrintTo(const TrainTypeCase& c, std::ostream* os) { *os << c.name; }

class TrainType : public ::testing::TestWithParam<TrainTypeCase> {
 protected:
  void SetUp() override { rollingstock::ResetCacheForTesting(); }
  void TearDown() override { rollingstock::ResetCacheForTesting(); }
};

TEST_P(TrainType, FollowsTheInstallationsRule) {
  const auto& c = GetParam();
  testsupport::ScopedEnv env;
  // A null value unsets the variable instead of skipping it, so nothing from the shell that runs
  // the tests reaches a case.
  auto set = [&](const char* name, const char* value) {
    if (value) {
      env.Set(name, value);
    } else {
      env.Unset(name);
    }
  };
  set("PAAS_ENV", c.paas_env);
  set("KAVU_RSU_TYPE", c.rsu_type);
  set("KAVU_RSU_ZRT_TYPE", c.zrt_type);
  set("KAVU_RSU_SUB_TYPE", c.sub_type);

  auto type = GetTrainType();
  if (c.train_type) {
    ASSERT_TRUE(type.has_value()) << type.error().Text();
    EXPECT_EQ(*type, c.train_type);
  } else {
    ASSERT_FALSE(type.has_value());
    EXPECT_EQ(type.error().Text(), c.error);
    // Callers can test for the kind of error even though the text has the variable's name put in
    // front.
    EXPECT_TRUE(type.error().Is(rollingstock::kErrNotFound));
  }
}

// PAAS_ENV counts as true for "true", "True", "TRUE", "1" and "T", but "yes" counts as false, so
// that row takes ZEPHM23 from the ZRT type.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrainType,
    ::testing::Values(
        TrainTypeCase{"Ordinary", nullptr, "zeph", "zephm4", nullptr, "ZEPHM4", nullptr},
        TrainTypeCase{"PaaSZephUsesSubType", "true", "ZEPH", "ignored", "zeph23m", "ZEPH23M",
                      nullptr},
        TrainTypeCase{"PaaSZephMixedCase", "1", "Zeph", nullptr, "qrx", "QRX", nullptr},
        TrainTypeCase{"PaaSQrxReadsNothingElse", "T", "qrx", nullptr, nullptr, "QRX", nullptr},
        TrainTypeCase{"PaaSOtherTypeIsEmpty", "True", "ice", nullptr, nullptr, "", nullptr},
        TrainTypeCase{"PaaSYesCountsAsFalse", "yes", "zeph", "zephm23", nullptr, "ZEPHM23",
                      nullptr},
        TrainTypeCase{"RsuTypeRequiredEverywhere", nullptr, nullptr, "zephm4", nullptr, nullptr,
                      "KAVU_RSU_TYPE not present: environment variable not found"},
        TrainTypeCase{"ZrtTypeRequiredOrdinary", "false", "zeph", nullptr, "zeph23m", nullptr,
                      "KAVU_RSU_ZRT_TYPE not present: environment variable not found"},
        TrainTypeCase{"SubTypeRequiredPaaSZeph", "TRUE", "zeph", "zephm4", nullptr, nullptr,
                      "KAVU_RSU_SUB_TYPE not present: environment variable not found"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ValidTrainTypes, MapsEachServedTypeToItsGeneration) {
  const auto& table = ValidTrainTypes();
  // The size makes an added type fail here until it gets its own line below.
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.at("ZEPH23M"), DHSStatusVersion::kV1);
  EXPECT_EQ(table.at("ZEPHM23"), DHSStatusVersion::kV1);
  EXPECT_EQ(table.at("ZEPHM4"), DHSStatusVersion::kV2);
  EXPECT_EQ(table.at("QRX"), DHSStatusVersion::kV1);
  // Keys are matched by exact case, which suits the upper-case names GetTrainType returns.
  EXPECT_FALSE(table.contains("zephm4"));
  // The empty type that GetTrainType gives for "ice" therefore finds no entry.
  EXPECT_FALSE(table.contains(""));
}

}  // namespace
}  // namespace korvane::app
