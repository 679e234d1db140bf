/*
 * Tests the 52-row deduction form from end to end: the row table and its detail/sum split, the
 * per-row value and reason record, building the rows from a limit result plus extra inputs, the
 * consistency checks, and the exported one-sheet workbook. limit_of builds a LimitResult whose
 * derived rows agree with each other, so a test can spoil a single field and watch the matching
 * check fail. The build and cross-check tests inspect Form values, reasons and checks directly.
 * The workbook tests write a file through rd_form::write and read it back (cells via read_xlsx,
 * layout and styles via xlsx_layout::Book). Sheet row n+3 holds form row n, and the check rows
 * start at 59.
 */
#include "deduction/rd_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "util/money.h"
#include "ingest/rd_io.h"
#include "ingest/rd_io_internal.h"
#include "test_support.h"
#include "xlsx_layout.h"
#include "util/xlsx_style.h"

using rd_form::Form;
using rd_form::FormCheck;
using rd_limit::LimitResult;

namespace {

// A limit result with one expensed project holding the given category totals, computed the way
// the pipeline would (so the rows agree with each other).
LimitResult limit_of(const std::vector<std::pair<std::string, double>>& amounts) {
  // Seeds every category in rd_classify::CATS with 0 before applying the amounts, so absent
  // categories still exist in the totals; a key not in CATS matches nothing and is dropped.
  LimitResult L;
  rd_project::Project p;
  p.code = "P1";
  rd_limit::Totals t;
  for (auto k : rd_classify::CATS) t.emplace_back(std::string(k), 0.0);
  for (const auto& [k, v] : amounts)
    for (auto& [tk, tv] : t)
      if (tk == k) tv = v;
  L.scope.push_back({p, t});
  L.projects = 1;
  // Worked example for RowsAndReasonsFromTheLimit: five-item sum 600k+300k+50k+30k+20k =
  // 1,000,000, the other-costs limit is 111,111.11, and min(150,000, 111,111.11) gives
  // other_allowed = 111,111.11.
  L.base_five = money::r2(rd_limit::five_sum(t));
  L.other_actual = rd_limit::total_of(t, "other");
  L.other_limit = rd_limit::other_limit(L.base_five);
  L.other_allowed = std::min(L.other_actual, L.other_limit);
  L.entrust_cn = rd_limit::total_of(t, "entrust_cn");
  L.entrust_os = rd_limit::total_of(t, "entrust_os");
  // Domestic entrustment counts at 80%: 100,000 → 80,000, so domestic_qualified = 1,111,111.11 +
  // 80,000 = 1,191,111.11.
  L.entrust_cn_allowed = money::r2(L.entrust_cn * 0.8);
  L.entrust_os_x80 = money::r2(L.entrust_os * 0.8);
  L.row2 = money::r2(L.base_five + L.other_allowed);
  L.domestic_qualified = money::r2(L.row2 + L.entrust_cn_allowed);
  // The foreign cap is a share of the domestic qualified amount: 900,000 → 600,000 in
  // ForeignEntrustmentAtTheCap, which matches the 2/3 in the row-38 reason.
  L.entrust_os_cap = money::r2(L.domestic_qualified * rd_limit::OS_CAP_RATIO);
  L.entrust_os_allowed = std::min(L.entrust_os_x80, L.entrust_os_cap);
  L.row40 = money::r2(L.row2 + L.entrust_cn_allowed + L.entrust_os_allowed);
  // Treats all spending as expensed: row41 equals row40 and row42 keeps its default, so the 40 =
  // 41 + 42 check holds unless a test changes one side.
  L.row41 = L.row40;
  return L;
}

rd_extra::Extra extra_of(const std::vector<std::pair<std::string, rd_extra::Value>>& pairs) {
  return rd_extra::Extra::make(pairs);
}

// Returns nullptr when no check has that name, so callers assert on the pointer before reading it.
const FormCheck* check_named(const Form& f, const std::string& name) {
  for (const auto& c : f.checks)
    if (c.name == name) return &c;
  return nullptr;
}

bool all_passed(const Form& f) {
  return std::all_of(f.checks.begin(), f.checks.end(), [](const FormCheck& c) { return c.passed; });
}

// The eleven in-form checks in the order build emits them; the tests use this order to show that
// cross_check_ledger appends after them and never reorders them.
const std::vector<std::string> FORM_CHECK_NAMES = {
    "第2行 = 3+7+16+19+23+34",
    "第35行 = 36+37+39",
    "第40行 = 2 + 36×80% + 38",
    "第40行 = 41 + 42（费用化＋资本化拆分不丢钱）",
    "第45行 = 41+43+44",
    "第47行 = 45-46",
    "第51行 =（47-48-49）×50，负数取 0",
    "第52行 = |47-48-49|（仅当为负）",
    "第34行 ≤ 第28行（限额调整后不得大于实际发生额）",
    "第38行 ≤ 第37行×80%",
    "第38行 ≤ 境内符合条件研发费用×2/3",
};

}  // namespace

// Row numbers must run 1..52 in array order, because the rest of the code indexes ROWS[no - 1].
TEST(Rows, FiftyTwoRowsInOrderWithTheSumRows) {
  ASSERT_EQ(rd_form::ROWS.size(), 52u);
  std::set<int> sums;
  for (size_t i = 0; i < rd_form::ROWS.size(); ++i) {
    EXPECT_EQ(rd_form::ROWS[i].no, static_cast<int>(i) + 1);
    if (rd_form::ROWS[i].sum) sums.insert(rd_form::ROWS[i].no);
  }
  EXPECT_EQ(sums, (std::set<int>{2, 3, 7, 16, 19, 23, 28, 34, 35, 40, 45, 47, 51, 52}));
  struct Case {
    int row;
    const char* label;
  } labels[] = {
      {1, "本年可享受研发费用加计扣除项目数量"},
      {28, "（六）其他相关费用(29+30+31+32+33)"},
      {34, "（七）经限额调整后的其他相关费用"},
      {35, "二、委托研发 (36+37+39)"},
      {40, "三、年度研发费用小计(2+36×80%+38)"},
      {47, "七、允许扣除的研发费用抵减特殊收入后的金额(45-46)"},
      {52, "十、销售研发活动直接形成产品（包括组成部分）对应材料部分结转以后年度扣减金额（当47-48-49≥0，本行＝0；当47-48-49"
           "＜0，本行＝47-48-49的绝对值)"},
  };
  // ROWS is 0-based, so label row r is read at index r - 1.
  for (const auto& c : labels) EXPECT_STREQ(rd_form::ROWS[c.row - 1].label, c.label) << c.row;
}

TEST(Rows, DetailRowsAreTheBlankNonSumRows) {
  // Converting to a set and comparing sizes proves DETAIL_ROWS has no duplicates; 25 rows are
  // expected in total.
  std::set<int> detail(rd_form::DETAIL_ROWS.begin(), rd_form::DETAIL_ROWS.end());
  EXPECT_EQ(detail.size(), rd_form::DETAIL_ROWS.size());
  std::set<int> expected;
  for (int r : {4, 5, 6, 17, 18, 20, 21, 22}) expected.insert(r);
  for (int r = 8; r <= 15; ++r) expected.insert(r);
  for (int r = 24; r <= 27; ++r) expected.insert(r);
  for (int r = 29; r <= 33; ++r) expected.insert(r);
  EXPECT_EQ(detail, expected);
  // Checks is_detail_row against the expected set for every row, and confirms that no detail row
  // is also flagged as a sum row.
  for (int r = 1; r <= 52; ++r) {
    EXPECT_EQ(rd_form::is_detail_row(r), expected.count(r) > 0) << r;
    if (expected.count(r)) {
      EXPECT_FALSE(rd_form::ROWS[r - 1].sum) << r;
    }
  }
}

TEST(FormRecord, SetKeepsAnEarlierReasonWhenGivenNone) {
  Form f;
  // A later set with no reason overwrites the value but keeps the first reason. std::monostate
  // blanks a row, and v then returns the caller's default, as it does for a row that was never set
  // (99). A long long value reads back as a double.
  f.set(3, 12.5, "第一次");
  f.set(3, 13.0);
  EXPECT_EQ(f.v(3), 13.0);
  EXPECT_EQ(f.why.at(3), "第一次");
  f.set(4, std::monostate{});
  EXPECT_TRUE(f.blank(4));
  EXPECT_EQ(f.v(4, -1.0), -1.0);
  EXPECT_EQ(f.v(99, 7.0), 7.0);
  f.set(1, 3LL);
  EXPECT_EQ(f.v(1), 3.0);
}

TEST(Build, NoProjectsGivesZerosAndPassingChecks) {
  // With an empty limit result, row 1 is stored as an integer count of 0, detail rows are blank,
  // row 50 still shows the 100% rate, every other row is a double 0.0, and every row gets a
  // reason.
  Form f = rd_form::build(LimitResult{});
  ASSERT_TRUE(std::holds_alternative<long long>(f.vals.at(1)));
  EXPECT_EQ(std::get<long long>(f.vals.at(1)), 0);
  for (const auto& def : rd_form::ROWS) {
    if (def.no == 1) continue;
    if (rd_form::is_detail_row(def.no)) {
      EXPECT_TRUE(f.blank(def.no)) << def.no;
      EXPECT_EQ(f.why.at(def.no), "明细行留空：归集口径到七大类为止；使用2021版辅助账样式时无需填报");
    } else if (def.no == 50) {
      EXPECT_EQ(f.v(50), 100.0);
    } else {
      ASSERT_TRUE(std::holds_alternative<double>(f.vals.at(def.no))) << def.no;
      EXPECT_EQ(f.v(def.no, -1.0), 0.0) << def.no;
    }
    EXPECT_TRUE(f.why.count(def.no)) << "no reason for row " << def.no;
  }
  ASSERT_EQ(f.checks.size(), 11u);
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(f.checks[i].name, FORM_CHECK_NAMES[i]);
  EXPECT_TRUE(all_passed(f));
  EXPECT_EQ(f.saving, 0.0);
}

TEST(Build, RowsAndReasonsFromTheLimit) {
  // Default tax rate shown by the saving: row 51 = 1,191,111.11 × 100%, and × 25% = 297,777.775,
  // which rounds to 297,777.78.
  LimitResult L = limit_of({{"labor", 600'000.00}, {"material", 300'000.00}, {"depr", 50'000.00},
                            {"amort", 30'000.00}, {"design", 20'000.00}, {"other", 150'000.00},
                            {"entrust_cn", 100'000.00}});
  // entrust_os_individual lands only on row 39 (5,000). It raises row 35 to 105,000 but stays out
  // of rows 38 and 40.
  Form f = rd_form::build(L, extra_of({{"entrust_os_individual", 5'000.0}}), "2023");
  struct Case {
    int row;
    double value;
    const char* why;
  } cases[] = {
      {3, 600'000.00, "辅助账「人员人工费用」栏合计"},
      {7, 300'000.00, "辅助账「直接投入费用」栏合计"},
      {16, 50'000.00, "辅助账「折旧费用」栏合计"},
      {19, 30'000.00, "辅助账「无形资产摊销」栏合计"},
      {23, 20'000.00, "辅助账「新产品设计费等」栏合计"},
      {28, 150'000.00, "辅助账「其他相关费用」栏合计（实际发生额）"},
      {34, 111'111.11,
       "min(实际 150,000.00，限额 111,111.11)　限额=五项之和 1,000,000.00×10%/(1-10%)　[2021年28号公告]"},
      {2, 1'111'111.11, "第3+7+16+19+23+34行"},
      {36, 100'000.00, "辅助账「委托境内机构或个人」栏合计"},
      {37, 0.0, "辅助账「委托境外机构」栏合计"},
      {38, 0.0, "min(0.00×80% = 0.00，境内符合条件研发费用 1,191,111.11×2/3 = 794,074.07)　[财税〔2018〕64号]"},
      {39, 5'000.00, "委托境外个人：不参与加计扣除计算，仅如实列示"},
      {35, 105'000.00, "第36+37+39行"},
      {40, 1'191'111.11, "第2行 + 第36行×80% + 第38行"},
      {41, 1'191'111.11, "各费用化项目可加计研发费用之和"},
      {42, 0.0, "各已结束资本化项目可加计研发费用之和（本年结转无形资产）"},
      {45, 1'191'111.11, "第41+43+44行"},
      {47, 1'191'111.11, "第45-46行"},
      {50, 100.0, "财政部 税务总局公告2023年第7号：100%"},
      {51, 1'191'111.11, "（第47-48-49行 = 1,191,111.11）× 100%，为负时填 0"},
      {52, 0.0, "当第47-48-49行＜0时，填其绝对值，结转以后年度继续冲减"},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(f.v(c.row, -1.0), c.value) << c.row;
    EXPECT_EQ(f.why.at(c.row), c.why) << c.row;
  }
  EXPECT_EQ(std::get<long long>(f.vals.at(1)), 1);
  EXPECT_EQ(f.why.at(1),
            "按项目计数：本年写有费用化辅助账或已结束资本化辅助账的研发项目，同一项目的费用化与资本化两套辅助账只计 1 个；"
            "未结束的资本化项目不计");
  EXPECT_TRUE(all_passed(f));
  EXPECT_DOUBLE_EQ(f.saving, 297'777.78);
}

TEST(Build, ProvidedReasonsEvenWhenZero) {
  // A supplied key gets the source reason even when its value is 0; an absent key gets the "not
  // provided, treated as 0" reason. The mapping shown is amort_new→43, special_income→46,
  // material_carry→49.
  Form f = rd_form::build(LimitResult{}, extra_of({{"amort_new", 0.0}, {"special_income", 0.0}, {"material_carry", 12.0}}));
  struct Case {
    int row;
    const char* why;
  } cases[] = {
      {43, "来自《其他信息表》"}, {44, "未提供，按 0 处理"}, {46, "来自《其他信息表》"},
      {48, "未提供，按 0 处理"},  {49, "来自《其他信息表》"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.why.at(c.row), c.why) << c.row;
  Form none = rd_form::build(LimitResult{});
  for (int row : {43, 44, 46, 48, 49}) EXPECT_EQ(none.why.at(row), "未提供，按 0 处理") << row;
}

TEST(Build, NetBelowZeroCarriesForwardAndZeroNetGivesNothing) {
  struct Case {
    double expensed;
    double special;
    double sold;
    double carry;
    double row51;
    // Traced with special_income on row 46 and material_sold/material_carry on rows 48/49: 1,000 −
    // 300 − 200 − 100 = 400; 1,000 − 600 − 300 − 100 = 0; 1,000 − 800 − 300 − 150 = −250, so row
    // 51 is 0 and row 52 is 250.
    double row52;
  } cases[] = {
      {1'000.00, 300.00, 200.00, 100.00, 400.00, 0.0},
      {1'000.00, 600.00, 300.00, 100.00, 0.0, 0.0},   // exactly zero
      {1'000.00, 800.00, 300.00, 150.00, 0.0, 250.00},
      {0.0, 0.0, 0.0, 0.01, 0.0, 0.01},
  };
  for (const auto& c : cases) {
    LimitResult L = limit_of({{"labor", c.expensed}});
    Form f = rd_form::build(L, extra_of({{"special_income", c.special}, {"material_sold", c.sold},
                                         {"material_carry", c.carry}}));
    EXPECT_DOUBLE_EQ(f.v(51, -1), c.row51) << c.special;
    EXPECT_DOUBLE_EQ(f.v(52, -1), c.row52) << c.special;
    // Guards against a negative zero on row 51 when the net amount is exactly 0 or negative.
    EXPECT_FALSE(std::signbit(f.v(51))) << c.special;
    EXPECT_TRUE(all_passed(f)) << c.special;
  }
}

TEST(Build, RateAndSaving) {
  // Rates the year allows are used as given; the basis is the document of that year's rate.
  struct Case {
    const char* year;
    double net;
    double rate;
    double tax;
    double row51;
    double saving;
    const char* why51;
    const char* why50;
  } cases[] = {
      {"2023", 1'234'567.89, 100.0, 15.0, 1'234'567.89, 185'185.18, "（第47-48-49行 = 1,234,567.89）× 100%，为负时填 0",
       "财政部 税务总局公告2023年第7号：100%"},
      {"2022", 1'000'000.00, 75.0, 25.0, 750'000.00, 187'500.00, "（第47-48-49行 = 1,000,000.00）× 75%，为负时填 0",
       "财税〔2018〕99号；财政部 税务总局公告2021年第6号（执行期延长至2023年12月31日）：75%"},
      {"2023", 1'000.00, 120.0, 25.0, 1'200.00, 300.00, "（第47-48-49行 = 1,000.00）× 120%，为负时填 0",
       "财政部 税务总局 国家发展改革委 工业和信息化部公告2023年第44号：120%"},
      {"2024", 1'000.00, 120.0, 25.0, 1'200.00, 300.00,
       "（第47-48-49行 = 1,000.00）× 120%，为负时填 0；第50行代码 130 按 120% 计算",
       "代码 130 即按 120% 加计扣除（集成电路和工业母机企业）：财政部 税务总局 国家发展改革委 工业和信息化部公告2023年第44号"},
      // Not a rate of the year: the year's own rate is used, never the typed one.
      {"2024", 1'000.00, 150.0, 25.0, 1'000.00, 250.00,
       "（第47-48-49行 = 1,000.00）× 100%，为负时填 0；第50行代码 110 按 100% 计算",
       "代码 110 即按 100% 加计扣除（一般企业）：财政部 税务总局公告2023年第7号"},
  };
  for (const auto& c : cases) {
    Form f = rd_form::build(limit_of({{"labor", c.net}}), extra_of({{"deduct_rate", c.rate}, {"tax_rate", c.tax}}), c.year);
    EXPECT_DOUBLE_EQ(f.v(51), c.row51) << c.year << " " << c.rate;
    EXPECT_DOUBLE_EQ(f.saving, c.saving) << c.year << " " << c.rate;
    EXPECT_EQ(f.why.at(51), c.why51);
    EXPECT_EQ(f.why.at(50), c.why50);
    EXPECT_TRUE(all_passed(f));
  }
  // A high-tech enterprise without an explicit tax rate is taxed at 15%.
  Form hi = rd_form::build(limit_of({{"labor", 1'234'567.89}}), extra_of({{"is_hitech", std::string("是")}}));
  EXPECT_DOUBLE_EQ(hi.saving, 185'185.18);
}

TEST(Build, ForeignEntrustmentAtTheCap) {
  LimitResult L = limit_of({{"labor", 900'000.00}, {"entrust_os", 1'000'000.00}});
  // labor 900,000 gives a domestic qualified amount of 900,000 and a cap of 600,000. The 80%
  // figure is 800,000, so the cap wins; the check details show both bounds as "value ≤ bound".
  ASSERT_DOUBLE_EQ(L.entrust_os_cap, 600'000.00);
  Form f = rd_form::build(L);
  EXPECT_DOUBLE_EQ(f.v(37), 1'000'000.00);
  EXPECT_DOUBLE_EQ(f.v(38), 600'000.00);
  EXPECT_EQ(f.why.at(38),
            "min(1,000,000.00×80% = 800,000.00，境内符合条件研发费用 900,000.00×2/3 = 600,000.00)　[财税〔2018〕64号]");
  const FormCheck* c10 = check_named(f, "第38行 ≤ 第37行×80%");
  const FormCheck* c11 = check_named(f, "第38行 ≤ 境内符合条件研发费用×2/3");
  ASSERT_TRUE(c10 && c11);
  EXPECT_TRUE(c10->passed);
  EXPECT_EQ(c10->detail, "600,000.00 ≤ 800,000.00");
  EXPECT_TRUE(c11->passed);
  EXPECT_EQ(c11->detail, "600,000.00 ≤ 600,000.00");
  EXPECT_TRUE(all_passed(f));
}

TEST(Build, ChecksCatchAnInconsistentLimit) {
  struct Case {
    const char* check;
    // Each spoil changes one LimitResult field after limit_of has made the rows consistent, so
    // only the named check should fail; the detail is the form's value and then the recomputed or
    // bounding value.
    void (*spoil)(LimitResult&);
    const char* detail;
  } cases[] = {
      {"第2行 = 3+7+16+19+23+34", [](LimitResult& L) { L.row2 += 0.05; }, "1,000.05 vs 1,000.00"},
      {"第40行 = 2 + 36×80% + 38", [](LimitResult& L) { L.row40 += 1.0; }, "1,001.00 vs 1,000.00"},
      {"第40行 = 41 + 42（费用化＋资本化拆分不丢钱）", [](LimitResult& L) { L.row41 -= 0.03; }, "1,000.00 vs 999.97"},
      {"第34行 ≤ 第28行（限额调整后不得大于实际发生额）", [](LimitResult& L) { L.other_allowed = 0.03; },
       "0.03 ≤ 0.00"},
      {"第38行 ≤ 境内符合条件研发费用×2/3", [](LimitResult& L) { L.entrust_os_allowed = 700.0; },
       "700.00 ≤ 666.67"},
  };
  for (const auto& c : cases) {
    LimitResult L = limit_of({{"labor", 1'000.00}});
    c.spoil(L);
    Form f = rd_form::build(L);
    const FormCheck* chk = check_named(f, c.check);
    ASSERT_TRUE(chk) << c.check;
    EXPECT_FALSE(chk->passed) << c.check;
    EXPECT_EQ(chk->detail, c.detail) << c.check;
  }
  // Within the tolerance: a one-cent difference passes.
  LimitResult L = limit_of({{"labor", 1'000.00}});
  // A 0.01 gap is within tolerance for an equality check; the next test shows that 0.02 is not.
  L.row41 -= 0.01;
  EXPECT_TRUE(check_named(rd_form::build(L), "第40行 = 41 + 42（费用化＋资本化拆分不丢钱）")->passed);
}

// A gap of exactly two cents fails an equality and passes an inequality, whatever the amounts:
// several of these pairs are less than 0.02 apart in binary, others more.
TEST(Build, TwoCentBoundaryIsExactForEveryAmount) {
  struct Case {
    double low, high;
  } cases[] = {{0.07, 0.09}, {1.12, 1.14}, {0.21, 0.23}, {4.06, 4.08}, {1'000.00, 1'000.02}, {123'456.78, 123'456.80}};
  for (const auto& c : cases) {
    LimitResult L = limit_of({{"labor", 1'000.00}});
    L.row40 = c.high;
    L.row41 = c.low;
    L.row42 = 0.0;
    L.other_actual = c.low;
    // other_allowed exceeds other_actual by exactly 0.02, and the ≤ check still passes. At 0.03
    // over (next block, and the 0.03 ≤ 0.00 case above) it fails.
    L.other_allowed = c.high;
    Form f = rd_form::build(L);
    EXPECT_FALSE(check_named(f, "第40行 = 41 + 42（费用化＋资本化拆分不丢钱）")->passed) << c.low;
    EXPECT_TRUE(check_named(f, "第34行 ≤ 第28行（限额调整后不得大于实际发生额）")->passed) << c.low;

    // Both values go through money::r2 so the gaps are exactly 0.01 and 0.03 in cents, not a
    // binary approximation.
    L.row41 = money::r2(c.high - 0.01);
    L.other_allowed = money::r2(c.high + 0.01);
    f = rd_form::build(L);
    EXPECT_TRUE(check_named(f, "第40行 = 41 + 42（费用化＋资本化拆分不丢钱）")->passed) << c.low;
    EXPECT_FALSE(check_named(f, "第34行 ≤ 第28行（限额调整后不得大于实际发生额）")->passed) << c.low;

    Form g = rd_form::build(limit_of({{"labor", c.low}}));
    // Ledger checks use the same tolerance: row 3 against a ledger 0.02 higher fails, and 0.01
    // higher passes.
    rd_form::cross_check_ledger(g, rd_form::LedgerTotals{{"labor", c.high}});
    EXPECT_FALSE(check_named(g, "第3行 = 辅助账「人员人工费用」栏合计")->passed) << c.low;
    rd_form::cross_check_ledger(g, rd_form::LedgerTotals{{"labor", money::r2(c.low + 0.01)}});
    EXPECT_TRUE(check_named(g, "第3行 = 辅助账「人员人工费用」栏合计")->passed) << c.low;
  }
}

TEST(CrossCheck, EightLedgerChecksReplacedOnEachExport) {
  LimitResult L = limit_of({{"labor", 1'000.00}, {"material", 200.00}, {"other", 50.00}, {"entrust_os", 10.00}});
  Form f = rd_form::build(L);
  const rd_form::LedgerTotals ok = {{"labor", 1'000.00}, {"material", 200.00}, {"depr", 0.0}, {"amort", 0.0},
                                    {"design", 0.0},     {"other", 50.004},    {"entrust_cn", 0.0}, {"entrust_os", 10.0}};
  rd_form::cross_check_ledger(f, ok);
  // Eight ledger checks are appended after the eleven form checks, at indices 11..18, in category
  // order: labor, material, depr, amort, design, other, entrust_cn, entrust_os.
  ASSERT_EQ(f.checks.size(), 19u);
  const char* names[] = {"第3行 = 辅助账「人员人工费用」栏合计", "第7行 = 辅助账「直接投入费用」栏合计",
                         "第16行 = 辅助账「折旧费用」栏合计",    "第19行 = 辅助账「无形资产摊销」栏合计",
                         "第23行 = 辅助账「新产品设计费等」栏合计", "第28行 = 辅助账「其他相关费用」栏合计",
                         "第36行 = 辅助账「委托境内研发」栏合计", "第37行 = 辅助账「委托境外研发」栏合计"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(f.checks[11 + i].name, names[i]);
  EXPECT_EQ(f.checks[11].detail, "1,000.00 vs 1,000.00");
  EXPECT_TRUE(all_passed(f));

  // A second export with different ledgers replaces the first set; a missing category counts 0.
  rd_form::cross_check_ledger(f, std::map<std::string, double>{{"labor", 1'000.03}, {"material", 200.0}});
  // The size stays 19, so the second call replaces the earlier ledger checks instead of appending.
  // Categories missing from the map compare against 0, so other (index 16) and entrust_os (index
  // 18) fail.
  ASSERT_EQ(f.checks.size(), 19u);
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(f.checks[i].name, FORM_CHECK_NAMES[i]);
  EXPECT_FALSE(f.checks[11].passed);
  EXPECT_EQ(f.checks[11].detail, "1,000.00 vs 1,000.03");
  EXPECT_TRUE(f.checks[12].passed);
  EXPECT_FALSE(f.checks[16].passed);  // other: 50.00 vs 0.00
  EXPECT_EQ(f.checks[16].detail, "50.00 vs 0.00");
  EXPECT_FALSE(f.checks[18].passed);
}

// ---- the workbook -----------------------------------------------------------------------------

namespace {

// Shared fixture: builds one form, writes it under a temp directory in a nested folder, and reads
// the single sheet back. The ledger omits entrust_cn, so the row-36 check (index 17) fails and the
// failed-check styling can be seen.
struct Written {
  test_support::TempDir dir;
  std::string path;
  rd_io::Sheet sheet;
  Form form;

  Written() {
    LimitResult L = limit_of({{"labor", 800'000.00}, {"other", 20'000.00}, {"entrust_cn", 50'000.00}});
    form = rd_form::build(L, extra_of({{"amort_prev", 3'000.0}}), "2023");
    rd_form::cross_check_ledger(form, rd_form::LedgerTotals{{"labor", 800'000.00}, {"other", 20'000.00}});  // 36 fails
    path = (dir / "申报表" / rd_form::file_name("2023")).string();
    // write returns the path it wrote, which the test expects to equal the requested path, nested
    // folder included.
    EXPECT_EQ(rd_form::write(path, form, "2023"), path);
    auto sheets = rd_io::detail::read_xlsx(path);
    EXPECT_EQ(sheets.size(), 1u);
    if (!sheets.empty()) sheet = sheets[0];
  }
  // Text of the cell at 1-based row, column letter.
  std::string str(int row, char col) const {
    // Row 0 or a column before 'A' wraps to a huge size_t and falls into the out-of-range branch,
    // returning "" instead of indexing.
    size_t r = row - 1, c = col - 'A';
    if (r >= sheet.rows.size() || c >= sheet.rows[r].size()) return "";
    // Raw text: cell_str would turn the ideographic spaces of titles and reasons into blanks.
    const rd_io::CellValue& v = sheet.rows[r][c];
    return v.is_text() ? std::string(v.as_text()) : rd_io::cell_str(v);
  }
  const rd_io::CellValue* cell(int row, char col) const {
    size_t r = row - 1, c = col - 'A';
    // A cell missing from a short row gives nullptr; callers treat this like an empty cell for
    // detail rows.
    if (r >= sheet.rows.size() || c >= sheet.rows[r].size()) return nullptr;
    return &sheet.rows[r][c];
  }
};

}  // namespace

TEST(Workbook, RowsValuesReasonsChecksAndNote) {
  Written w;
  EXPECT_EQ(rd_form::file_name("2023"), "A107012_研发费用加计扣除优惠明细表_2023.xlsx");
  EXPECT_EQ(w.sheet.name, "A107012");
  EXPECT_EQ(w.str(1, 'A'), "A107012　研发费用加计扣除优惠明细表");
  EXPECT_EQ(w.str(2, 'A'), "　　所属年度：2023　　表样：A107012（2021年版，按2021版研发支出辅助账口径）　　金额单位：元（列至角分）");
  const char* header[] = {"行次", "项　　目", "金额（数量）", "数据来源 / 计算依据"};
  // Row 3 holds the header, so form row n sits at sheet row n + 3 (rows 4..55).
  for (int c = 0; c < 4; ++c) EXPECT_EQ(w.sheet.rows[2][c].as_text(), header[c]);

  for (const auto& def : rd_form::ROWS) {
    const int r = def.no + 3;
    EXPECT_EQ(rd_io::num(*w.cell(r, 'A')), def.no);
    EXPECT_EQ(w.str(r, 'B'), def.label);
    const rd_io::CellValue* c = w.cell(r, 'C');
    if (rd_form::is_detail_row(def.no)) {
      // A detail cell may be absent entirely or present but empty; both count as blank.
      EXPECT_TRUE(!c || c->is_empty()) << def.no;
      EXPECT_EQ(w.str(r, 'D'), "明细行留空：归集口径到七大类为止；使用2021版辅助账样式时无需填报");
    } else {
      ASSERT_TRUE(c && c->is_number()) << def.no;
      EXPECT_DOUBLE_EQ(rd_io::num(*c), w.form.v(def.no)) << def.no;
      EXPECT_EQ(w.str(r, 'D'), w.form.why.at(def.no)) << def.no;
    }
  }

  // Layout after the rows: check title at 57, check header at 58, one row per check at 59..77,
  // blank 78, note 79, filing destination 80. That makes exactly 80 rows.
  EXPECT_EQ(w.str(57, 'A'), "表内关系与对账校验");
  EXPECT_EQ(w.str(58, 'B'), "校验项");
  EXPECT_EQ(w.str(58, 'C'), "结果");
  EXPECT_EQ(w.str(58, 'D'), "数值");
  ASSERT_EQ(w.form.checks.size(), 19u);
  for (size_t i = 0; i < 19; ++i) {
    const int r = 59 + static_cast<int>(i);
    EXPECT_EQ(w.str(r, 'B'), w.form.checks[i].name);
    // The result column shows a pass/fail word, and the detail column repeats the check's own
    // detail text.
    EXPECT_EQ(w.str(r, 'C'), w.form.checks[i].passed ? "通过" : "不通过");
    EXPECT_EQ(w.str(r, 'D'), w.form.checks[i].detail);
  }
  EXPECT_EQ(w.str(78, 'B'), "");
  EXPECT_EQ(w.str(79, 'A'),
            "说明：本表由「Quorvix」根据辅助账归集结果自动测算，明细行（4~6、8~15、17~18、20~22、24~27、29~33）留空——"
            "归集口径到七大类为止，使用2021版研发支出辅助账样式时上述明细行无需填报。本表不构成税务咨询意见，也不是申报依据，"
            "申报前请与主管税务机关或专业机构确认。");
  // 2023 is filed on the older version: row 51 goes to A107010, nothing else is said.
  EXPECT_EQ(w.str(80, 'A'), "填报去向：第51行金额转入 A107010 第26行「开发新技术、新产品、新工艺发生的研究开发费用加计扣除」；"
                            "科技型中小企业（A000000 表「210-3」填有入库编号）转入第27行。");
  EXPECT_EQ(w.sheet.rows.size(), 80u);
}

// From tax year 2024 on: row 50's new label and its code with words in the cell, row 51 computed
// with the rate, the destination on the main form and the A000000 item in the footer; a
// prepayment period names itself in the title.
TEST(Workbook, RevisedFormCodesDestinationsAndPeriod) {
  struct Case {
    bool listed;
    rd_taxyear::Period period;
    const char* code;
    double row51;
    const char* item;
    const char* title;
  } cases[] = {
      {false, rd_taxyear::Period::Year, "110 全年100%", 800'000.00, "（按100%加计扣除）",
       "A107012　研发费用加计扣除优惠明细表"},
      {true, rd_taxyear::Period::Year, "130 全年120%，集成电路和工业母机企业", 960'000.00, "（集成电路和工业母机企业按120%加计扣除）",
       "A107012　研发费用加计扣除优惠明细表"},
      {false, rd_taxyear::Period::Q3, "110 全年100%", 800'000.00, "（按100%加计扣除）",
       "A107012　研发费用加计扣除优惠明细表　2024 年前三季度（10月预缴享受，留存备查）"},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    Form form = rd_form::build(limit_of({{"labor", 800'000.00}}),
                               extra_of({{"is_ic_or_machine_tool", std::string(c.listed ? "是" : "否")}}), "2024");
    form.period = c.period;
    // Row 50 follows the listed flag (120 or 100), and row 51 = 800,000 × that rate, so 960,000
    // for a listed enterprise.
    EXPECT_DOUBLE_EQ(form.v(50), c.listed ? 120.0 : 100.0);
    EXPECT_DOUBLE_EQ(form.v(51), c.row51);
    const std::string path = (dir / "f.xlsx").string();
    rd_form::write(path, form, "2024");
    auto sheets = rd_io::detail::read_xlsx(path);
    ASSERT_EQ(sheets.size(), 1u);
    const auto& rows = sheets[0].rows;
    // at takes a 1-based row and a 0-based column, so at(53, 1) is column B of sheet row 53, which
    // is form row 50. rows[53][2] is sheet row 54, form row 51.
    auto at = [&](int r, int col) { return r - 1 < (int)rows.size() && col < (int)rows[r - 1].size() ? rd_io::cell_str(rows[r - 1][col]) : ""; };
    EXPECT_EQ(std::string(rows[0][0].as_text()), c.title);
    EXPECT_EQ(at(53, 1), "八、加计扣除比例及计算方法");
    EXPECT_EQ(at(53, 2), c.code);
    EXPECT_NE(at(53, 3).find(c.listed ? "2023年第44号" : "2023年第7号"), std::string::npos) << at(53, 3);
    EXPECT_DOUBLE_EQ(rd_io::num(rows[53][2]), c.row51);
    std::string footer;
    // Collects column A from 0-based row 70 to the end as the footer text for the destination and
    // period checks.
    for (size_t r = 70; r < rows.size(); ++r) footer += rd_io::cell_str(rows[r][0]) + "\n";
    EXPECT_NE(footer.find("A100000 第22行「减：免税、减计收入及加计扣除」"), std::string::npos) << footer;
    EXPECT_NE(footer.find(std::string("企业开发新技术、新产品、新工艺发生的研究开发费用加计扣除") + c.item), std::string::npos) << footer;
    EXPECT_NE(footer.find("第224项「研发支出辅助账样式」选「2021版」"), std::string::npos);
    EXPECT_EQ(footer.find("A107010 第26行"), std::string::npos);
    // Only a non-Year period adds the prepayment destination and the full-year recalculation note
    // to the footer.
    const bool prepay = c.period != rd_taxyear::Period::Year;
    EXPECT_EQ(footer.find("A200000）第7行「减：免税收入、减计收入、加计扣除」") != std::string::npos, prepay) << footer;
    EXPECT_EQ(footer.find("年度汇算清缴时按全年数据重新计算") != std::string::npos, prepay);
  }
  // period_tag feeds the period into the file name in place of the bare year.
  EXPECT_EQ(rd_form::file_name(rd_taxyear::period_tag("2024", rd_taxyear::Period::Q3)),
            "A107012_研发费用加计扣除优惠明细表_2024年前三季度.xlsx");
}

TEST(Workbook, LayoutAndStyles) {
  Written w;
  xlsx_layout::Book b(w.path);
  using xlsx_layout::ref;
  EXPECT_NE(b.workbook_xml.find("name=\"A107012\""), std::string::npos);
  EXPECT_NE(b.sheet_xml.find("showGridLines=\"0\""), std::string::npos);
  // Merged across A:D are the title, the subtitle, the check title and the note.
  for (const char* m : {"A1:D1", "A2:D2", "A57:D57", "A79:D79"}) EXPECT_TRUE(b.merges.count(m)) << m;
  const double widths[] = {7, 62, 18, 62};
  for (int c = 0; c < 4; ++c) xlsx_layout::expect_width(b, c + 1, widths[c]);
  EXPECT_DOUBLE_EQ(b.heights.at(1), 28.0);

  auto title = b.style("A1");
  EXPECT_EQ(title.font, "宋体");
  EXPECT_EQ(title.size, 15);
  EXPECT_TRUE(title.bold);
  EXPECT_EQ(title.halign, "center");
  EXPECT_EQ(b.style("A2").halign, "right");
  auto head = b.style("B3");
  EXPECT_TRUE(head.bold && head.border);
  EXPECT_EQ(head.size, 10);
  EXPECT_EQ(head.halign, "center");

  for (const auto& def : rd_form::ROWS) {
    const int r = def.no + 3;
    for (char col : {'A', 'B', 'C', 'D'}) {
      auto st = b.style(ref(col, r));
      EXPECT_TRUE(st.border) << ref(col, r);
      // Sum rows get the grey fill, and bold in columns A–C; column D reasons are small, grey and
      // wrapped.
      EXPECT_EQ(st.fill, def.sum ? "FFF2F2F2" : "") << ref(col, r);
      if (col == 'D') {
        EXPECT_EQ(st.size, 9) << ref(col, r);
        EXPECT_EQ(st.color, "FF808080") << ref(col, r);
        EXPECT_TRUE(st.wrap);
      } else {
        EXPECT_EQ(st.bold, def.sum) << ref(col, r);
        EXPECT_EQ(st.size, 10) << ref(col, r);
      }
    }
    EXPECT_EQ(b.style(ref('A', r)).halign, "center");
    EXPECT_EQ(b.style(ref('C', r)).halign, "right");
    // Row 1 is a count and detail rows are blank, so only the other rows carry the two-decimal
    // amount format.
    const bool amount = def.no != 1 && !rd_form::is_detail_row(def.no);
    EXPECT_EQ(b.style(ref('C', r)).num_fmt, amount ? "#,##0.00" : "") << def.no;
  }

  for (int i = 0; i < 19; ++i) {
    const int r = 59 + i;
    const bool passed = w.form.checks[i].passed;
    for (char col : {'A', 'B', 'C', 'D'}) {
      auto st = b.style(ref(col, r));
      // A failed check paints all four of its columns with the red fill; passed rows get no fill.
      EXPECT_EQ(st.fill, passed ? "" : "FFFFD9D6") << ref(col, r);
      EXPECT_TRUE(st.border && st.wrap);
      EXPECT_EQ(st.size, 10);
    }
  }
  EXPECT_FALSE(w.form.checks[17].passed);  // row 36 against a ledger without entrustment
  auto note = b.style("A79");
  EXPECT_EQ(note.size, 9);
  EXPECT_FALSE(note.border);
  EXPECT_TRUE(note.wrap);
}

// Printed like the form: A4 portrait, one page wide, the three header rows on every page; the
// note below the checks gets the height of its text over A:D, which no viewer gives a merged row.
TEST(Workbook, PrintLayoutAndNoteHeight) {
  Written w;
  xlsx_layout::Book b(w.path);
  EXPECT_NE(b.sheet_xml.find("<pageSetup paperSize=\"9\" fitToHeight=\"0\" orientation=\"portrait\"/>"), std::string::npos);
  EXPECT_NE(b.sheet_xml.find("fitToPage=\"1\""), std::string::npos);
  EXPECT_NE(b.sheet_xml.find("<oddFooter>第 &amp;P 页 共 &amp;N 页</oddFooter>"), std::string::npos);
  // The print area covers A1:D80 and the repeated print titles cover rows 1–3, both set as defined
  // names in the workbook.
  EXPECT_NE(b.workbook_xml.find("!$A$1:$D$80<"), std::string::npos) << b.workbook_xml;
  EXPECT_NE(b.workbook_xml.find("!$1:$3<"), std::string::npos) << b.workbook_xml;
  // Lines are counted over the summed width of A:D (149) at font size 9. The row height must equal
  // lines_height for that count, because the merged note row is not grown automatically.
  const int n = xlsx_style::lines(b.value("A79"), 7 + 62 + 18 + 62, 9);
  EXPECT_GE(n, 2);
  EXPECT_EQ(b.heights.at(79), xlsx_style::lines_height(n, 9));
}
