/*
 * Exercises the hours-based wage split. allocate joins timesheet and payroll records by person,
 * splits each person's wages across projects by hours or ratios, and collects warnings.
 * write_explanation lays the result out as a one-sheet workbook. compare_with_ledgers sets
 * per-project amounts beside ledger totals, may append a warning, and its findings show in a later
 * write_explanation. Helpers turn short literal tables into the erp record types, and workbook
 * tests read the file back through xlsx_layout to check cells, merges, styles and widths.
 */
#include "deduction/rd_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ingest/rd_erp.h"
#include "deduction/rd_extra.h"
#include "collect/rd_project.h"
#include "test_support.h"
#include "xlsx_layout.h"
#include "util/xlsx_style.h"

using rd_alloc::AllocResult;
using rd_alloc::AllocRow;
using rd_alloc::allocate;
using rd_alloc::Warning;

using level::Level;
namespace {

struct Hours {
  const char* person;
  const char* project;
  double hours;
  // Defaults to 0; the ratios-only cases set hours to 0 and give a ratio instead.
  double ratio = 0;
};
// One payroll record. Several records of one person are summed into the row's salary.
struct Pay {
  const char* person;
  double amount;
  const char* dept = "";
};

std::vector<rd_erp::TimesheetEntry> sheet(std::initializer_list<Hours> rows) {
  std::vector<rd_erp::TimesheetEntry> out;
  // Every record gets the same source text after hours and ratio.
  for (const auto& r : rows) out.push_back({r.person, r.project, r.hours, r.ratio, "t.xlsx:工时"});
  return out;
}
std::vector<rd_erp::PayrollEntry> pay(std::initializer_list<Pay> rows) {
  std::vector<rd_erp::PayrollEntry> out;
  // Each record gets the fixed text 应发合计 and a shared source after the amount.
  for (const auto& r : rows) out.push_back({r.person, r.dept, r.amount, "应发合计", "p.xlsx:工资"});
  return out;
}
// Register projects carry only code and name; captype and status keep the Project defaults.
std::vector<rd_project::Project> registered(std::initializer_list<std::pair<const char*, const char*>> code_name) {
  std::vector<rd_project::Project> out;
  for (const auto& [code, name] : code_name) {
    rd_project::Project p;
    p.code = code;
    p.name = name;
    out.push_back(p);
  }
  return out;
}
// Three projects despite the name. P3 gets hours only in a few tests, so most results list two
// project columns.
const auto P12 = registered({{"P1", "项目一"}, {"P2", "项目二"}, {"P3", "项目三"}});

// AllocRow::get returns 0 for a project missing from the map, which the tests use to check that no
// amount was produced.
double get(const rd_alloc::PerProject& m, const char* p) { return AllocRow::get(m, p); }

// Exact text of the Info warning raised when no payroll is given.
const std::string NO_PAYROLL =
    "未找到工资表，《费用分配说明》只能出工时与占比，没有金额分摊列。把工资表（含姓名与应发合计）一起放进账套文件夹即可补全。";

}  // namespace

TEST(Allocate, NoTimesheetsAllocatesNothing) {
  auto r = allocate({}, pay({{"张三", 1000}}), P12, rd_extra::Extra{});
  EXPECT_FALSE(r.covered());
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(r.warnings.empty());
  // Even with payroll given, no timesheet means has_salary is false and no check adds a warning.
  EXPECT_FALSE(r.has_salary);
}

TEST(Allocate, SplitsSalaryByHoursWithRemainderToLargestShare) {
  struct Case {
    const char* what;
    std::vector<rd_erp::TimesheetEntry> ts;
    double salary;
    std::vector<double> alloc;  // in project order P1, P2, P3
    double total_hours;
  };
  // Each share is rounded to cents, and the gap to the salary goes to the largest share, the first
  // on ties. 1:1:4 of 100 rounds to 16.67, 16.67, 66.67, summing 100.01, so the largest gives a
  // cent back to reach 66.66. Three equal thirds round to 33.33 each, and the first takes the
  // missing cent.
  const Case cases[] = {
      {"two to one, no remainder", sheet({{"张三", "P1", 120}, {"张三", "P2", 60}}), 100'000, {66'666.67, 33'333.33}, 180},
      {"three equal shares: the first takes the cent", sheet({{"张三", "P1", 1}, {"张三", "P2", 1}, {"张三", "P3", 1}}),
       100, {33.34, 33.33, 33.33}, 3},
      {"the largest share takes the remainder", sheet({{"张三", "P1", 1}, {"张三", "P2", 1}, {"张三", "P3", 4}}),
       100, {16.67, 16.67, 66.66}, 6},
      {"ratios only", sheet({{"张三", "P1", 0, 0.5}, {"张三", "P2", 0, 0.5}}), 9'000, {4'500, 4'500}, 1},
      // both halves round up to 4,500.01: the first gives the cent back
      {"negative remainder", sheet({{"张三", "P1", 0, 0.5}, {"张三", "P2", 0, 0.5}}), 9'000.01, {4'500.0, 4'500.01}, 1},
      {"records of one project add up", sheet({{"张三", "P1", 2}, {"张三", "P2", 1}, {"张三", "P1", 1}}), 90, {67.5, 22.5},
       4},
  };
  for (const auto& c : cases) {
    auto r = allocate(c.ts, pay({{"张三", c.salary}}), P12, rd_extra::Extra{});
    ASSERT_EQ(r.rows.size(), 1u) << c.what;
    const AllocRow& row = r.rows[0];
    // salary is the person's payroll total and total_hours their summed hours; in the ratios-only
    // cases it is 1 with zero hours recorded.
    EXPECT_EQ(row.salary, c.salary) << c.what;
    EXPECT_EQ(row.total_hours, c.total_hours) << c.what;
    ASSERT_EQ(row.alloc.size(), c.alloc.size()) << c.what;
    double sum = 0;
    for (size_t i = 0; i < c.alloc.size(); ++i) {
      const std::string n = std::to_string(i + 1);  // a named number: GCC 12 warns falsely on "P" + to_string()
      EXPECT_EQ(row.alloc[i].first, "P" + n) << c.what;
      EXPECT_DOUBLE_EQ(row.alloc[i].second, c.alloc[i]) << c.what << " #" << i;
      sum += row.alloc[i].second;
    }
    // In every case the rounded shares add back to the salary within 1e-6.
    EXPECT_NEAR(sum, c.salary, 1e-6) << c.what;
  }
}

TEST(Allocate, RowFieldsRatiosAndDepartments) {
  auto r = allocate(sheet({{"张三", "P1", 120}, {"张三", "P2", 60}}),
                    pay({{"张三", 60'000, "研发一部"}, {"张三", 40'000, "研发二部"}}), P12, rd_extra::Extra{});
  ASSERT_EQ(r.rows.size(), 1u);
  const AllocRow& row = r.rows[0];
  EXPECT_EQ(row.person, "张三");
  EXPECT_EQ(row.dept, "研发二部");  // the last payroll record
  // Salary sums both payroll records: 60,000 + 40,000.
  EXPECT_EQ(row.salary, 100'000);
  EXPECT_EQ(get(row.hours, "P1"), 120);
  // Ratios are hours over the person's total, 120/180 and 60/180, kept unrounded.
  EXPECT_DOUBLE_EQ(get(row.ratio, "P1"), 120.0 / 180.0);
  EXPECT_DOUBLE_EQ(get(row.ratio, "P2"), 60.0 / 180.0);
  EXPECT_EQ(get(row.alloc, "P1"), 66'666.67);
  EXPECT_EQ(get(row.alloc, "P2"), 33'333.33);
  EXPECT_EQ(get(row.alloc, "P9"), 0.0);
  EXPECT_TRUE(r.has_salary);
  EXPECT_TRUE(r.covered());
  EXPECT_TRUE(r.warnings.empty());
}

TEST(Allocate, RowsSortByHoursAndSkipEmptyRecords) {
  auto r = allocate(sheet({{"甲", "P1", 10},
                           {"乙", "P2", 30},
                           {"丙", "P1", 10},
                           {"丁", "P1", -5},      // no positive hours: no row
                           {"乙", "P3", 0, 0}}),  // neither hours nor ratio
                    pay({{"甲", 100}, {"乙", 100}, {"丙", 100}}), P12, rd_extra::Extra{});
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0].person, "乙");
  EXPECT_EQ(r.rows[1].person, "甲");  // equal totals keep their order
  EXPECT_EQ(r.rows[2].person, "丙");
  // Only P1 and P2 received positive hours and form columns. 乙's zero P3 line adds none, and 丁's
  // negative hours add neither a row nor hours to the total of 50.
  EXPECT_EQ(r.projects, (std::vector<std::string>{"P1", "P2"}));
  EXPECT_EQ(r.total_hours, 50);
  // 乙 keeps only the P2 entry; the empty P3 line leaves no key in the hours map.
  EXPECT_EQ(r.rows[0].hours.size(), 1u);
}

TEST(Allocate, PersonWithoutPayrollGetsZero) {
  auto r = allocate(sheet({{"张三", "P1", 8}, {"李四", "P1", 4}, {"李四", "P2", 4}}), pay({{"张三", 500}}), P12,
                    rd_extra::Extra{});
  ASSERT_EQ(r.rows.size(), 2u);
  const AllocRow& li = r.rows[1];
  EXPECT_EQ(li.person, "李四");
  // A person missing from payroll still gets a row, with salary, shares and department left at
  // zero or empty. Rows stay in input order since both people have 8 hours.
  EXPECT_EQ(li.salary, 0.0);
  EXPECT_EQ(get(li.alloc, "P1"), 0.0);
  EXPECT_EQ(get(li.alloc, "P2"), 0.0);
  EXPECT_EQ(li.dept, "");
}

TEST(Allocate, ProjectTextsMatchWithoutSpaces) {
  auto projects = registered({{"RD-01", "P-01智能检测"}, {"", "新材料研发"}});
  // Matching ignores spaces, the full-width one included: P-01 智能 检测 finds the name P-01智能检测, and
  // RD -01 finds the code RD-01. The uncoded project matches by name.
  auto r = allocate(sheet({{"张三", "P-01 智能 检测", 8},
                           {"张三", "新材料\u3000研发", 8},
                           {"张三", "RD -01", 8},
                           {"张三", "外部平台", 8},
                           {"李四", "外部平台", 8}}),
                    pay({{"张三", 100}, {"李四", 100}}), projects, rd_extra::Extra{});
  // The unmatched list is deduplicated: two people booking 外部平台 give one entry, and the warning is
  // Yellow.
  EXPECT_EQ(r.unmatched, (std::vector<std::string>{"外部平台"}));
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0], (Warning{Level::Yellow,
                                    "工时表里的这些项目在立项台账中找不到：外部平台。两边项目名称要能对上，否则《费用分配说明》"
                                    "与辅助账无法互相印证。"}));
}

TEST(Allocate, UnmatchedListShowsFirstFive) {
  auto r = allocate(sheet({{"张", "A", 1}, {"张", "B", 1}, {"张", "C", 1}, {"张", "D", 1}, {"张", "E", 1}, {"张", "F", 1}}),
                    pay({{"张", 6}}), P12, rd_extra::Extra{});
  EXPECT_EQ(r.unmatched.size(), 6u);
  ASSERT_EQ(r.warnings.size(), 1u);
  // All six stay in unmatched, but the warning text lists only the first five, joined with 、.
  EXPECT_NE(r.warnings[0].text.find("找不到：A、B、C、D、E。"), std::string::npos);
}

TEST(Allocate, HoursAboveTheRegularLimit) {
  struct Case {
    double hours;
    double cap, months;
    std::string text;  // "" when nothing is raised
  };
  const std::string tail = "。工时表算不平是稽查高频质疑点——请核对是否重复统计，或在《其他信息表》里修正制度工时与月份数。";
  // A zero cap or month count falls back to 176 hours × 12 months, and the warning fires only
  // above that limit plus 2%. 176 × 12 = 2,112, × 1.02 = 2,154.24, so 2,154.24 passes and 2,200 is
  // raised, while the text quotes 2,112. With 168 × 6 = 1,008 the bound is 1,028.16.
  const Case cases[] = {
      {2'150, 0, 0, ""},
      {2'154.24, 176, 12, ""},  // the bound itself is allowed
      {2'200, 176, 12, "张三 的研发工时合计 2,200 小时，超过制度工时上限 2,112 小时（176 小时/月 × 12 月）" + tail},
      {2'200, 0, 0, "张三 的研发工时合计 2,200 小时，超过制度工时上限 2,112 小时（176 小时/月 × 12 月）" + tail},
      {1'100, 168, 6, "张三 的研发工时合计 1,100 小时，超过制度工时上限 1,008 小时（168 小时/月 × 6 月）" + tail},
  };
  for (const auto& c : cases) {
    rd_extra::Extra e;
    e.work_hours_per_month = c.cap;
    e.months = c.months;
    auto r = allocate(sheet({{"张三", "P1", c.hours}}), pay({{"张三", 1}}), P12, e);
    if (c.text.empty()) {
      EXPECT_TRUE(r.warnings.empty()) << c.hours;
    } else {
      ASSERT_EQ(r.warnings.size(), 1u) << c.hours;
      EXPECT_EQ(r.warnings[0], (Warning{Level::Yellow, c.text}));
    }
  }
}

TEST(Allocate, AllHoursAboveTheStaffLimit) {
  rd_extra::Extra e;
  e.staff_total = 1;
  // 1 × 12 × 176 = 2,112; × 1.02 = 2,154.24, and nobody alone is above it
  auto ok = allocate(sheet({{"甲", "P1", 1'000}, {"乙", "P1", 1'154.24}}), pay({{"甲", 1}, {"乙", 1}}), P12, e);
  EXPECT_TRUE(ok.warnings.empty());
  // Each person's 1,100 is under their own 2,154.24 bound, but the 2,200 total exceeds the staff
  // bound, giving a single Yellow warning.
  auto over = allocate(sheet({{"甲", "P1", 1'100}, {"乙", "P1", 1'100}}), pay({{"甲", 1}, {"乙", 1}}), P12, e);
  ASSERT_EQ(over.warnings.size(), 1u);
  EXPECT_EQ(over.warnings[0], (Warning{Level::Yellow, "全部研发工时合计 2,200 小时，超过全员制度工时上限 2,112 小时（1 人 × 12 月 × 176 小时）。"}));
}

TEST(Allocate, PayrollPersonsWithoutHours) {
  struct Case {
    std::vector<rd_erp::PayrollEntry> payroll;
    std::string text;
  };
  // Twelve monthly records of one person count as one person without hours; 张三 has hours and is
  // not listed.
  std::vector<rd_erp::PayrollEntry> twelve_months;
  for (int m = 0; m < 12; ++m) twelve_months.push_back({"王五", "行政", 5'000, "应发合计", "p.xlsx:工资"});
  twelve_months.push_back({"张三", "", 9'000, "应发合计", "p.xlsx:工资"});
  const std::string tail = "）。若他们从事研发活动，其人工费用缺少分摊依据；若不从事，请确认未计入研发费用。";
  // Up to five names are listed plainly. Beyond five, the first five are followed by 等, and the
  // repeated A is counted once, giving 6.
  const Case cases[] = {
      {twelve_months, "1 名工资表中的人员没有工时记录（王五" + tail},
      {pay({{"张三", 1}, {"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}, {"E", 1}}), "5 名工资表中的人员没有工时记录（A、B、C、D、E" + tail},
      {pay({{"A", 1}, {"B", 1}, {"张三", 1}, {"C", 1}, {"D", 1}, {"E", 1}, {"F", 1}, {"A", 1}}),
       "6 名工资表中的人员没有工时记录（A、B、C、D、E 等" + tail},
  };
  for (const auto& c : cases) {
    // Missing hours raise an Info warning, not a Yellow one.
    auto r = allocate(sheet({{"张三", "P1", 100}}), c.payroll, P12, rd_extra::Extra{});
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], (Warning{Level::Info, c.text}));
  }
}

TEST(Allocate, NoPayrollGivesHoursOnly) {
  auto r = allocate(sheet({{"张三", "P1", 30}, {"张三", "P2", 10}}), {}, P12, rd_extra::Extra{});
  EXPECT_FALSE(r.has_salary);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].salary, 0.0);
  EXPECT_EQ(get(r.rows[0].alloc, "P1"), 0.0);
  // Without payroll the ratios are still computed, 30 of 40 hours giving 0.75, while every share
  // stays 0.
  EXPECT_DOUBLE_EQ(get(r.rows[0].ratio, "P1"), 0.75);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0], (Warning{Level::Info, NO_PAYROLL}));
}

TEST(Allocate, ChecksComeInTheirOrder) {
  rd_extra::Extra e;
  e.staff_total = 1;
  auto r = allocate(sheet({{"张三", "外部", 3'000}}), {}, P12, e);
  // 3,000 hours break both limits, 外部 is not registered and payroll is empty, so all four checks
  // fire: per person, all staff, unmatched projects, then payroll.
  ASSERT_EQ(r.warnings.size(), 4u);
  EXPECT_NE(r.warnings[0].text.find("超过制度工时上限"), std::string::npos);
  EXPECT_NE(r.warnings[1].text.find("超过全员制度工时上限"), std::string::npos);
  EXPECT_NE(r.warnings[2].text.find("找不到：外部"), std::string::npos);
  EXPECT_EQ(r.warnings[3].text, NO_PAYROLL);
}

// ---------------------------------------------------------------------------------------------
// Statement workbook

TEST(AllocStatement, WithSalaryLayout) {
  test_support::TempDir dir;
  auto r = allocate(sheet({{"张三", "P1", 120}, {"张三", "P2", 60}, {"李四", "P2", 200}}),
                    pay({{"张三", 100'000, "研发部"}, {"李四", 30'000, "测试部"}}), P12, rd_extra::Extra{});
  // The path points into a subfolder the test does not create, and write_explanation returns the
  // path it wrote.
  const auto path = (dir / "备查" / "费用分配说明_人员工时_2023.xlsx").string();
  EXPECT_EQ(rd_alloc::write_explanation(path, r, "2023"), path);
  xlsx_layout::Book b(path);

  EXPECT_EQ(b.sheet_names(), (std::vector<std::string>{"费用分配说明"}));
  EXPECT_TRUE(b.grid_hidden());
  // span 3 per project: last column is 4 + 2 × 3 = 10 (J)
  for (const char* m : {"A1:J1", "A2:J2", "A4:A5", "B4:B5", "C4:C5", "D4:F4", "G4:I4", "J4:J5", "A10:J10"})
    EXPECT_TRUE(b.merges.count(m)) << m;
  // Title row 1 and intro row 2 span all ten columns. Each project takes a hours/ratio/amount
  // header across rows 4 and 5, while name, department, total hours and the wage total each span
  // both header rows.
  EXPECT_EQ(b.value("A1"), "费用分配说明（人员工时法）　2023年度");
  EXPECT_EQ(b.style("A1").size, 15);
  EXPECT_TRUE(b.style("A1").bold);
  EXPECT_EQ(b.heights.at(1), 26);
  // Row 2 is at least 30 points high and grows to fit the intro wrapped over the summed column
  // widths, 12 + 14 + 12 + 6 × 11 + 14 = 118.
  EXPECT_EQ(b.heights.at(2), std::max(30.0, xlsx_style::lines_height(xlsx_style::lines(b.value("A2"), 12 + 14 + 12 + 6 * 11 + 14, 11), 11)));  // raised to fit the wrapped intro
  EXPECT_EQ(b.value("A2").rfind("　　分配方法：按研发人员在各项目的实际工时占比分配其人工费用。", 0), 0u);

  struct Expect {
    const char* ref;
    const char* value;
  };
  // Header cells share one style: light grey fill, bold, size 10, bordered.
  const Expect head[] = {{"A4", "姓名"}, {"B4", "部门"}, {"C4", "研发总工时"}, {"D4", "P1"},    {"G4", "P2"},
                         {"D5", "工时"}, {"E5", "占比"}, {"F5", "分摊金额"},   {"I5", "分摊金额"}, {"J4", "人工费用合计"}};
  for (const auto& e : head) {
    EXPECT_EQ(b.value(e.ref), e.value) << e.ref;
    EXPECT_EQ(b.style(e.ref).fill, "FFF2F2F2") << e.ref;
    EXPECT_TRUE(b.style(e.ref).bold) << e.ref;
    EXPECT_EQ(b.style(e.ref).size, 10) << e.ref;
    EXPECT_TRUE(b.style(e.ref).boxed) << e.ref;
  }
  // 李四 has more hours and comes first; he has none on P1: those cells are bordered blanks
  EXPECT_EQ(b.value("A6"), "李四");
  EXPECT_EQ(b.value("B6"), "测试部");
  EXPECT_EQ(b.number("C6"), 200);
  // 李四 has no P1 hours, so his P1 cells are written empty but still bordered.
  EXPECT_EQ(b.value("D6"), "");
  EXPECT_TRUE(b.has("D6") && b.style("D6").boxed);
  EXPECT_EQ(b.number("G6"), 200);
  // H6 is his P2 ratio, 200 of 200 hours, shown as a percentage.
  EXPECT_EQ(b.number("H6"), 1);
  EXPECT_EQ(b.style("H6").num_fmt, "0.00%");
  EXPECT_EQ(b.number("I6"), 30'000);
  EXPECT_EQ(b.style("I6").num_fmt, "#,##0.00");
  EXPECT_EQ(b.style("C6").halign, "right");
  EXPECT_TRUE(b.style("A6").wrap);
  EXPECT_EQ(b.value("A7"), "张三");
  EXPECT_EQ(b.number("F7"), 66'666.67);
  EXPECT_EQ(b.number("I7"), 33'333.33);
  EXPECT_EQ(b.number("J7"), 100'000);
  // total row
  EXPECT_EQ(b.value("A8"), "合计");
  EXPECT_EQ(b.style("A8").halign, "center");
  // The total row sums hours, 200 + 180 = 380 overall and 120 on P1, and amounts, 30,000 +
  // 33,333.33 = 63,333.33 on P2; ratio cells stay empty.
  EXPECT_EQ(b.number("C8"), 380);
  EXPECT_EQ(b.number("D8"), 120);
  EXPECT_EQ(b.number("G8"), 260);
  EXPECT_EQ(b.value("H8"), "");
  EXPECT_EQ(b.number("I8"), 63'333.33);
  EXPECT_EQ(b.number("J8"), 130'000);
  EXPECT_EQ(b.style("J8").fill, "FFF2F2F2");
  // note after one empty row
  EXPECT_EQ(b.value("A9"), "");
  // The note starts after one empty row, in size 9 grey.
  EXPECT_EQ(b.value("A10").rfind("说明：1. 工时数据来源于企业考勤/工时统计表", 0), 0u);
  EXPECT_EQ(b.style("A10").size, 9);
  EXPECT_EQ(b.style("A10").color, "FF808080");
  // widths
  EXPECT_EQ(b.width(1), 12);
  EXPECT_EQ(b.width(2), 14);
  EXPECT_EQ(b.width(3), 12);
  for (int c = 4; c <= 9; ++c) EXPECT_EQ(b.width(c), 11) << c;
  EXPECT_EQ(b.width(10), 14);
}

TEST(AllocStatement, WithoutSalaryTwoColumnsPerProject) {
  test_support::TempDir dir;
  auto r = allocate(sheet({{"张三", "P1", 30}, {"张三", "P2", 10}}), {}, P12, rd_extra::Extra{});
  const auto path = (dir / "s.xlsx").string();
  rd_alloc::write_explanation(path, r, "");
  xlsx_layout::Book b(path);
  // last column 4 + 2 × 2 = 8 (H), a bordered empty column
  for (const char* m : {"A1:H1", "A2:H2", "D4:E4", "F4:G4", "A9:H9"})
    EXPECT_TRUE(b.merges.count(m)) << m;
  // An empty year still leaves the separating space and 年度 in the title.
  EXPECT_EQ(b.value("A1"), "费用分配说明（人员工时法）　年度");
  EXPECT_EQ(b.value("D5"), "工时");
  EXPECT_EQ(b.value("E5"), "占比");
  EXPECT_EQ(b.value("F5"), "工时");
  for (const char* ref : {"H4", "H5", "H6", "H7"}) {
    EXPECT_EQ(b.value(ref), "") << ref;
    EXPECT_TRUE(b.style(ref).boxed) << ref;
  }
  // Without payroll each project has only hours and ratio columns. Column H, where the wage total
  // would go, stays blank but bordered, and the total row sums hours and leaves ratios empty.
  EXPECT_EQ(b.number("E6"), 0.75);
  EXPECT_EQ(b.number("D7"), 30);
  EXPECT_EQ(b.value("E7"), "");
  EXPECT_EQ(b.width(8), 14);
}

// The statement splits wages by hours, the ledgers hold them by voucher: the two are set side by
// side per project, and a gap beyond 1% or 1,000 yuan is named with both figures.
TEST(AllocVsLedgers, NamesTheProjectsWhoseTwoSplitsDiffer) {
  auto r = allocate(sheet({{"张三", "P1", 120}, {"张三", "P2", 60}, {"李四", "P2", 200}}),
                    pay({{"张三", 100'000, "研发部"}, {"李四", 30'000, "测试部"}}), P12, rd_extra::Extra{});
  // Warnings from allocate are counted first, so the single warning added by the comparison can be
  // checked.
  const size_t before = r.warnings.size();
  // P1 within both bounds; P2 (booked under two expenditure types) 3,333.33 apart; P3 booked
  // without hours: 500.00 apart, far over 1%.
  rd_alloc::compare_with_ledgers(r, {{"P1", "项目一", "P1 项目一（费用化）", 66'200},
                                     {"P2", "项目二", "P2 项目二（费用化）", 59'000},
                                     {"P2", "项目二", "P2 项目二（资本化）", 1'000},
                                     {"P3", "项目三", "P3 项目三（费用化）", 500}});
  struct Expect {
    const char* project;
    double statement, ledgers;
    bool differs;
  };
  // The statement's P2 figure is 33,333.33 + 30,000 = 63,333.33. Both ledger lines of P2 add up to
  // 60,000 and are reported under the expensed label. P1 is 466.67 apart, within both bounds; P3
  // has no hours, so the statement shows 0 against 500.
  const Expect expected[] = {{"P1 项目一（费用化）", 66'666.67, 66'200, false},
                             {"P2 项目二（费用化）", 63'333.33, 60'000, true},
                             {"P3 项目三（费用化）", 0, 500, true}};
  ASSERT_EQ(r.vs_ledgers.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(r.vs_ledgers[i].project, expected[i].project);
    EXPECT_DOUBLE_EQ(r.vs_ledgers[i].statement, expected[i].statement) << expected[i].project;
    EXPECT_DOUBLE_EQ(r.vs_ledgers[i].ledgers, expected[i].ledgers) << expected[i].project;
    EXPECT_EQ(r.vs_ledgers[i].differs, expected[i].differs) << expected[i].project;
  }
  // disagrees() is true here with two differing rows and false below when the only row agrees.
  EXPECT_TRUE(r.disagrees());
  ASSERT_EQ(r.warnings.size(), before + 1);
  const Warning& w = r.warnings.back();
  EXPECT_EQ(w.level, Level::Yellow);
  EXPECT_NE(w.text.find("P2 项目二（费用化）：说明 63,333.33 元，辅助账 60,000.00 元；P3 项目三（费用化）：说明 0.00 元，辅助账 500.00 元"),
            std::string::npos) << w.text;
  // Only differing projects are named in the warning.
  EXPECT_EQ(w.text.find("P1 项目一"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("请按工时占比调整凭证的项目辅助核算后重新导入，或在《费用分配说明》里写明差异的原因"), std::string::npos);

  // The statement shows the comparison in a block of its own, below its note.
  test_support::TempDir dir;
  const auto path = (dir / "s.xlsx").string();
  rd_alloc::write_explanation(path, r, "2023");
  xlsx_layout::Book b(path);
  // The comparison block opens at row 12, after the note on row 10 and one blank row, with its
  // header on row 13 and one line per project below.
  EXPECT_EQ(b.value("A12").rfind("与辅助账的核对", 0), 0u) << b.value("A12");
  const char* heads[][2] = {{"A13", "研发项目"}, {"C13", "本表分摊金额"}, {"D13", "辅助账人员人工费用"}, {"E13", "差额"}, {"F13", "核对结论"}};
  for (const auto& h : heads) EXPECT_EQ(b.value(h[0]), h[1]) << h[0];
  EXPECT_EQ(b.value("A15"), "P2 项目二（费用化）");
  // value() reads the raw cell text, so numbers come back unformatted; the #,##0.00 format lives
  // in the style.
  EXPECT_EQ(b.value("C15"), "63333.33");
  EXPECT_EQ(b.value("D15"), "60000");
  EXPECT_EQ(b.value("E15"), "3333.33");
  EXPECT_EQ(b.style("C15").num_fmt, "#,##0.00");
  EXPECT_EQ(b.value("F14"), "一致");
  EXPECT_EQ(b.value("F15"), "不一致，需说明");
  EXPECT_TRUE(b.merges.count("A15:B15"));

  // Agreeing figures add nothing; without payroll there are no amounts to compare.
  auto same = allocate(sheet({{"张三", "P1", 10}}), pay({{"张三", 5'000}}), P12, rd_extra::Extra{});
  // Here the gap is 5,000 − 4,990 = 10, or 0.2%, so the row agrees and no warning is added.
  const size_t n = same.warnings.size();
  rd_alloc::compare_with_ledgers(same, {{"P1", "项目一", "P1 项目一（费用化）", 4'990}});
  EXPECT_FALSE(same.disagrees());
  EXPECT_EQ(same.warnings.size(), n);
  auto hours_only = allocate(sheet({{"张三", "P1", 10}}), {}, P12, rd_extra::Extra{});
  rd_alloc::compare_with_ledgers(hours_only, {{"P1", "项目一", "P1 项目一（费用化）", 4'990}});
  // Without payroll there are no amounts, so compare_with_ledgers adds no rows.
  EXPECT_TRUE(hours_only.vs_ledgers.empty());
}
