// The level table: every level has its own name, rank and words, names read back to their level,
// and sorting keeps equal levels in their order.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/level.h"

using level::Level;

// Each field of each Look is compared, and parse must map each name back, so a changed word or a
// mismatched entry fails here.
TEST(Level, EveryLevelHasItsOwnNameRankAndWords) {
  struct Case {
    Level level;
    const char* name;
    int rank;
    const char* caption;
    const char* tag;
  };
  const Case cases[] = {
      {Level::Red, "red", 0, "必须处理", "红 · 必须改"},
      {Level::Yellow, "yellow", 1, "建议处理", "黄 · 建议补"},
      {Level::Green, "green", 2, "机会", "绿 · 是机会"},
      {Level::Info, "info", 3, "提示", "提示"},
  };
  std::set<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const level::Look& look = level::look(c.level);
    EXPECT_EQ(look.level, c.level);
    EXPECT_STREQ(look.name, c.name);
    EXPECT_EQ(look.rank, c.rank);
    EXPECT_STREQ(look.caption, c.caption);
    EXPECT_STREQ(look.tag, c.tag);
    EXPECT_EQ(level::parse(c.name), c.level);
    names.insert(look.name);
  }
  // Four distinct names means no two levels share a name.
  EXPECT_EQ(names.size(), 4u);
}

TEST(Level, OnlyTheExactNamesParse) {
  // Upper case, misspellings, a trailing blank and even a level's own caption all give nullopt, so
  // only the exact lowercase name matches.
  for (const char* odd : {"", "RED", "Red", "yelow", "red ", "提示", "purple"}) EXPECT_EQ(level::parse(odd), std::nullopt) << odd;
}

// Reds come before yellows, and r1 stays before r2 and i1 before i2 as in the input, so the sort
// must be stable.
TEST(Level, SortedPutsTheMostSeriousFirstAndKeepsEqualLevelsInOrder) {
  const std::vector<level::Warning> in = {{Level::Info, "i1"}, {Level::Green, "g1"}, {Level::Red, "r1"},
                                          {Level::Yellow, "y1"}, {Level::Red, "r2"}, {Level::Info, "i2"}};
  std::vector<std::string> order;
  for (const auto& w : level::sorted(in)) order.push_back(w.text);
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2", "y1", "g1", "i1", "i2"}));
}

TEST(Level, CountsAddUpEachLevelApart) {
  level::Counts c;
  // Yellow is added three times at scattered positions, which checks that each add touches only
  // its own counter.
  for (Level l : {Level::Red, Level::Yellow, Level::Yellow, Level::Info, Level::Green, Level::Yellow}) c.add(l);
  EXPECT_EQ(c.red, 1);
  EXPECT_EQ(c.yellow, 3);
  EXPECT_EQ(c.green, 1);
  EXPECT_EQ(c.info, 1);
}
