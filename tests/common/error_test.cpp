#include "common/error.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Error, WrapKeepsIdentityThroughLayers) {
  const Error sentinel("environment variable not found");
  const Error once = Error::wrap("KAVU_RSU_TYPE not present: %w", sentinel);
  const Error twice = Error::wrap("failed to get train type: %w", once);

  EXPECT_EQ(twice.text(),
            "failed to get train type: KAVU_RSU_TYPE not present: environment variable not found");
  EXPECT_TRUE(twice.is(sentinel));
  EXPECT_TRUE(twice.is(once));
  EXPECT_FALSE(sentinel.is(twice));
}

TEST(Error, SameTextIsNotSameError) {
  const Error a("boom");
  const Error b("boom");
  EXPECT_FALSE(a.is(b));
  const Error copy = a;
  EXPECT_TRUE(copy.is(a));
}

TEST(Error, WrapWithoutVerbAppendsCause) {
  EXPECT_EQ(Error::wrap("context", Error("cause")).text(), "context: cause");
}

TEST(Error, JoinListsEveryErrorAndFindsEach) {
  const Error a("first"), b("second");
  const Error joined = Error::join({a, b});
  EXPECT_EQ(joined.text(), "first\nsecond");
  EXPECT_TRUE(joined.is(a));
  EXPECT_TRUE(joined.is(b));
}

}  // namespace
}  // namespace korvane
