/*
 * Tests the year table and rate choice in rd_taxyear. choose(year, given rate, listed) picks the
 * YEARS entry for the year, or the nearest one. It returns a Choice holding the rate, that entry,
 * a verified flag and leveled warnings, and the tests match those warnings by level and substring.
 * Period parsing, titles, tags and end dates are checked separately.
 */
#include "deduction/rd_taxyear.h"

#include <gtest/gtest.h>

#include <string>

using level::Level;
using rd_taxyear::Choice;
using rd_taxyear::Period;

namespace {

// True when any warning at exactly level lv contains part as a substring.
bool has(const Choice& c, Level lv, const std::string& part) {
  for (const auto& w : c.warnings)
    if (w.level == lv && w.text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

// The table starts at 2021, runs in consecutive years, and gives every year a form source and at
// least one rate with a basis.
TEST(YearTable, AscendingWithoutGapsAndEveryEntrySourced) {
  const auto& ys = rd_taxyear::YEARS;
  ASSERT_FALSE(ys.empty());
  EXPECT_EQ(ys.front().year, 2021);
  for (size_t i = 0; i < ys.size(); ++i) {
    if (i) {
      EXPECT_EQ(ys[i].year, ys[i - 1].year + 1);
    }
    EXPECT_NE(std::string(ys[i].form_source), "") << ys[i].year;
    EXPECT_FALSE(ys[i].rates.empty()) << ys[i].year;
    for (const auto& r : ys[i].rates) EXPECT_NE(std::string(r.basis), "") << ys[i].year;
  }
}

// Rate, code, words and intangible multiple per year and enterprise.
TEST(YearTable, RatesAndCodesByYear) {
  struct Case {
    int year;
    bool listed;
    double pct;
    const char* row50;
    double ia;
    const char* basis_part;
  } cases[] = {
      {2024, false, 100, "110 全年100%", 200, "2023年第7号"},
      {2024, true, 120, "130 全年120%，集成电路和工业母机企业", 220, "2023年第44号"},
      {2026, true, 120, "130 全年120%，集成电路和工业母机企业", 220, "2023年第44号"},
      {2023, false, 100, "100", 200, "财政部 税务总局公告2023年第7号：100%"},
      {2023, true, 120, "120", 220, "2023年第44号：120%"},
      {2022, false, 100, "100", 200, "2022年第16号"},
      {2021, false, 100, "100", 200, "2021年第13号"},
  };
  for (const auto& c : cases) {
    const Choice ch = rd_taxyear::choose(c.year, std::nullopt, c.listed);
    EXPECT_EQ(ch.rate.pct, c.pct) << c.year;
    EXPECT_EQ(ch.row50_text(), c.row50) << c.year;
    EXPECT_EQ(ch.rate.ia_multiple, c.ia) << c.year;
    EXPECT_NE(ch.row50_basis().find(c.basis_part), std::string::npos) << c.year << " " << ch.row50_basis();
  }
}

// From 2024 the row-51 result goes to main form A100000 row 22, with a suffix for listed
// enterprises. Before 2024 it goes to A107010 row 26. Years inside the table add no warnings.
TEST(YearTable, Row51GoesToTheMainFormFrom2024AndToA107010Before) {
  const Choice plain = rd_taxyear::choose(2024, std::nullopt, false);
  EXPECT_NE(plain.row51_destination().find("A100000 第22行"), std::string::npos);
  EXPECT_NE(plain.row51_destination().find("企业开发新技术、新产品、新工艺发生的研究开发费用加计扣除（按100%加计扣除）"),
            std::string::npos);
  const Choice listed = rd_taxyear::choose(2025, std::nullopt, true);
  EXPECT_NE(listed.row51_destination().find("（集成电路和工业母机企业按120%加计扣除）"), std::string::npos);
  EXPECT_EQ(std::string(plain.entry->row50_label), "八、加计扣除比例及计算方法");
  const Choice old = rd_taxyear::choose(2023, std::nullopt, false);
  EXPECT_NE(old.row51_destination().find("A107010 第26行"), std::string::npos);
  EXPECT_EQ(std::string(old.entry->row50_label), "八、加计扣除比例（%）");
  EXPECT_TRUE(plain.warnings.empty());
  EXPECT_TRUE(old.warnings.empty());
}

// Years outside the table fall back to the nearest entry, set verified to false and add a Yellow
// warning. The rate is still chosen for the real year: 2019 uses the 2021 entry but 75%. After
// 2027 a listed enterprise gets 100% with a Yellow note.
TEST(YearTable, YearsOutsideTheTableUseTheNearestVersionWithAWarning) {
  const int last = rd_taxyear::YEARS.back().year;
  const Choice past = rd_taxyear::choose(last + 1, std::nullopt, false);
  EXPECT_EQ(past.entry->year, last);
  EXPECT_FALSE(past.verified);
  EXPECT_TRUE(has(past, Level::Yellow,
                  std::to_string(last + 1) + " 年度的申报表版本未核实，按 " + std::to_string(last) + " 年度版本填写"));
  const Choice early = rd_taxyear::choose(2019, std::nullopt, false);
  EXPECT_EQ(early.entry->year, 2021);
  EXPECT_TRUE(has(early, Level::Yellow, "2019 年度的申报表版本未核实，按 2021 年度版本填写"));
  EXPECT_EQ(early.rate.pct, 75);  // the manufacturing 100% starts in 2021
  // The 120% ends with 2027: a listed enterprise in 2028 gets 100% and is told why.
  const Choice after = rd_taxyear::choose(2028, std::nullopt, true);
  EXPECT_EQ(after.rate.pct, 100);
  EXPECT_TRUE(has(after, Level::Yellow, "2028 年度不在集成电路和工业母机企业按 120% 加计扣除的执行期"));
}

// A rate the year does not offer raises a Red warning and is replaced by the default (120 if
// listed, else 100). A valid rate that does not match listed status is kept with a Yellow warning.
// A matching rate passes silently.
TEST(YearTable, ExplicitRates) {
  struct Case {
    int year;
    double given;
    bool listed;
    double used;
    Level level;
    const char* said;  // "" when nothing is said
  } cases[] = {
      {2024, 150, false, 100, Level::Red, "2024 年度加计扣除比例只有 100%（一般企业）和 120%（集成电路和工业母机企业）两种，表里填的是 150%"},
      {2023, 75, false, 100, Level::Red, "2023 年度加计扣除比例只有 100%（一般企业）和 120%（集成电路和工业母机企业）两种，表里填的是 75%"},
      {2025, 75, true, 120, Level::Red, "表里填的是 75%"},
      {2024, 120, false, 120, Level::Yellow, "请确认企业在清单内"},
      {2024, 120, true, 120, Level::Info, ""},
      {2024, 100, true, 100, Level::Yellow, "列入清单的企业可按 120% 加计"},
      {2024, 100, false, 100, Level::Info, ""},
      {2022, 75, false, 75, Level::Info, ""},
      {2021, 120, false, 100, Level::Red, "2021 年度加计扣除比例只有 100%（制造业企业）和 75%（一般企业）两种，表里填的是 120%"},
  };
  for (const auto& c : cases) {
    const Choice ch = rd_taxyear::choose(c.year, c.given, c.listed);
    EXPECT_EQ(ch.rate.pct, c.used) << c.year << " " << c.given;
    // An empty said string means the choice must produce no warnings at all.
    if (*c.said) {
      EXPECT_TRUE(has(ch, c.level, c.said)) << c.year << " " << c.given;
    } else {
      // gtest evaluates the streamed message only when the check fails, so front() is reached only
      // when warnings is non-empty.
      EXPECT_TRUE(ch.warnings.empty()) << c.year << " " << c.given << " " << ch.warnings.front().text;
    }
  }
}

// With no rate given for 2022, the 100% default comes with Yellow warnings citing each applicable
// document and the split between the first three quarters and the fourth. 2021 mentions the
// manufacturing rate but not the fourth quarter.
TEST(YearTable, RetroactiveYearsSayWhichRateIsWhose) {
  const Choice y22 = rd_taxyear::choose(2022, std::nullopt, false);
  EXPECT_EQ(y22.rate.pct, 100);
  for (const char* doc : {"2021年第13号", "2022年第16号", "2022年第28号", "财税〔2018〕99号", "前三季度和第四季度"})
    EXPECT_TRUE(has(y22, Level::Yellow, doc)) << doc;
  const Choice y21 = rd_taxyear::choose(2021, std::nullopt, false);
  EXPECT_TRUE(has(y21, Level::Yellow, "制造业企业 100%"));
  EXPECT_FALSE(has(y21, Level::Yellow, "第四季度"));
  // A listed enterprise before 2023: the 120% does not exist yet.
  const Choice listed21 = rd_taxyear::choose(2021, std::nullopt, true);
  EXPECT_EQ(listed21.rate.pct, 100);
  EXPECT_TRUE(has(listed21, Level::Yellow, "2021 年度不在集成电路和工业母机企业按 120% 加计扣除的执行期"));
  // Explicit rate given: no guessing said.
  EXPECT_TRUE(rd_taxyear::choose(2022, 100.0, false).warnings.empty());
}

// parse_period accepts only lowercase keys such as "q3", "h1" and "year". Titles, tags and end
// dates are built from the year string and the period.
TEST(Periods, KeysTitlesTagsAndEnds) {
  EXPECT_EQ(rd_taxyear::parse_period("q3"), Period::Q3);
  EXPECT_EQ(rd_taxyear::parse_period("h1"), Period::H1);
  EXPECT_EQ(rd_taxyear::parse_period("year"), Period::Year);
  EXPECT_FALSE(rd_taxyear::parse_period("Q3").has_value());
  EXPECT_EQ(rd_taxyear::period_title("2026", Period::Q3), "2026 年前三季度（10月预缴享受，留存备查）");
  EXPECT_EQ(rd_taxyear::period_title("2026", Period::H1), "2026 年上半年（7月预缴享受，留存备查）");
  EXPECT_EQ(rd_taxyear::period_title("2026", Period::Year), "2026 年度");
  EXPECT_EQ(rd_taxyear::period_tag("2026", Period::Q3), "2026年前三季度");
  EXPECT_EQ(rd_taxyear::period_tag("2026", Period::Year), "2026");
  EXPECT_EQ(rd_taxyear::period_end("2026", Period::H1), "2026-06-30");
  EXPECT_EQ(rd_taxyear::period_end("2026", Period::Q3), "2026-09-30");
}
