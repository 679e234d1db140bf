/*
 * Tests the research-expense deduction limit from rd_limit. The Books fixture builds projects and
 * voucher entries, groups them by project key, and passes them to rd_limit::compute. The tests
 * then check the LimitResult totals, the per-project shares, the warnings and the ordered Step
 * list with its formulas and text. Smaller tests cover the helpers on their own: other_limit,
 * legacy_other_limit, in_scope, Step::text and category_totals.
 */
#include "deduction/rd_limit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "util/money.h"

using rd_classify::VoucherEntry;
using rd_limit::LimitResult;
using rd_project::Project;
using rd_project::ProjectKey;

using level::Level;
namespace {

// A small analysis: projects with their entries, grouped and keyed as the pipeline hands them over.
struct Books {
  // A deque, so the pointers that entry() hands out stay valid as later entries are appended; a
  // vector could move them on growth.
  std::deque<VoucherEntry> store;
  // Pairs of project key and entry list, in insertion order; tests also push a nullopt key here
  // directly to model entries assigned to no project.
  rd_project::Grouped grouped;
  // Project details looked up by key; compute reads these to decide scope (captype, done) for each
  // group.
  std::map<ProjectKey, Project> by_key;

  // Defaults to an expensed, unfinished project. Per the InScope test only the exact text "已结束"
  // counts as finished for a capitalised project.
  static Project project(const std::string& code, rd_classify::ExpenseType captype = rd_project::EXPENSED,
                         const std::string& done = "未结束") {
    Project p;
    p.code = code;
    p.name = code + "项目";
    p.captype = captype;
    p.done = done;
    return p;
  }

  VoucherEntry* entry(std::optional<std::string> cat, double amount, std::optional<double> tax = std::nullopt) {
    VoucherEntry e;
    e.cat = std::move(cat);
    e.amount = amount;
    // Without an explicit tax figure, amount_tax copies amount, so category_totals sees the same
    // value either way.
    e.amount_tax = tax ? tax : std::optional<double>(amount);
    store.push_back(e);
    return &store.back();
  }

  // One entry per (category, amount) pair, all under the project's ledger.
  void add(const Project& p, const std::vector<std::pair<std::string, double>>& amounts) {
    rd_classify::EntryList list;
    for (const auto& [cat, amount] : amounts) list.push_back(entry(cat, amount));
    // Keys appear to pair code with captype (lookups use {"A", EXPENSED}), so the same code added
    // as expensed and capitalised gives two separate entries.
    by_key[p.key()] = p;
    grouped.emplace_back(p.key(), list);
  }

  LimitResult run() const { return rd_limit::compute(grouped, by_key); }
};

std::vector<std::string> step_names(const LimitResult& L) {
  std::vector<std::string> names;
  for (const auto& s : L.steps) names.push_back(s.name);
  return names;
}

// Returns the first step with that exact name, or nullptr when none matches, so callers must check
// before dereferencing.
const rd_limit::Step* find_step(const LimitResult& L, const std::string& name) {
  for (const auto& s : L.steps)
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace

// other_limit is base × 10% / (1 − 10%), i.e. base / 9, rounded to cents: 1,000,000 → 111,111.11,
// 0.05 → 0.0055… → 0.01, 0.01 → 0.0011… → 0. A negative base yields 0.
TEST(OtherLimit, MultipliesThenDividesThenRounds) {
  struct Case {
    double base;
    double limit;
  } cases[] = {
      {0.0, 0.0},         {9.0, 1.0},          {1'800'000.00, 200'000.00}, {1'000'000.00, 111'111.11},
      {800'000.00, 88'888.89}, {-900.00, 0.0} /* a negative base allows nothing */, {0.01, 0.0}, {0.05, 0.01},
      {1'234'567.89, 137'174.21},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(rd_limit::other_limit(c.base), c.limit) << c.base;
  // The result must be a positive zero, even for inputs that are negative zero or round to zero
  // from below.
  EXPECT_FALSE(std::signbit(rd_limit::other_limit(-0.0)));
  EXPECT_FALSE(std::signbit(rd_limit::other_limit(-0.01)));  // -0.00111 rounds to zero, not -0
}

// Each pair is (five-item base, actual other expense). Each project keeps min(own base/9, own
// other) and the results are summed. Second case: min(111,111.11, 50,000) + min(88,888.89,
// 130,000) = 138,888.89.
TEST(OtherLimit, LegacyTakesThePerProjectMinimum) {
  struct Case {
    std::vector<std::pair<double, double>> pairs;
    double expected;
  } cases[] = {
      {{}, 0.0},
      {{{1'000'000.00, 50'000.00}, {800'000.00, 130'000.00}}, 138'888.89},  // under, over the own limit
      {{{1'000'000.00, 150'000.00}, {800'000.00, 130'000.00}}, 200'000.00},
      {{{900.00, 100.00}}, 100.00},  // exactly at the limit
      {{{900.00, 100.01}}, 100.00},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(rd_limit::legacy_other_limit(c.pairs), c.expected);
}

// Expensed projects are always in scope. Capitalised ones are in scope only when done is exactly
// "已结束", so empty text or a partial match is out.
TEST(InScope, ExpensedAlwaysCapitalisedOnlyWhenFinished) {
  struct Case {
    rd_classify::ExpenseType captype;
    const char* done;
    bool expected;
  } cases[] = {
      {rd_project::EXPENSED, "未结束", true}, {rd_project::EXPENSED, "已结束", true}, {rd_project::CAPITALISED, "已结束", true},
      {rd_project::CAPITALISED, "未结束", false}, {rd_project::CAPITALISED, "", false},       {rd_project::CAPITALISED, "结束", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rd_limit::in_scope(Books::project("P", c.captype, c.done)), c.expected) << rd_classify::expense_name(c.captype) << c.done;
}

// Ratios print six decimals, money prints two with thousands separators, and whole drops the
// decimals. 2.675 prints "2.67" because the double lies just below 2.675. −0.001 prints "0.00"
// with no minus sign.
TEST(StepText, RatioSixDecimalsMoneyTwoWholeNone) {
  struct Case {
    double value;
    const char* kind;
    bool whole;
    const char* text;
  } cases[] = {
      {0.7142857142857143, "ratio", false, "0.714286"}, {1.0, "ratio", false, "1.000000"},
      {1107142.857, "money", false, "1,107,142.86"},    {200000.0, "money", false, "200,000.00"},
      {-1234.0, "money", false, "-1,234.00"},           {1234.0, "money", true, "1,234"},
      {2.675, "money", false, "2.67"},                  {-0.001, "money", false, "0.00"},
  };
  for (const auto& c : cases) {
    rd_limit::Step s;
    s.value = c.value;
    s.kind = c.kind;
    s.whole = c.whole;
    EXPECT_EQ(s.text(), c.text) << c.value;
  }
}

// Totals always list all eight categories in CATS order, including empty ones. amount_tax is
// preferred over amount (other: 80, not 100), and amount is used when amount_tax is reset (design
// 12.5). Entries with no category or an unknown category are dropped, and negatives are kept.
TEST(CategoryTotals, CatsOrderTaxAmountFirstUnclassifiedIgnored) {
  Books b;
  rd_classify::EntryList list = {
      b.entry("other", 100.0, 80.0),      b.entry("labor", 0.004),          b.entry("labor", 0.004),
      b.entry(std::nullopt, 999.0),       b.entry("entrust_os", -50.0),     b.entry("not_a_cat", 7.0),
  };
  VoucherEntry* untaxed = b.entry("design", 12.5);
  untaxed->amount_tax.reset();
  list.push_back(untaxed);

  rd_limit::Totals t = rd_limit::category_totals(list);
  ASSERT_EQ(t.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(t[i].first, rd_classify::CATS[i]);
  // 0.004 + 0.004 = 0.008 → 0.01. Rounding each entry first would give 0.
  EXPECT_DOUBLE_EQ(rd_limit::total_of(t, "labor"), 0.01);  // rounded once, after summing
  EXPECT_DOUBLE_EQ(rd_limit::total_of(t, "other"), 80.0);
  EXPECT_DOUBLE_EQ(rd_limit::total_of(t, "design"), 12.5);
  EXPECT_DOUBLE_EQ(rd_limit::total_of(t, "entrust_os"), -50.0);
  EXPECT_DOUBLE_EQ(rd_limit::total_of(t, "material"), 0.0);
}

// With no groups every figure is zero and the ratio defaults to 1. Only the nine steps that are
// always emitted appear; the entrustment steps are absent.
TEST(Compute, NothingGroupedGivesZerosAndTheNineUnconditionalSteps) {
  Books b;
  LimitResult L = b.run();
  for (double v : {L.base_five, L.other_actual, L.other_limit, L.other_allowed, L.other_legacy, L.entrust_cn,
                   L.entrust_os, L.entrust_os_cap, L.entrust_os_allowed, L.domestic_qualified, L.row2, L.row40,
                   L.row41, L.row42})
    EXPECT_EQ(v, 0.0);
  EXPECT_EQ(L.other_ratio, 1.0);
  EXPECT_TRUE(L.warnings.empty());
  EXPECT_EQ(step_names(L), (std::vector<std::string>{
                               "五项费用之和（限额分母）", "其他相关费用限额", "其他相关费用实际发生额",
                               "可加计的其他相关费用", "其他相关费用可加计扣除比例",
                               "A107012 第2行 自主/合作/集中研发", "A107012 第40行 年度研发费用小计",
                               "A107012 第41行 本年费用化金额", "A107012 第42行 本年资本化金额"}));
  const auto* ratio = find_step(L, "其他相关费用可加计扣除比例");
  EXPECT_EQ(ratio->formula, "实际发生额为 0，比例记为 1");
  EXPECT_EQ(ratio->kind, "ratio");
  EXPECT_EQ(ratio->text(), "1.000000");
}

// A's five items are 1,000,000 and B's are 800,000, so the base is 1,800,000 and the limit is
// 200,000. Actual other is 50,000 + 130,000 = 180,000, below the limit, so all of it is allowed.
// Row 2 = 1,800,000 + 180,000. The legacy figure is 50,000 + 88,888.89.
TEST(Compute, WorkedExampleUnderTheLimit) {
  Books b;
  b.add(Books::project("A"), {{"labor", 600'000.00}, {"material", 400'000.00}, {"other", 50'000.00}});
  b.add(Books::project("B"), {{"depr", 500'000.00}, {"design", 300'000.00}, {"other", 130'000.00}});
  LimitResult L = b.run();
  EXPECT_DOUBLE_EQ(L.base_five, 1'800'000.00);
  EXPECT_DOUBLE_EQ(L.other_limit, 200'000.00);
  EXPECT_DOUBLE_EQ(L.other_actual, 180'000.00);
  EXPECT_DOUBLE_EQ(L.other_allowed, 180'000.00);
  EXPECT_DOUBLE_EQ(L.other_ratio, 1.0);
  EXPECT_DOUBLE_EQ(L.other_legacy, 138'888.89);
  EXPECT_DOUBLE_EQ(L.row2, 1'980'000.00);
  // Steps are indexed by position here, so reordering compute's steps breaks these checks.
  EXPECT_EQ(L.steps[1].formula, "1,800,000.00 × 10% / (1 - 10%)");
  EXPECT_EQ(L.steps[3].formula, "min(实际 180,000.00，限额 200,000.00)");
  EXPECT_EQ(L.steps[4].formula, "180,000.00 ÷ 180,000.00");
}

// Actual other 280,000 exceeds the 200,000 limit, so ratio = 200,000 / 280,000 ≈ 0.714286. Each
// project's other is scaled by that ratio: 150,000 → 107,142.86 and 130,000 → 92,857.14, which sum
// back to 200,000.
TEST(Compute, WorkedExampleOverTheLimitSharesTheRatio) {
  Books b;
  b.add(Books::project("A"), {{"labor", 1'000'000.00}, {"other", 150'000.00}});
  b.add(Books::project("B"), {{"labor", 800'000.00}, {"other", 130'000.00}});
  LimitResult L = b.run();
  EXPECT_DOUBLE_EQ(L.other_actual, 280'000.00);
  EXPECT_DOUBLE_EQ(L.other_allowed, 200'000.00);
  EXPECT_EQ(find_step(L, "其他相关费用可加计扣除比例")->text(), "0.714286");
  EXPECT_DOUBLE_EQ(*L.per_project_other.get({"A", rd_project::EXPENSED}), 107'142.86);
  EXPECT_DOUBLE_EQ(*L.per_project_other.get({"B", rd_project::EXPENSED}), 92'857.14);
  EXPECT_DOUBLE_EQ(L.row2, 2'000'000.00);
  EXPECT_DOUBLE_EQ(L.row40, 2'000'000.00);
  EXPECT_DOUBLE_EQ(L.row41, 2'000'000.00);
  EXPECT_DOUBLE_EQ(*L.per_project_total.get({"A", rd_project::EXPENSED}), 1'107'142.86);
  EXPECT_EQ(find_step(L, "A107012 第2行 自主/合作/集中研发")->formula,
            "五项 1,800,000.00 + 经限额调整后的其他相关费用 200,000.00");
}

// Base 900 gives a limit of exactly 100. The allowed amount is min(actual, limit), so −20 passes
// through unchanged. Whenever actual other is not positive the ratio is reported as 1.
TEST(Compute, AroundTheLimit) {
  // base 900 -> limit 100: at, just under and just over.
  struct Case {
    double other;
    double allowed;
  } cases[] = {{100.00, 100.00}, {99.99, 99.99}, {100.01, 100.00}, {0.0, 0.0}, {-20.0, -20.0}};
  for (const auto& c : cases) {
    Books b;
    b.add(Books::project("A"), {{"labor", 900.00}, {"other", c.other}});
    LimitResult L = b.run();
    EXPECT_DOUBLE_EQ(L.other_limit, 100.00);
    EXPECT_DOUBLE_EQ(L.other_allowed, c.allowed) << c.other;
    EXPECT_DOUBLE_EQ(L.row40, 900.00 + c.allowed) << c.other;
    EXPECT_DOUBLE_EQ(L.row41, L.row40) << c.other;
    if (c.other <= 0) {
      EXPECT_EQ(L.other_ratio, 1.0);
    }
  }
}

// Three identical projects: limit 200,000, actual 300,000, ratio 2/3. Each share rounds to
// 66,666.67, which together overshoot by 0.01. That cent is taken off the first project (P1 total
// 666,666.66) so the totals still sum to row 40.
TEST(Compute, ThreeEqualProjectsDriftGoesToTheFirst) {
  Books b;
  for (const char* code : {"P1", "P2", "P3"})
    b.add(Books::project(code), {{"labor", 600'000.00}, {"other", 100'000.00}});
  LimitResult L = b.run();
  EXPECT_DOUBLE_EQ(L.other_limit, 200'000.00);
  EXPECT_EQ(find_step(L, "其他相关费用可加计扣除比例")->text(), "0.666667");
  EXPECT_DOUBLE_EQ(*L.per_project_other.get({"P2", rd_project::EXPENSED}), 66'666.67);
  EXPECT_DOUBLE_EQ(*L.per_project_total.get({"P1", rd_project::EXPENSED}), 666'666.66);
  EXPECT_DOUBLE_EQ(*L.per_project_total.get({"P2", rd_project::EXPENSED}), 666'666.67);
  EXPECT_DOUBLE_EQ(*L.per_project_total.get({"P3", rd_project::EXPENSED}), 666'666.67);
  EXPECT_DOUBLE_EQ(L.row40, 2'000'000.00);
  EXPECT_DOUBLE_EQ(L.row41, 2'000'000.00);
  EXPECT_DOUBLE_EQ(L.row42, 0.0);
}

// Ratio is again 2/3. L, the largest project, would take 966,666.67 but absorbs the −0.01 rounding
// remainder. Because L is capitalised and finished, that remainder lands in row 42 rather than row
// 41.
TEST(Compute, DriftGoesToTheLargestProjectAndItsRow) {
  // The largest project is capitalised (finished), so the remainder lands on row 42.
  Books b;
  b.add(Books::project("S"), {{"labor", 300'000.00}, {"other", 100'000.00}});
  b.add(Books::project("L", rd_project::CAPITALISED, "已结束"), {{"labor", 900'000.00}, {"other", 100'000.00}});
  b.add(Books::project("M"), {{"labor", 600'000.00}, {"other", 100'000.00}});
  LimitResult L = b.run();
  EXPECT_EQ(L.scope.size(), 3u);
  EXPECT_DOUBLE_EQ(money::r2(L.row41 + L.row42), L.row40);
  EXPECT_DOUBLE_EQ(L.row42, 966'666.66);
  double sum = 0.0;
  for (const auto& [k, v] : L.per_project_total) sum += v;
  EXPECT_NEAR(sum, L.row40, 1e-6);
  EXPECT_DOUBLE_EQ(L.row42, *L.per_project_total.get({"L", rd_project::CAPITALISED}));
}

// The unfinished capitalised project is dropped entirely: its entrust_cn does not count and it
// gets no per-project total. Its entries (50,000 + 1,234.50 + 10 = 51,244.50) are reported only in
// one Info-level note.
TEST(Compute, UnfinishedCapitalisedProjectIsOutOfScopeWithANote) {
  Books b;
  b.add(Books::project("E"), {{"labor", 100'000.00}});
  b.add(Books::project("C", rd_project::CAPITALISED, "未结束"), {{"labor", 50'000.00}, {"other", 1'234.50}, {"entrust_cn", 10.00}});
  LimitResult L = b.run();
  ASSERT_EQ(L.scope.size(), 1u);
  ASSERT_EQ(L.out_of_scope.size(), 1u);
  EXPECT_DOUBLE_EQ(L.row40, 100'000.00);
  EXPECT_DOUBLE_EQ(L.row42, 0.0);
  EXPECT_DOUBLE_EQ(L.entrust_cn, 0.0);
  EXPECT_FALSE(L.per_project_total.get({"C", rd_project::CAPITALISED}).has_value());
  ASSERT_EQ(L.warnings.size(), 1u);
  EXPECT_EQ(L.warnings[0].level, Level::Info);
  EXPECT_EQ(L.warnings[0].text,
            "1 个**未结束的资本化项目**（合计 51,244.50 元）未参与本年计算。依据 2017年40号公告，其他相关费用限额按"
            "「当年全部费用化项目 + 当年已结束的资本化项目」统一计算；未结束的资本化项目待结转无形资产后，通过摊销进入申报表。");

  // The same project marked finished joins the calculation and goes to row 42, with no note.
  Books done;
  done.add(Books::project("E"), {{"labor", 100'000.00}});
  done.add(Books::project("C", rd_project::CAPITALISED, "已结束"), {{"labor", 50'000.00}});
  LimitResult D = done.run();
  EXPECT_TRUE(D.warnings.empty());
  EXPECT_DOUBLE_EQ(D.row41, 100'000.00);
  EXPECT_DOUBLE_EQ(D.row42, 50'000.00);
}

// Row 2 is the labor only, 900,000. Foreign entrustment is 1,000,000, and 80% of it is 800,000.
// That is capped at two thirds of domestic qualified (900,000 × 2/3 = 600,000), so 600,000 is
// allowed and row 40 = 1,500,000. Each project's foreign amount is scaled by 0.6: A = 600,000 +
// 240,000.
TEST(Compute, ForeignEntrustmentCappedAtTwoThirds) {
  Books b;
  b.add(Books::project("A"), {{"labor", 600'000.00}, {"entrust_os", 400'000.00}});
  b.add(Books::project("B"), {{"labor", 300'000.00}, {"entrust_os", 600'000.00}});
  LimitResult L = b.run();
  EXPECT_DOUBLE_EQ(L.row2, 900'000.00);
  EXPECT_DOUBLE_EQ(L.entrust_os, 1'000'000.00);
  EXPECT_DOUBLE_EQ(L.entrust_os_x80, 800'000.00);
  EXPECT_DOUBLE_EQ(L.domestic_qualified, 900'000.00);
  EXPECT_DOUBLE_EQ(L.entrust_os_cap, 600'000.00);
  EXPECT_DOUBLE_EQ(L.entrust_os_allowed, 600'000.00);
  EXPECT_DOUBLE_EQ(L.row40, 1'500'000.00);
  // Each project's foreign amount enters at 600,000 / 1,000,000 = 0.6.
  EXPECT_DOUBLE_EQ(*L.per_project_total.get({"A", rd_project::EXPENSED}), 840'000.00);
  EXPECT_DOUBLE_EQ(*L.per_project_total.get({"B", rd_project::EXPENSED}), 660'000.00);
  EXPECT_EQ(find_step(L, "委托境外可加计上限")->formula, "境内符合条件的研发费用 900,000.00 × 2/3");
  EXPECT_EQ(find_step(L, "委托境外允许加计金额")->formula, "min(800,000.00，600,000.00)");
  // The domestic-entrustment step appears only when there is domestic entrustment, which leaves
  // twelve steps here.
  EXPECT_EQ(find_step(L, "委托境内研发可计入金额"), nullptr);
  EXPECT_EQ(L.steps.size(), 12u);
}

// Domestic entrustment enters at 80%: 250,000 → 200,000, so domestic qualified = 1,200,000 and the
// foreign cap = 800,000. Foreign at 80% is 80,000, under the cap, so row 40 = 1,000,000 + 200,000
// + 80,000.
TEST(Compute, DomesticAndForeignEntrustmentGiveThirteenSteps) {
  Books b;
  b.add(Books::project("A"), {{"labor", 1'000'000.00}, {"entrust_cn", 250'000.00}, {"entrust_os", 100'000.00}});
  LimitResult L = b.run();
  EXPECT_DOUBLE_EQ(L.entrust_cn_allowed, 200'000.00);
  EXPECT_DOUBLE_EQ(L.domestic_qualified, 1'200'000.00);
  EXPECT_DOUBLE_EQ(L.entrust_os_cap, 800'000.00);
  EXPECT_DOUBLE_EQ(L.entrust_os_allowed, 80'000.00);  // 80% is below the cap
  EXPECT_DOUBLE_EQ(L.row40, 1'280'000.00);
  EXPECT_EQ(step_names(L), (std::vector<std::string>{
                               "五项费用之和（限额分母）", "其他相关费用限额", "其他相关费用实际发生额",
                               "可加计的其他相关费用", "其他相关费用可加计扣除比例",
                               "A107012 第2行 自主/合作/集中研发", "委托境内研发可计入金额", "委托境外研发 ×80%",
                               "委托境外可加计上限", "委托境外允许加计金额", "A107012 第40行 年度研发费用小计",
                               "A107012 第41行 本年费用化金额", "A107012 第42行 本年资本化金额"}));
  EXPECT_EQ(find_step(L, "A107012 第40行 年度研发费用小计")->formula,
            "第2行 1,000,000.00 + 第36行×80% 200,000.00 + 第38行 80,000.00");
}

// An entry with no category inside project A, and a group with no project key, both add nothing to
// the base, to row 40 or to the scope.
TEST(Compute, UnclassifiedAndUnassignedEntriesCountNowhere) {
  Books b;
  b.add(Books::project("A"), {{"labor", 1'000.00}});
  b.grouped.front().second.push_back(b.entry(std::nullopt, 5'000.00));
  b.grouped.emplace_back(std::nullopt, rd_classify::EntryList{b.entry("labor", 7'000.00)});
  LimitResult L = b.run();
  EXPECT_DOUBLE_EQ(L.base_five, 1'000.00);
  EXPECT_DOUBLE_EQ(L.row40, 1'000.00);
  EXPECT_EQ(L.scope.size(), 1u);
}

// A107012 row 1: research projects with an in-scope ledger this year, each project once.
TEST(Compute, ProjectCountTakesEachProjectOnce) {
  using P = Books;
  // A case entry with classified false is built as a group holding only an uncategorised entry.
  struct Ledger {
    Project project;
    bool classified;  // the group holds a categorised entry, so its ledger is written
  };
  struct Case {
    const char* what;
    std::vector<Ledger> ledgers;
    long long projects;
  };
  // The count is distinct project codes among in-scope groups that have at least one categorised
  // entry. The expensed and the finished capitalised stage of A count once, and unfinished
  // capitalised groups count nothing.
  const Case cases[] = {
      {"nothing", {}, 0},
      {"two expensed", {{P::project("A"), true}, {P::project("B"), true}}, 2},
      {"expensed and finished capitalised stage of one project",
       {{P::project("A"), true}, {P::project("A", rd_project::CAPITALISED, "已结束"), true}}, 1},
      {"unfinished capitalised only", {{P::project("C", rd_project::CAPITALISED, "未结束"), true}}, 0},
      {"expensed stage counts, unfinished stage adds nothing",
       {{P::project("A"), true}, {P::project("A", rd_project::CAPITALISED, "未结束"), true}, {P::project("C", rd_project::CAPITALISED, "未结束"), true}}, 1},
      {"no ledger written for unclassified entries only", {{P::project("A"), false}, {P::project("B"), true}}, 1},
  };
  for (const auto& c : cases) {
    Books b;
    for (const auto& l : c.ledgers) {
      if (l.classified)
        b.add(l.project, {{"labor", 10.0}});
      else
        b.add(l.project, {});
      if (!l.classified) b.grouped.back().second.push_back(b.entry(std::nullopt, 10.0));
    }
    EXPECT_EQ(b.run().projects, c.projects) << c.what;
  }
}

// The steps cite the unified limit as an announcement of the tax administration alone.
TEST(Compute, StepBasisCitations) {
  // Every step is scanned, so no step may carry the joint finance-ministry citation.
  Books b;
  b.add(Books::project("A"), {{"labor", 1'000.00}, {"other", 50.00}});
  const LimitResult L = b.run();
  struct Case {
    const char* step;
    const char* basis;
  };
  const Case cases[] = {
      {"其他相关费用限额", "国家税务总局公告2021年第28号：全部研发项目统一计算"},
  };
  for (const auto& c : cases) {
    const rd_limit::Step* s = find_step(L, c.step);
    ASSERT_NE(s, nullptr) << c.step;
    EXPECT_EQ(s->basis, c.basis);
  }
  for (const auto& s : L.steps) EXPECT_EQ(s.basis.find("财政部 税务总局公告2021年第28号"), std::string::npos) << s.name;
}
