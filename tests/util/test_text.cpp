#include <gtest/gtest.h>

#include "text.h"

TEST(Text, CountsPadsAndCutsByCharacters) {
  EXPECT_EQ(text::count("研发费用abc"), 7u);
  EXPECT_EQ(text::pad("研发", 4), "研发  ");
  EXPECT_EQ(text::rpad("45.3%", 6), " 45.3%");
  EXPECT_EQ(text::pad("研发费用", 2), "研发费用");  // never cut
  EXPECT_EQ(text::cut("研发费用加计扣除", 4), "研发费用");
  EXPECT_EQ(text::cut("ab", 5), "ab");
  // an invalid byte counts as one character and is never split from its neighbours
  EXPECT_EQ(text::count("a\xff" "b"), 3u);
}

TEST(Text, TrimsUnicodeWhitespace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\u3000摘 要\u3000", "摘 要"}, {" \t\n x \r", "x"}, {"\u00a0\u2003", ""}, {"", ""}, {"a\u3000b", "a\u3000b"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
  EXPECT_EQ(text::plain_spaces("a\u3000b\u00a0c"), "a b c");
  EXPECT_EQ(text::strip_all_spaces(" 研 发\u3000项目 "), "研发项目");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(text::valid_utf8("研发\uFFFD"));
  EXPECT_FALSE(text::valid_utf8("\xc0\xaf"));        // overlong
  EXPECT_FALSE(text::valid_utf8("\xed\xa0\x80"));    // surrogate
  EXPECT_FALSE(text::valid_utf8("\xe7\xa0"));        // truncated
  EXPECT_EQ(text::encode(text::decode("\xe7\xa0")), "\uFFFD\uFFFD");
}
