#include "tools/status_sink/json_layout.hpp"

#include <gtest/gtest.h>

namespace korvane::tools {
namespace {

TEST(LayoutJSON, CompactRemovesWhitespaceAndKeepsTheOrderOfMembers) {
  EXPECT_EQ(LayoutJSON(" { \"z\" : [ 1 , -2.5e3 , true ] ,\n\t\"b\" : \"x { y , z\" } ", 0),
            R"({"z":[1,-2500.0,true],"b":"x { y , z"})");
  // Escapes JSON needs stay; others print as the character they stand for.
  EXPECT_EQ(LayoutJSON(R"("esc \" \\ \u00e9 \u0001 \/ ]")", 0),
            "\"esc \\\" \\\\ \xc3\xa9 \\u0001 / ]\"");  // é in UTF-8
  EXPECT_EQ(LayoutJSON("null", 0), "null");
}

TEST(LayoutJSON, IndentsOneMemberPerLineAndKeepsEmptyContainersShort) {
  const auto got = LayoutJSON(
      R"({"zrtHeader":{"rollingStockNumber":"94-85"},"devices":[{"properties":[]},{"p":{}}],"n":null})",
      2);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got,
            "{\n"
            "  \"zrtHeader\": {\n"
            "    \"rollingStockNumber\": \"94-85\"\n"
            "  },\n"
            "  \"devices\": [\n"
            "    {\n"
            "      \"properties\": []\n"
            "    },\n"
            "    {\n"
            "      \"p\": {}\n"
            "    }\n"
            "  ],\n"
            "  \"n\": null\n"
            "}");
  // Laying out an indented text compactly gives the compact original back.
  EXPECT_EQ(
      LayoutJSON(*got, 0),
      R"({"zrtHeader":{"rollingStockNumber":"94-85"},"devices":[{"properties":[]},{"p":{}}],"n":null})");
}

TEST(LayoutJSON, RefusesTextThatIsNotOneJSONValue) {
  const char* cases[] = {
      "",         "not json", "{",           "{\"a\":1,}",   "[1 2]",       "{\"a\" 1}",
      "{a:1}",    "\"open",   "\"bad \\x\"", "01",           "1.",          "-",
      "[1] [2]",  "tru",      "{\"a\":1}}",  "\"ctl \x01\"", "\"\\u12g4\"",
      "\"\xff\"",  // not UTF-8
  };
  for (const char* text : cases) EXPECT_FALSE(LayoutJSON(text, 2)) << text;
  EXPECT_FALSE(LayoutJSON(std::string(300, '[') + std::string(300, ']'), 0));
  // A body of brackets alone neither overflows the stack nor builds a deep tree.
  EXPECT_FALSE(LayoutJSON(std::string(200'000, '[') + std::string(200'000, ']'), 2));
  EXPECT_TRUE(LayoutJSON(std::string(200, '[') + std::string(200, ']'), 0));
}

}  // namespace
}  // namespace korvane::tools
