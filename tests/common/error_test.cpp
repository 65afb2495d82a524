#include "common/error.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Error, WrapKeepsIdentityThroughLayers) {
  const Error sentinel("environment variable not found");
  const Error once = Error::Wrap("KAVU_RSU_TYPE not present: %w", sentinel);
  const Error twice = Error::Wrap("failed to get train type: %w", once);

  EXPECT_EQ(twice.Text(),
            "failed to get train type: KAVU_RSU_TYPE not present: environment variable not found");
  EXPECT_TRUE(twice.Is(sentinel));
  EXPECT_TRUE(twice.Is(once));
  EXPECT_FALSE(sentinel.Is(twice));
}

TEST(Error, SameTextIsNotSameError) {
  const Error a("boom");
  const Error b("boom");
  EXPECT_FALSE(a.Is(b));
  const Error copy = a;
  EXPECT_TRUE(copy.Is(a));
}

TEST(Error, WrapWithoutVerbAppendsCause) {
  EXPECT_EQ(Error::Wrap("context", Error("cause")).Text(), "context: cause");
}

TEST(Error, JoinListsEveryErrorAndFindsEach) {
  const Error a("first"), b("second");
  const Error joined = Error::Join({a, b});
  EXPECT_EQ(joined.Text(), "first\nsecond");
  EXPECT_TRUE(joined.Is(a));
  EXPECT_TRUE(joined.Is(b));
}

}  // namespace
}  // namespace korvane
