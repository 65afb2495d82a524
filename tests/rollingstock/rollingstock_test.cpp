/*
 * Checks the rolling stock getters against environment variables that each fixture test sets
 * itself: letter case, unset against empty, caching and concurrent reads. The getters remember
 * values between calls, so the fixture clears that cache around each test. ScopedEnv restores the
 * variables when a test body ends, and ToUpper needs neither.
 */
#include "rollingstock/rollingstock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "rollingstock/testing.hpp"
#include "support/scoped_env.hpp"

namespace korvane::rollingstock {
namespace {

using testsupport::ScopedEnv;

class RollingStock : public ::testing::Test {
 protected:
  // Without this, a value cached by an earlier test in the process would hide the variables set
  // here.
  void SetUp() override { ResetCacheForTesting(); }
  void TearDown() override { ResetCacheForTesting(); }
};

TEST_F(RollingStock, NumberKeepsItsCaseAndTypesAreUpperCased) {
  ScopedEnv env;
  env.Set("KAVU_RSU_NR", "rsu-94x")
      .Set("KAVU_RSU_TYPE", "zeph")
      .Set("KAVU_RSU_ZRT_TYPE", "Zephm4")
      .Set("KAVU_RSU_SUB_TYPE", "zeph23m");
  EXPECT_EQ(GetRollingStockNumber().value(), "rsu-94x");
  EXPECT_EQ(GetRollingStockRSUType().value(), "ZEPH");
  EXPECT_EQ(GetRollingStockRSUZRTType().value(), "ZEPHM4");
  EXPECT_EQ(GetRollingStockRSUSubType().value(), "ZEPH23M");
}

TEST_F(RollingStock, UnsetVariableIsErrNotFoundAndEmptyOneIsSet) {
  ScopedEnv env;
  env.Unset("KAVU_RSU_NR").Set("KAVU_RSU_TYPE", "");
  auto nr = GetRollingStockNumber();
  ASSERT_FALSE(nr.has_value());
  EXPECT_TRUE(nr.error().Is(kErrNotFound));
  EXPECT_EQ(nr.error().Text(), "environment variable not found");
  EXPECT_EQ(GetRollingStockRSUType().value(), "");
}

TEST_F(RollingStock, FirstSetValueIsCachedButUnsetIsLookedUpAgain) {
  ScopedEnv env;
  env.Unset("KAVU_RSU_NR");
  EXPECT_FALSE(GetRollingStockNumber().has_value());
  env.Set("KAVU_RSU_NR", "first");
  EXPECT_EQ(GetRollingStockNumber().value(), "first");
  // The cache already holds "first", so neither this change nor the unset below shows.
  env.Set("KAVU_RSU_NR", "second");
  EXPECT_EQ(GetRollingStockNumber().value(), "first");
  env.Unset("KAVU_RSU_NR");
  EXPECT_EQ(GetRollingStockNumber().value(), "first");
}

TEST(ToUpper, MapsLettersAndLeavesTheRest) {
  EXPECT_EQ(ToUpper("zephm4-é_ß"), "ZEPHM4-É_ß");
  EXPECT_EQ(ToUpper("ábc ωя"), "ÁBC ΩЯ");
  // The literal is split because a hex escape would also swallow the "b". The stray byte is not
  // valid UTF-8 and must pass through unchanged.
  EXPECT_EQ(ToUpper(std::string("a\xff"
                                "b")),
            std::string("A\xff"
                        "B"));
}

TEST_F(RollingStock, ConcurrentLookupsSeeOneValue) {
  ScopedEnv env;
  env.Set("KAVU_RSU_NR", "42");
  // Declared after env, so the threads are joined before the variable is restored.
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int k = 0; k < 1000; ++k) ASSERT_EQ(GetRollingStockNumber().value(), "42");
    });
}

}  // namespace
}  // namespace korvane::rollingstock
