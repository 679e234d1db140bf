/*
 * Tests the regex wrapper: Unicode-aware classes, character-based counts, caseless matching with
 * groups, replacement, and how bad patterns and invalid UTF-8 subjects are handled.
 */
#include <gtest/gtest.h>

#include "util/regex.h"

TEST(Regex, UnicodeClassesAndCharacterCounts) {
  // \s also matches the ideographic space U+3000 and the no-break space U+00A0.
  static const regex::Regex space("^a\\sb$");
  EXPECT_TRUE(space.search("a\u3000b"));
  EXPECT_TRUE(space.search("a\u00a0b"));
  static const regex::Regex digits("^\\d+$");
  EXPECT_TRUE(digits.search("２０２３"));
  // Repeat counts are in characters: four CJK characters are twelve bytes and still fit {0,4}.
  static const regex::Regex four("^.{0,4}$");
  EXPECT_TRUE(four.search("研发费用"));
  EXPECT_FALSE(four.search("研发费用x"));
  static const regex::Regex word("\\b研发\\b");
  EXPECT_TRUE(word.search("研发 支出"));
}

TEST(Regex, CaselessGroupsAndReplace) {
  static const regex::Regex re("(kingdee|yonyou)\\s*(\\d+)?", regex::CASELESS);
  auto m = re.find("导出自 KingDee 15");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text(), "KingDee 15");
  EXPECT_EQ(m->group(1), "KingDee");
  EXPECT_EQ(m->group(2), "15");
  auto m2 = re.find("yonyou");
  ASSERT_TRUE(m2);
  // The optional group did not take part, so matched[2] is false rather than the group being an
  // empty match.
  EXPECT_FALSE(m2->matched[2]);
  static const regex::Regex br("<br\\s*/?>", regex::CASELESS);
  EXPECT_EQ(br.replace_all("a<BR/>b<br>c", " "), "a b c");
  EXPECT_EQ(re.find_all("kingdee 1, Yonyou 2").size(), 2u);
  EXPECT_TRUE(regex::Regex("\\d+").full_match("123"));
  EXPECT_FALSE(regex::Regex("\\d+").full_match("123a"));
}

TEST(Regex, BadInputNeverCrashes) {
  // The constructor throws on a malformed pattern, while search_once reports it as no match.
  EXPECT_THROW(regex::Regex("("), std::invalid_argument);
  EXPECT_FALSE(regex::search_once("(", "x"));
  static const regex::Regex any(".");
  EXPECT_NO_THROW(any.search("\xff\xfe"));  // invalid UTF-8 subject
  EXPECT_TRUE(regex::Regex("b").search("\xff" "b"));
}
