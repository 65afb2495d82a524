/*
 * Checks the two sides of Error: the text it shows and the identity that Is looks for. Wrapping,
 * annotating and joining build new text while keeping the causes reachable, so callers can test
 * for a particular error without comparing strings.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Error, WrapKeepsIdentityThroughLayers) {
  const Error sentinel("environment variable not found");
  const Error once = Error::Wrap("KAVU_RSU_TYPE not present", sentinel);
  const Error twice = Error::Wrap("failed to get train type", once);

  EXPECT_EQ(twice.Text(),
            "failed to get train type: KAVU_RSU_TYPE not present: environment variable not found");
  EXPECT_TRUE(twice.Is(sentinel));
  EXPECT_TRUE(twice.Is(once));
  // Is searches from an error towards its causes only, so the innermost one does not match its
  // wrapper.
  EXPECT_FALSE(sentinel.Is(twice));
}

TEST(Error, SameTextIsNotSameError) {
  const Error a("boom");
  const Error b("boom");
  // Each construction from text makes a new identity, whereas a copy keeps the one it was copied
  // from.
  EXPECT_FALSE(a.Is(b));
  const Error copy = a;  // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
  EXPECT_TRUE(copy.Is(a));
}

TEST(Error, EveryFormKeepsItsCauseAndTakesTextAsItIs) {
  const Error cause("cause");
  // A "%w" in a URL or path is text like any other.
  const Error wrapped = Error::Wrap("PUT \"http://h/%w\"", cause);
  // Annotate puts the new text after the cause, Wrap puts it before, and WithCause shows the given
  // text alone.
  const Error annotated = Error::Annotate(cause, "length %w 64");
  const Error exact = Error::WithCause("cause (after 1s)", cause);
  EXPECT_EQ(wrapped.Text(), "PUT \"http://h/%w\": cause");
  EXPECT_EQ(annotated.Text(), "cause: length %w 64");
  EXPECT_EQ(exact.Text(), "cause (after 1s)");
  for (const Error& e : {wrapped, annotated, exact}) EXPECT_TRUE(e.Is(cause)) << e.Text();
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
