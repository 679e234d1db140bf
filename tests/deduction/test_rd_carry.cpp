// The carry-forward workbook: months of amortisation, reading back what was written, and bad input.
#include <gtest/gtest.h>

#include <filesystem>

#include "deduction/rd_carry.h"
#include "ingest/rd_io.h"
#include "test_support.h"
#include "util/xlsx_style.h"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

bool warned(const std::vector<level::Warning>& ws, const std::string& piece) {
  for (const auto& w : ws)
    if (w.text.find(piece) != std::string::npos) return true;
  return false;
}

// A carry with one asset, one unfinished project and row 52, as a package would hand it on.
rd_carry::Carry sample() {
  rd_carry::Carry c;
  c.year = "2024";
  c.company = "青禾澄远测控科技有限公司";
  rd_carry::Asset a;
  a.code = "CY-02";
  a.name = "激光测距模组开发";
  a.ready = "2024-06";
  a.formed = "2024";
  a.spent = 440000.00;
  a.base = 436518.52;
  a.this_year = 21825.93;
  c.schedule.push_back(a);
  rd_carry::Unfinished u;
  u.code = "CY-05";
  u.name = "毫米波雷达标定";
  u.start_year = "2024";
  for (auto k : rd_classify::CATS) u.amounts.emplace_back(std::string(k), 0.0);
  u.amounts[0].second = 90000.00;
  u.amounts[6].second = 10000.00;
  u.deductible = 98000.00;
  c.unfinished.push_back(u);
  return c;
}

}  // namespace

TEST(CarryMonths, StraightLineByMonthsFromTheMonthAfterReady) {
  struct Case {
    const char* ready;
    double years;
    const char* year;
    int months;
    int through = 12;  // a prepayment period ends with June or September
  } cases[] = {
      {"2024-06", 10, "2025", 6, 6},
      {"2024-06", 10, "2024", 3, 9},
      {"2024-09", 10, "2024", 0, 9},
      {"2024-06", 10, "2024", 6},   // from July
      {"2024-06", 10, "2025", 12},
      {"2024-12", 10, "2024", 0},   // starts next January
      {"2024-06", 10, "2034", 6},   // the last half year: January to June 2034
      {"2024-06", 10, "2035", 0},
      {"2024-06", 10, "2023", 0},
      {"2024-06", 10.5, "2034", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ready) + " " + c.year);
    EXPECT_EQ(rd_carry::detail::months_in_year(c.ready, c.years, c.year, c.through), c.months);
  }
}

TEST(CarryWorkbook, WrittenAndReadBackUnchangedAndNeverAsBooks) {
  TempDir t;
  const auto c = sample();
  rd_extra::Extra e;
  e.industry = "软件和信息技术服务业";
  const std::string path = rd_carry::write((t / rd_carry::file_name("2024")).string(), c, 58174.07, e);
  auto got = rd_carry::read(path);
  ASSERT_TRUE(got.prev);
  EXPECT_TRUE(got.warnings.empty()) << got.warnings[0].text;
  const auto& p = *got.prev;
  EXPECT_EQ(p.year, "2024");
  EXPECT_EQ(p.company, "青禾澄远测控科技有限公司");
  ASSERT_TRUE(p.row52);
  EXPECT_DOUBLE_EQ(*p.row52, 58174.07);
  ASSERT_EQ(p.assets.size(), 1u);
  EXPECT_EQ(p.assets[0].ready, "2024-06");
  EXPECT_DOUBLE_EQ(p.assets[0].base, 436518.52);
  EXPECT_DOUBLE_EQ(p.assets[0].this_year, 21825.93);
  ASSERT_EQ(p.unfinished.size(), 1u);
  EXPECT_DOUBLE_EQ(p.unfinished[0].deductible, 98000.00);
  EXPECT_DOUBLE_EQ(p.unfinished[0].total(), 100000.00);
  EXPECT_TRUE(p.edited.empty());
  bool industry = false;
  for (const auto& [k, v] : p.profile) industry = industry || (k == "industry" && v == "软件和信息技术服务业");
  EXPECT_TRUE(industry);

  // Among the books it is passed over as books and named for the carry-forward.
  rd_io::ReadNotes notes;
  EXPECT_TRUE(rd_io::read_paths({t.str()}, &notes).empty());
  ASSERT_EQ(notes.carry.size(), 1u);
  EXPECT_TRUE(notes.own.empty());

  // Another year, another company: a yellow warning, not used.
  std::vector<level::Warning> ws;
  EXPECT_TRUE(rd_carry::fits(p, "2025", "青禾澄远测控科技有限公司", ws));
  EXPECT_FALSE(rd_carry::fits(p, "2026", "", ws));
  EXPECT_FALSE(rd_carry::fits(p, "2025", "另一家公司", ws));
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(ws[0].level, level::Level::Yellow);
  EXPECT_TRUE(warned(ws, "2024 年度的"));
  EXPECT_TRUE(warned(ws, "不是本次的「另一家公司」"));
}

// A workbook made by hand: each bad row is named by its cell and left out, the good rows stand,
// and rows without the program's check cell count as changed by hand.
TEST(CarryWorkbook, BadRowsNamedByCellAndLeftOut) {
  TempDir t;
  const std::string path = (t / "结转下年信息_2024.xlsx").string();
  {
    xlsx_style::Book book(path);
    auto a = book.add_sheet(rd_carry::SHEET_ASSETS);
    const char* heads[] = {"项目编号", "项目名称", "可使用月份", "形成年度", "资本化支出累计（元）", "计税基础（元）",
                           "摊销年限（年）", "加计扣除倍数（%）", "以前年度已摊销（元）", "本年摊销（元）"};
    for (int c = 0; c < 10; ++c) a.text(2, c, heads[c]);
    struct Row {
      const char* code;
      const char* ready;
      double spent, base, years, before, this_year;
    } rows[] = {
        {"OK-1", "2023-05", 0, 120000, 10, 0, 8000},      // row 4: good
        {"BAD-5Y", "2023-05", 0, 50000, 5, 0, 5000},      // row 5: five years
        {"BAD-NEG", "2023-05", 0, -3000, 10, 0, 0},       // row 6: negative base
        {"BAD-BIG", "2023-05", 100000, 150000, 10, 0, 0}, // row 7: base above the spending
        {"BAD-MON", "下半年", 0, 1000, 10, 0, 0},          // row 8: no month
    };
    int r = 3;
    for (const auto& x : rows) {
      a.text(r, 0, x.code);
      a.text(r, 1, "项目");
      a.text(r, 2, x.ready);
      a.text(r, 3, "2023");
      if (x.spent) a.number(r, 4, x.spent);
      a.number(r, 5, x.base);
      a.number(r, 6, x.years);
      a.number(r, 7, 200);
      a.number(r, 8, x.before);
      a.number(r, 9, x.this_year);
      ++r;
    }
    a.text(r, 0, "OK-2");  // row 9: amounts as text are read; a text that is no number is not
    a.text(r, 1, "=HYPERLINK(\"http://x\")");
    a.text(r, 2, "2023年7月");
    a.text(r, 5, "60,000.00");
    a.text(r, 6, "十年");
    auto u = book.add_sheet(rd_carry::SHEET_UNFINISHED);
    u.text(2, 0, "项目编号");
    u.text(3, 0, "U-OK");
    u.number(3, 3, 5000);
    u.number(3, 12, 5000);
    u.text(4, 0, "U-BIG");
    u.number(4, 3, 1000);
    u.number(4, 12, 9000);
    auto k = book.add_sheet(rd_carry::SHEET_CARRY);
    k.text(2, 0, "所属年度");
    k.text(2, 1, "2024");
    k.text(4, 0, "本年 A107012 第52行（下年第49行）");
    k.text(4, 1, "很多");
    book.save();
  }
  auto got = rd_carry::read(path);
  ASSERT_TRUE(got.prev);
  const auto& p = *got.prev;
  ASSERT_EQ(p.assets.size(), 1u);
  EXPECT_EQ(p.assets[0].code, "OK-1");
  ASSERT_EQ(p.unfinished.size(), 1u);
  EXPECT_EQ(p.unfinished[0].code, "U-OK");
  EXPECT_FALSE(p.row52);
  struct Want {
    const char* piece;
  } wants[] = {{"第5行 G5 摊销年限 5 年低于税法规定的 10 年"}, {"第6行 F6 计税基础为负数"},
               {"第7行 F7 计税基础 150,000.00 元大于这个项目的资本化支出累计 100,000.00 元"},
               {"第8行 C8 可使用月份「下半年」不是年月"}, {"第9行 G9 摊销年限「十年」不是数字"},
               {"「未结束资本化项目」第5行 M5 累计可加计金额 9,000.00 元大于这个项目的支出累计 1,000.00 元"},
               {"「跨年结转」第5行 B5 第52行结转金额「很多」"}};
  for (const auto& w : wants) EXPECT_TRUE(warned(got.warnings, w.piece)) << w.piece;
  for (const auto& w : got.warnings) {
    EXPECT_EQ(w.level, level::Level::Yellow);
    EXPECT_NE(w.text.find("没有使用"), std::string::npos) << w.text;
  }
  ASSERT_EQ(p.short_years.size(), 1u);
  EXPECT_DOUBLE_EQ(p.short_years[0].second, 5.0);
  ASSERT_EQ(p.edited.size(), 2u);  // OK-1 and U-OK carry no check of this program
}

TEST(CarryWorkbook, DamagedOrMissingGivesOneWarningAndNothingUsed) {
  TempDir t;
  test_support::write_file(t / "结转下年信息_2024.xlsx", std::string("PK\x03\x04 not really a zip"));
  test_support::write_file(t / "pkg.zip", "PK\x05\x06" + std::string(18, '\0'));  // an empty zip
  fs::create_directories(t / "empty_package");
  struct Case {
    std::string path;
    const char* piece;
  } cases[] = {
      {(t / "结转下年信息_2024.xlsx").string(), "读不出来"},
      {(t / "pkg.zip").string(), "压缩包"},
      {(t / "empty_package").string(), "没有找到"},
      {(t / "nowhere").string(), "不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = rd_carry::read(c.path);
    EXPECT_FALSE(got.prev);
    ASSERT_EQ(got.warnings.size(), 1u);
    EXPECT_EQ(got.warnings[0].level, level::Level::Yellow);
    EXPECT_TRUE(warned(got.warnings, c.piece)) << got.warnings[0].text;
  }
}

// Straight line never past the base: a hand-raised "amortised before" leaves only the rest.
TEST(CarryCompute, AmortisationNeverPastTheBase) {
  rd_carry::Previous prev;
  prev.year = "2024";
  rd_carry::Asset a;
  a.code = "A";
  a.ready = "2015-06";
  a.formed = "2015";
  a.base = 120000;
  a.before = 108000;
  a.this_year = 11000;  // 1,000 left for 2025, less than a year's 12,000
  prev.assets.push_back(a);
  rd_limit::LimitResult lim;
  auto c = rd_carry::compute(prev, lim, {}, rd_extra::Extra(), "2025");
  ASSERT_EQ(c.schedule.size(), 1u);
  EXPECT_DOUBLE_EQ(c.amort_prev, 1000.0);
  EXPECT_DOUBLE_EQ(c.schedule[0].remaining(), 0.0);
  auto next = prev;
  next.assets[0].this_year = 12000;  // fully amortised: it leaves the schedule
  EXPECT_TRUE(rd_carry::compute(next, lim, {}, rd_extra::Extra(), "2025").schedule.empty());
}

// Rows changed by hand are used as changed, and the lines of the report name them.
TEST(CarryCompute, HandChangedRowsAreNamedInTheSummary) {
  rd_carry::Previous prev;
  prev.year = "2024";
  prev.src = "结转下年信息_2024.xlsx";
  prev.row52 = 1234.5;
  prev.edited = {"「跨年结转」第5行（第52行）"};
  rd_limit::LimitResult lim;
  auto c = rd_carry::compute(prev, lim, {}, rd_extra::Extra(), "2025");
  ASSERT_TRUE(c.material_carry);
  EXPECT_DOUBLE_EQ(*c.material_carry, 1234.5);
  const auto lines = rd_carry::summary_lines(c);
  bool named = false;
  for (const auto& l : lines) named = named || (l.find("手工改过") != std::string::npos && l.find("第5行（第52行）") != std::string::npos);
  EXPECT_TRUE(named);
  EXPECT_TRUE(rd_carry::summary_lines(rd_carry::compute(std::nullopt, lim, {}, rd_extra::Extra(), "2025")).empty());
}
