/*
 * Exercises the reconciliation that walks from the accounting total of the imported vouchers down
 * to the deduction figures of form A107012. rd_caliber::bridge turns a result into ordered lines,
 * each with a kind; verify returns two arithmetic checks over the same result; write lays both out
 * in a workbook. The helpers build a result whose voucher rows are grouped by project key the way
 * assignment groups them. Tests then either run the real limit and form computations or set a
 * LimitResult and Form by hand to force the conditional lines. Both bridge and verify need
 * res.limit: without it they return nothing, and without res.form the walk stops after the memo
 * lines.
 */
#include "deduction/rd_caliber.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "deduction/rd_form.h"
#include "deduction/rd_limit.h"
#include "pipeline/rd_result.h"
#include "test_support.h"
#include "xlsx_layout.h"
#include "util/xlsx_style.h"

using rd_caliber::BridgeCheck;
using rd_caliber::BridgeLine;

namespace {

// Every assigned test line goes to this single expensed project, so the form sees one project's
// ledger.
const rd_project::ProjectKey KEY{"P2023-01", rd_project::EXPENSED};

// An empty cat leaves the voucher unclassified. Setting assigned to false leaves project_key at
// its default, so the line lands in a group of its own rather than in KEY's.
struct Line {
  const char* cat;  // "" for an unclassified line
  double amount;
  bool assigned = true;
};

// A result holding the given voucher lines, one expensed project, grouped as assignment would.
rd_result::Result books(std::initializer_list<Line> lines) {
  rd_result::Result res;
  res.year = "2023";
  rd_project::Project p;
  p.code = KEY.id;
  p.name = "智能检测平台";
  res.projects.push_back(p);
  for (const auto& l : lines) {
    rd_classify::VoucherEntry e;
    e.date = "2023-03-01";
    e.amount = l.amount;
    e.amount_tax = l.amount;
    // This tests only the first character, so an empty string leaves e.cat untouched instead of
    // setting an empty category.
    if (*l.cat) e.cat = l.cat;
    if (l.assigned) e.project_key = KEY;
    // Both rows and the grouping hold the pointer returned by own, so one voucher is seen in both
    // views.
    auto* owned = res.own(e);
    res.rows.push_back(owned);
    // The group is looked up again for every line instead of keeping an earlier pointer, because
    // push_back on grouped can move the groups. Unassigned lines gather under the default key.
    auto* group = rd_project::find(res.grouped, owned->project_key);
    if (!group) {
      res.grouped.push_back({owned->project_key, {}});
      group = &res.grouped.back().second;
    }
    group->push_back(owned);
  }
  return res;
}

// Runs the real limit and form computations over the result.
void compute(rd_result::Result& res) {
  // Order matters here: the limit reads the grouped rows, the project list and the extra record,
  // and the form is built from the finished limit.
  res.extra = rd_extra::Extra::make();
  res.limit = rd_limit::compute(res.grouped, res.projects_by_key(), res.extra);
  res.form = rd_form::build(*res.limit, res.extra);
}

// Turns each line's kind into its name, so a whole sequence of kinds compares as strings.
std::vector<std::string> kinds(const std::vector<BridgeLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(rd_caliber::look(l.kind).name);
  return out;
}

// Returns the first line whose name starts with prefix, or nullptr if none does. The pointer stays
// valid only while lines lives.
const BridgeLine* named(const std::vector<BridgeLine>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.name.rfind(prefix, 0) == 0) return &l;
  return nullptr;
}

}  // namespace

// There is no compute call, so res.limit stays empty and both bridge and verify return empty
// vectors.
TEST(Bridge, NoLimitResultGivesNothing) {
  auto res = books({{"labor", 100}});
  EXPECT_TRUE(rd_caliber::bridge(res).empty());
  EXPECT_TRUE(rd_caliber::verify(res).empty());
}

TEST(Bridge, PlainYearWalksInEightLines) {
  // The four lines sum to 1,000,000 and are all classified and assigned. Nothing is subtracted, so
  // the accounting total, the collected total and row 40 coincide.
  auto res = books({{"labor", 800'000}, {"material", 150'000}, {"other", 30'000}, {"other", 20'000}});
  compute(res);
  auto lines = rd_caliber::bridge(res);
  EXPECT_EQ(kinds(lines),
            (std::vector<std::string>{"base", "subtotal", "result", "memo", "memo", "subtotal", "result", "result"}));
  // Asserted after the kind comparison so the loop below never indexes past a shorter vector.
  ASSERT_EQ(lines.size(), 8u);
  struct Expect {
    const char* name;
    double amount;
    const char* why;
  };
  const Expect expected[] = {
      {"一、会计口径：导入凭证中「研发支出」类科目发生额合计", 1'000'000, "共 4 笔凭证。这是账上的数，不是税上的数。"},
      {"二、加计扣除口径归集额（七大类合计）", 1'000'000, "按《2021版研发支出辅助账》填写说明第（九）条归集。"},
      {"四、年度研发费用小计（A107012 第40行）", 1'000'000, "＝第2行 + 第36行×80% + 第38行"},
      {"　　其中：本年费用化金额（第41行）", 1'000'000, ""},
      {"　　其中：本年资本化金额（第42行）", 0, "通过无形资产摊销在以后年度扣除，不直接进第45行"},
      {"五、允许扣除的研发费用合计（第45行＝41+43+44）", 1'000'000, "加回本年及以前年度形成无形资产的本年摊销额"},
      {"六、允许扣除的研发费用（第47-48-49行）", 1'000'000, ""},
      {"七、本年研发费用加计扣除总额（第51行，比例 100%）", 1'000'000, "［财政部 税务总局公告2023年第7号：费用化 100% 加计］"},
  };
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(lines[i].name, expected[i].name) << i;
    EXPECT_EQ(lines[i].amount, expected[i].amount) << i;
    EXPECT_EQ(lines[i].why, expected[i].why) << i;
  }
  // Each detail string reads "base − deduction vs target", with thousands separators and two
  // decimals.
  auto checks = rd_caliber::verify(res);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0], (BridgeCheck{true, "会计口径 − 未归类 = 七大类合计", "1,000,000.00 − 0.00 vs 1,000,000.00"}));
  EXPECT_EQ(checks[1],
            (BridgeCheck{true, "参与计算的归集额 − 各项折减 = 第40行", "1,000,000.00 − 0.00 vs 1,000,000.00"}));
}

TEST(Bridge, UnclassifiedLinesAreSubtracted) {
  // Both unclassified lines are taken off together, the one without a project and the assigned
  // one: 30,000 + 20,000 = 50,000, which leaves 950,000 for the seven categories.
  auto res = books({{"labor", 950'000}, {"", 30'000, false}, {"", 20'000}});
  compute(res);
  auto lines = rd_caliber::bridge(res);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].amount, 1'000'000);
  EXPECT_EQ(lines[1].kind, rd_caliber::LineKind::Minus);
  EXPECT_EQ(lines[1].name, "减：未能归入七大类的费用（待确认）");
  EXPECT_EQ(lines[1].amount, 50'000);
  EXPECT_EQ(lines[2].kind, rd_caliber::LineKind::Subtotal);
  EXPECT_EQ(lines[2].amount, 950'000);
  auto checks = rd_caliber::verify(res);
  EXPECT_TRUE(checks[0].passed);
  EXPECT_EQ(checks[0].detail, "1,000,000.00 − 50,000.00 vs 950,000.00");
  EXPECT_TRUE(checks[1].passed);
}

// A classified line without a project is in no ledger and so in no row of the form: the bridge
// takes it off as its own line, and both checks hold.
TEST(Bridge, ClassifiedLinesWithoutProjectAreTakenOffBeforeTheForm) {
  // Only the 500,000 under KEY reaches the ledger and so row 40; the 100,000 material line is
  // classified but has no project.
  auto res = books({{"labor", 500'000}, {"material", 100'000, false}});
  compute(res);
  auto checks = rd_caliber::verify(res);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_TRUE(checks[0].passed);
  EXPECT_EQ(checks[1], (BridgeCheck{true, "参与计算的归集额 − 各项折减 = 第40行", "500,000.00 − 0.00 vs 500,000.00"}));
  auto lines = rd_caliber::bridge(res);
  auto it = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.name == "减：未确定研发项目的费用（待确认）"; });
  ASSERT_NE(it, lines.end());
  EXPECT_EQ(it->amount, 100'000);
  // The deduction for lines without a project sits directly before the in-scope subtotal.
  EXPECT_EQ(std::next(it)->name, "三、参与本年计算的归集额");
  EXPECT_EQ(std::next(it)->amount, 500'000);
}

// The limit and form are set by hand so that every conditional line appears at once, without
// running the computations over the single labour voucher.
TEST(Bridge, ConditionalLinesFromLimitAndForm) {
  auto res = books({{"labor", 1'000'000}});
  rd_limit::LimitResult lim;
  rd_limit::ScopeItem unfinished;
  // Totals are keyed by category name. The unfinished capitalised project's 70,000 + 10,000 =
  // 80,000 comes off the 1,000,000, which gives the in-scope 920,000.
  unfinished.totals = {{"labor", 70'000}, {"material", 10'000}, {"depr", 0},      {"amort", 0},
                       {"design", 0},     {"other", 0},         {"entrust_cn", 0}, {"entrust_os", 0}};
  lim.out_of_scope.push_back(unfinished);
  // The other-cost cut is 120,000 − 88,888.89 = 31,111.11 and the domestic cut is 50,000 − 40,000
  // = 10,000. For foreign work, 100,000 × 80% = 80,000 equals the allowed amount, so only the 80%
  // rule cuts (20,000) and the 600,000 cap is never reached.
  lim.base_five = 800'000;
  lim.other_actual = 120'000;
  lim.other_limit = 88'888.89;
  lim.other_allowed = 88'888.89;
  lim.entrust_cn = 50'000;
  lim.entrust_cn_allowed = 40'000;
  lim.entrust_os = 100'000;
  lim.entrust_os_x80 = 80'000;
  lim.entrust_os_cap = 600'000;
  lim.entrust_os_allowed = 80'000;
  lim.row40 = 808'888.89;
  lim.row41 = 808'888.89;
  res.limit = lim;
  // Row 47 = 808,888.89 − 8,888.89 of special income = 800,000, and row 51 = 800,000 − 100 − 0.5 =
  // 799,899.5, so the form rows agree with the expected lines.
  rd_form::Form f;
  f.set(45, 808'888.89);
  f.set(46, 8'888.89);
  f.set(47, 800'000.0);
  f.set(48, 100.0);
  f.set(49, 0.5);
  f.set(50, 100.0);
  f.set(51, 799'899.5);
  res.form = f;

  auto lines = rd_caliber::bridge(res);
  EXPECT_EQ(kinds(lines), (std::vector<std::string>{"base", "subtotal", "minus", "subtotal", "minus", "minus", "minus",
                                                    "result", "memo", "memo", "subtotal", "minus", "minus", "result",
                                                    "result"}));
  struct Expect {
    const char* name;
    double amount;
    std::string why;
  };
  const Expect expected[] = {
      {"减：未结束的资本化项目（本年不进申报表）", 80'000,
       "2017年40号公告：限额按「当年全部费用化项目 + 当年已结束的资本化项目」计算。未结束的待结转无形资产后通过摊销进表。"},
      {"三、参与本年计算的归集额", 920'000, ""},
      {"减：其他相关费用超限额部分", 31'111.11,
       "实际 120,000.00，限额 88,888.89（＝五项之和 800,000.00×10%/(1-10%)）。［国家税务总局公告2021年第28号］"},
      {"减：委托境内研发不计入的 20%", 10'000, "委托境内 50,000.00 × 20%。［财税〔2015〕119号：按实际发生额的 80% 计入］"},
      {"减：委托境外研发不可加计部分", 20'000,
       "委托境外 100,000.00，允许加计 80,000.00。仅 80% 折减，未触及 2/3 上限。［财税〔2018〕64号］"},
      {"减：特殊收入部分（第46行）", 8'888.89, "下脚料、残次品、中间试制品等。［2017年40号公告］"},
      {"减：销售研发产品对应材料部分（第48+49行）", 100.5, "研发活动直接形成产品对外销售的，对应材料费用不得加计。"},
      {"六、允许扣除的研发费用（第47-48-49行）", 799'899.5, ""},
  };
  for (const auto& e : expected) {
    // Lines are found by name prefix, so this loop does not check their order; the kind sequence
    // above does.
    const BridgeLine* l = named(lines, e.name);
    ASSERT_NE(l, nullptr) << e.name;
    EXPECT_EQ(l->amount, e.amount) << e.name;
    EXPECT_EQ(l->why, e.why) << e.name;
  }
  // 920,000 − (31,111.11 + 10,000 + 20,000) = 858,888.89, but row 40 says 808,888.89
  auto checks = rd_caliber::verify(res);
  EXPECT_EQ(checks[1].detail, "920,000.00 − 61,111.11 vs 808,888.89");
  EXPECT_FALSE(checks[1].passed);
}

TEST(Bridge, ChecksPassOnlyBelowTwoCents) {
  // Differences of two-decimal figures are compared as two-decimal figures: a binary difference
  // just under 0.02 (100.02 − 100.00) is still two cents and fails.
  struct Case {
    double in_scope, row40;
    bool passed;
  };
  // A difference of one cent in either direction passes and two cents fails, at small magnitudes
  // (0.03 vs 0.01) as well as large ones.
  const Case cases[] = {
      {100.00, 100.00, true}, {100.01, 100.00, true}, {100.00, 100.01, true},
      {100.02, 100.00, false}, {100.00, 100.02, false}, {0.03, 0.01, false}, {1'000'000.02, 1'000'000.00, false},
  };
  for (const auto& c : cases) {
    // Only row 40 is set, so every cut is zero and the second check compares the voucher amount
    // with row 40 alone. The first check passes because nothing is unclassified.
    auto res = books({{"labor", c.in_scope}});
    rd_limit::LimitResult lim;
    lim.row40 = c.row40;
    res.limit = lim;
    auto checks = rd_caliber::verify(res);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_TRUE(checks[0].passed);
    EXPECT_EQ(checks[1].passed, c.passed) << c.in_scope << " vs " << c.row40;
  }
}

TEST(Bridge, ForeignCutSplitsAtTheTwoThirdsCap) {
  // The foreign amount is 1,000,000; 80% of it is 800,000, but the cap allows 600,000. The cut is
  // therefore 400,000, split into 200,000 for the 80% rule and 200,000 above the cap.
  auto res = books({{"entrust_os", 1'000'000}});
  rd_limit::LimitResult lim;
  lim.entrust_os = 1'000'000;
  lim.entrust_os_x80 = 800'000;
  lim.entrust_os_cap = 600'000;
  lim.entrust_os_allowed = 600'000;
  res.limit = lim;
  // No form is set here, so the lines end at the memo for the capitalised amount.
  auto lines = rd_caliber::bridge(res);
  const BridgeLine* l = named(lines, "减：委托境外研发不可加计部分");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->amount, 400'000);
  EXPECT_EQ(l->why,
            "委托境外 1,000,000.00，允许加计 600,000.00。其中 80% 折减 200,000.00，超 2/3 上限折减 200,000.00。"
            "［财税〔2018〕64号］");
  // without a form the walk stops at the memos
  EXPECT_EQ(lines.back().name, "　　其中：本年资本化金额（第42行）");
}

TEST(BridgeStatement, LayoutFollowsTheLineCount) {
  test_support::TempDir dir;
  // 950,000 of labour plus a 50,000 unclassified line give nine lines: base, minus, subtotal,
  // result, two memos, subtotal and two results.
  auto res = books({{"labor", 950'000}, {"", 50'000}});
  compute(res);
  auto lines = rd_caliber::bridge(res);
  auto checks = rd_caliber::verify(res);
  checks[1].passed = false;  // show the failed-check fill
  const size_t n = lines.size();
  ASSERT_EQ(n, 9u);
  // The test does not create the sub directory itself, and write is expected to return the path it
  // wrote.
  const auto path = (dir / "sub" / "研发费用口径差异说明_2023.xlsx").string();
  EXPECT_EQ(rd_caliber::write(path, lines, checks, "2023"), path);
  xlsx_layout::Book b(path);

  EXPECT_EQ(b.sheet_names(), (std::vector<std::string>{"口径差异"}));
  EXPECT_TRUE(b.grid_hidden());
  EXPECT_EQ(b.width(1), 56);
  EXPECT_EQ(b.width(2), 18);
  EXPECT_EQ(b.width(3), 62);
  EXPECT_EQ(b.value("A1"), "研发费用口径差异说明　2023年度");
  EXPECT_EQ(b.style("A1").size, 15);
  EXPECT_EQ(b.heights.at(1), 26);
  // The intro wraps across the three column widths, 56 + 18 + 62 = 136, at font size 11, and the
  // row never drops below 30.
  EXPECT_EQ(b.heights.at(2), std::max(30.0, xlsx_style::lines_height(xlsx_style::lines(b.value("A2"), 56 + 18 + 62, 11), 11)));  // raised to fit the wrapped intro
  EXPECT_EQ(b.value("A3"), "项　　目");
  EXPECT_EQ(b.value("B3"), "金额（元）");
  EXPECT_EQ(b.value("C3"), "说明 / 政策依据");
  EXPECT_EQ(b.style("C3").fill, "FFF2F2F2");

  // Builds a cell reference such as "B9" from a column and a row.
  auto row = [](const char* col, size_t r) { return std::string(col) + std::to_string(r); };
  // lines: base, minus, subtotal, ...
  EXPECT_EQ(b.value("A4"), lines[0].name);
  EXPECT_TRUE(b.style("A4").bold);
  // A minus line is written as a negative number, although the bridge holds it as a positive
  // amount.
  EXPECT_EQ(b.number("B5"), -50'000);
  EXPECT_FALSE(b.style("A5").bold);
  EXPECT_EQ(b.style("B5").num_fmt, "#,##0.00");
  EXPECT_EQ(b.style("C5").size, 9);
  EXPECT_EQ(b.style("C5").color, "FF808080");
  for (const char* c : {"A", "B", "C"}) {
    EXPECT_EQ(b.style(row(c, 6)).fill, "FFF2F2F2") << c;  // subtotal
    EXPECT_EQ(b.style(row(c, 7)).fill, "FFFFF2CC") << c;  // result
    EXPECT_EQ(b.style(row(c, 8)).fill, "") << c;          // memo
  }
  // The last of n lines sits on row n + 3. After it come one blank row, the check heading, and one
  // row per check.
  EXPECT_EQ(b.value(row("A", n + 3)), lines.back().name);
  EXPECT_EQ(b.value(row("A", n + 4)), "");
  EXPECT_EQ(b.value(row("A", n + 5)), "差异桥校验");
  EXPECT_EQ(b.value(row("A", n + 6)), "会计口径 − 未归类 = 七大类合计");
  EXPECT_EQ(b.value(row("B", n + 6)), "通过");
  EXPECT_EQ(b.style(row("B", n + 6)).fill, "");
  // The second check was forced to fail, so its whole row takes the red fill.
  EXPECT_EQ(b.value(row("B", n + 7)), "不通过");
  for (const char* c : {"A", "B", "C"}) EXPECT_EQ(b.style(row(c, n + 7)).fill, "FFFFD9D6") << c;
  // Two rows separate the checks from the high-tech section, whose five differences fill rows n +
  // 11 to n + 15.
  EXPECT_EQ(b.value(row("A", n + 10)), "加计扣除口径 与 高新技术企业认定口径 的典型差异（仅列举，不做计算）");
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(b.value(row("A", n + 11 + i)), rd_caliber::HITECH_DIFF[i].topic);
    EXPECT_EQ(b.value(row("B", n + 11 + i)), rd_caliber::HITECH_DIFF[i].description);
    EXPECT_TRUE(b.style(row("C", n + 11 + i)).boxed);
  }
  EXPECT_EQ(b.value(row("A", n + 17)).rfind("说明：本表右侧的高企口径差异仅供人工判断参考。", 0), 0u);
  // The closing note on row n + 17 is the last row written.
  EXPECT_EQ(b.last_row(), static_cast<int>(n + 17));
  for (const std::string& m : {std::string("A1:C1"), row("A", n + 5) + ":" + row("C", n + 5),
                              row("B", n + 11) + ":" + row("C", n + 11), row("A", n + 17) + ":" + row("C", n + 17)})
    EXPECT_TRUE(b.merges.count(m)) << m;
}
