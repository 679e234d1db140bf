#include <gtest/gtest.h>

#include "util/text.h"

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

// trim, is_blank and plain_spaces against a plain character-by-character reading, over every string of up
// to four pieces: spaces of one to three bytes, letters, and broken sequences.
TEST(Text, TrimBlankAndPlainSpacesMatchCharacterReading) {
  const std::string pieces[] = {" ",    "\u3000", "\u00a0", "\u2003", "\u1680", "x",    "研",
                                "\x80", "\xe3\x80", "\xc2", "\xff",   "\x85",   "\xe3", "\xa0"};
  auto reference = [](const std::string& s, bool trim) {
    std::u32string cps = text::decode(s);
    std::vector<size_t> at;  // byte offset of each character, then the end
    for (size_t k = 0; k <= cps.size(); ++k) at.push_back(text::cut(s, k).size());
    if (!trim) {
      std::string out;
      for (size_t k = 0; k < cps.size(); ++k)
        out += cps[k] == 0x3000 || cps[k] == 0xA0 ? std::string(" ") : s.substr(at[k], at[k + 1] - at[k]);
      return out;
    }
    size_t a = 0, b = cps.size();
    while (a < b && text::is_space(cps[a])) ++a;
    while (b > a && text::is_space(cps[b - 1])) --b;
    return s.substr(at[a], at[b] - at[a]);
  };
  const size_t n = std::size(pieces);
  for (size_t len = 0; len <= 4; ++len) {
    size_t total = 1;
    for (size_t k = 0; k < len; ++k) total *= n;
    for (size_t code = 0; code < total; ++code) {
      std::string s;
      for (size_t k = 0, c = code; k < len; ++k, c /= n) s += pieces[c % n];
      ASSERT_EQ(text::trim(s), reference(s, true)) << testing::PrintToString(s);
      ASSERT_EQ(text::is_blank(s), reference(s, true).empty()) << testing::PrintToString(s);
      ASSERT_EQ(text::plain_spaces(s), reference(s, false)) << testing::PrintToString(s);
    }
  }
}

// trim_view against a character-by-character reading where its shortcut looks: the first and the
// last bytes. Every string of one or two bytes; every Unicode blank and characters whose last byte
// is one a blank may end with (用 ends in A8 as U+2028 does), at either end of text.
TEST(Text, TrimViewMatchesCharacterReadingAtTheEnds) {
  auto reference = [](const std::string& s) {
    std::u32string cps = text::decode(s);
    std::vector<size_t> at;
    for (size_t k = 0; k <= cps.size(); ++k) at.push_back(text::cut(s, k).size());
    size_t a = 0, b = cps.size();
    while (a < b && text::is_space(cps[a])) ++a;
    while (b > a && text::is_space(cps[b - 1])) --b;
    return s.substr(at[a], at[b] - at[a]);
  };
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(text::trim_view(one), reference(one)) << a;
    for (int b = 0; b < 256; ++b) {
      const std::string two = {static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(text::trim_view(two), reference(two)) << a << " " << b;
    }
  }
  std::vector<std::string> ends = {"x", "研", "用", "费", "\u3001", "\u4e00", "\u00e9", "\u0800", "\U0001F600",
                                   "\xe5\x80", "\x80\x80", "\xe9\xa8\xa8"};
  for (char32_t cp = 0; cp < 0x3001; ++cp)
    if (text::is_space(cp)) {
      std::string sp;
      text::append_utf8(sp, cp);
      ends.push_back(sp);
    }
  for (const std::string& a : ends)
    for (const std::string& b : ends)
      for (const std::string& mid : {std::string(), std::string("研发"), std::string(" ")}) {
        const std::string s = a + mid + b;
        ASSERT_EQ(text::trim_view(s), reference(s)) << testing::PrintToString(s);
        ASSERT_EQ(text::trim(s), reference(s)) << testing::PrintToString(s);
      }
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(text::valid_utf8("研发\uFFFD"));
  EXPECT_FALSE(text::valid_utf8("\xc0\xaf"));        // overlong
  EXPECT_FALSE(text::valid_utf8("\xed\xa0\x80"));    // surrogate
  EXPECT_FALSE(text::valid_utf8("\xe7\xa0"));        // truncated
  EXPECT_EQ(text::encode(text::decode("\xe7\xa0")), "\uFFFD\uFFFD");
}

// The in-place check against decoding: a text is well formed exactly when decoding and encoding
// it again gives it back (every bad byte would come back as a three-byte U+FFFD). Every string of
// one or two bytes, and three and four bytes from the values where the rules change, each also
// behind a run of ASCII long enough for the word-at-a-time path.
TEST(Text, Utf8ValidityMatchesDecoding) {
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  size_t checked = 0;
  auto check = [&](const std::string& s) {
    for (const std::string& lead : {std::string(), std::string("abcdefghij")}) {
      const std::string t = lead + s;
      ASSERT_EQ(text::valid_utf8(t), text::encode(text::decode(t)) == t) << testing::PrintToString(t);
      ++checked;
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
    for (unsigned char b : edges)
      for (unsigned char c : edges) {
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (unsigned char d : edges)
          check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
      }
  }
  EXPECT_GT(checked, 5'000'000u);
}
