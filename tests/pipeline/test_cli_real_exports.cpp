// Exports shaped the way accounting programs write them, run through the command line: the totals
// they give, the lines that reach the ledgers and the kinds their sheets are read as. The fixtures
// are written by scripts/make_fixtures.py; every expected figure is worked out from their lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_support.h"
#include "xlsx_layout.h"

namespace fs = std::filesystem;
using test_support::contains;
using test_support::last_word;
using test_support::line_starting;
using test_support::run;
using test_support::TempDir;

namespace {

const std::string CLI = QUORVIX_CLI;

// The kind a sheet was read as, from its line "  · file:sheet → kind  (why)" of the sheet list.
std::string kind_of(const std::string& out, const std::string& label) {
  const std::string line = line_starting(out, "  · " + label + " ");
  const std::string arrow = "→ ";
  const size_t at = line.find(arrow);
  if (at == std::string::npos) return "";
  const size_t from = at + arrow.size();
  return line.substr(from, line.find("  (", from) - from);
}

// One body line of a written ledger: its date, the digits of its voucher number read as a number
// (so "记-007", "记 - 7" and "7" agree; -1 when there are none) and its amount in cents.
using LedgerLine = std::tuple<std::string, int, long long>;

int voucher_digits(const std::string& vno) {
  std::string digits;
  for (char c : vno)
    if (c >= '0' && c <= '9') digits += c;
  return digits.empty() ? -1 : std::stoi(digits);
}

// The body lines of every ledger workbook of an exported package, sorted. A ledger's body starts
// on row 7 and ends at its 合计金额 row.
std::vector<LedgerLine> ledger_lines(const fs::path& pkg) {
  std::vector<LedgerLine> out;
  const fs::path dir = pkg / "辅助账";
  if (!fs::is_directory(dir)) {
    ADD_FAILURE() << "no ledger folder in " << pkg;
    return out;
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".xlsx") continue;
    xlsx_layout::Book b(e.path());
    for (int r = 7; r <= b.last_row(); ++r) {
      const std::string date = b.value(xlsx_layout::ref('A', r));
      if (date == "合计金额") break;
      const std::string amount = b.value(xlsx_layout::ref('E', r));
      out.emplace_back(date, voucher_digits(b.value(xlsx_layout::ref('C', r))),
                       amount.empty() ? 0 : std::llround(std::stod(amount) * 100));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<LedgerLine> sorted(std::vector<LedgerLine> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class RealExports : public ::testing::Test {
 protected:
  void SetUp() override { setenv("APPDATA", (root_ / "appdata").c_str(), 1); }  // user rules stay here

  // A fresh folder holding copies of fixtures, each under the name given or its own when that is
  // empty; the package is never written beside the committed files.
  fs::path books(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path dir = root_ / ("books" + std::to_string(++folders_));
    fs::create_directories(dir);
    for (const auto& [name, as] : files) fs::copy_file(test_support::fixture(name), dir / (as.empty() ? name : as));
    return dir;
  }
  fs::path package() { return root_ / ("pkg" + std::to_string(++folders_)); }

  TempDir root_;
  int folders_ = 0;
};

}  // namespace

// Spending booked to 研发支出 during the year and carried into 管理费用-研发费用 at year end: the
// debit side of the carry-over is the same money again and is left out, once per line.
TEST_F(RealExports, TransferVouchersCountTheSpendingOnce) {
  struct Case {
    std::string fixture;
    std::string total;   // the summary line
    std::string amount;  // A107012 row 40 and the accounting-caliber line
    int skipped;         // carry-over debit lines left out
  };
  const Case cases[] = {
      // 52,000.00 + 18,430.25 + 7,215.80 = 77,646.05; carried as three debits on the mirrored
      // 管理费用-研发费用-人员人工费用 / -直接投入费用 / -折旧费用 sub-accounts.
      {"real_carryover_mirrored_subaccounts.xlsx", "2023 年度归集研发费用：77,646.05 元 / 3 笔凭证", "77,646.05", 3},
      // 41,250.00 + 6,380.90 + 2,777.78 = 50,408.68; carried as one debit on 管理费用-研发费用.
      {"real_carryover_plain_expense_account.csv", "2023 年度归集研发费用：50,408.68 元 / 3 笔凭证", "50,408.68", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto r = run(CLI, {books({{c.fixture, ""}}).string(), "--no-export"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.total)) << r.out;
    EXPECT_EQ(last_word(line_starting(r.out, "  第40行 ")), c.amount) << r.out;
    EXPECT_EQ(last_word(line_starting(r.out, "    一、会计口径")), c.amount) << r.out;
    EXPECT_TRUE(contains(r.out, "  [提示] 已跳过 " + std::to_string(c.skipped) +
                                    " 行结转对方分录（研发支出转入研发费用的借方）。这笔钱已在「研发支出」归集，再计入会重复。\n"))
        << r.out;
  }
}

// A company's whole journal with bank, tax, payables and 销售费用 lines but no R&D account: no
// line is collected, the run says why naming the sheet, and nothing is exported.
TEST_F(RealExports, FullJournalWithoutAnRdAccountCollectsNothing) {
  const fs::path dir = books({{"real_full_journal_no_rd_account.xlsx", ""}});
  auto r = run(CLI, {dir.string()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out,
                       "\n[red] 「real_full_journal_no_rd_account.xlsx:序时账」是完整的凭证序时账，但没有一行记在研发科目"
                       "（研发支出、开发支出、研发费用、研究开发费）上，没有归集任何一行。"
                       "如果研发费用记在别的科目名下，请从 ERP 按研发科目导出明细账。\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "年度归集研发费用")) << r.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Every line reaching a ledger carries its voucher's date and number, whichever way the export
// writes them, and only voucher lines reach it.
TEST_F(RealExports, LedgerLinesCarryTheirDateAndVoucherNumber) {
  struct Case {
    std::string fixture;
    std::string total;
    std::vector<LedgerLine> lines;
  };
  const Case cases[] = {
      // Date and 凭证字号 on a voucher's first line only: the second 记 - 7 line and the 研发支出
      // line under 记 - 12's 制造费用 line take them from above.
      // 48,600.00 + 12,345.60 + 3,210.00 + 6,820.45 + 4,500.00 = 75,476.05
      {"real_kis_journal_filldown.xlsx",
       "2023 年度归集研发费用：75,476.05 元 / 5 笔凭证",
       {{"2023-01-31", 1, 4860000},
        {"2023-02-15", 7, 1234560},
        {"2023-02-15", 7, 321000},
        {"2023-03-31", 12, 682045},
        {"2023-04-20", 15, 450000}}},
      // One amount column read through 方向: the 贷 退回 line is a reversal, the 贷 结转 lines are
      // carried out, and neither 合计 footer line is a voucher line.
      // 21,600.00 + 3,456.70 - 456.70 = 24,600.00 (the footer's 50,113.40 never appears)
      {"real_direction_amount_journal_footer.xls",
       "2023 年度归集研发费用：24,600.00 元 / 3 笔凭证",
       {{"2023-04-30", 21, 2160000}, {"2023-06-08", 35, 345670}, {"2023-06-20", 41, -45670}}},
      // Date from 年, 月 and 日 columns; 期初余额, 本月合计 and 本年累计 are printed lines, not vouchers.
      // 28,000.00 + 1,980.00 + 28,000.00 + 3,150.25 = 61,130.25 (the 结转 credit is carried out)
      {"real_ledger_year_month_day_totals.xlsx",
       "2023 年度归集研发费用：61,130.25 元 / 4 笔凭证",
       {{"2023-01-31", 8, 2800000},
        {"2023-02-14", 19, 198000},
        {"2023-02-28", 30, 2800000},
        {"2023-03-31", 45, 315025}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path pkg = package();
    auto r = run(CLI, {books({{c.fixture, ""}}).string(), "-o", pkg.string()});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.total)) << r.out;
    EXPECT_EQ(ledger_lines(pkg), sorted(c.lines));
  }
}

// 月 and 日 columns with no year in the sheet: the year comes from the file name, or from --year
// when the name has none; it dates every line and names the tax year.
TEST_F(RealExports, YearComesFromTheFileNameOrTheYearOption) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string year;
  };
  const Case cases[] = {
      {"凭证明细-2023年.csv", {}, "2023"},
      {"凭证明细.csv", {"--year", "2022"}, "2022"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pkg = package();
    std::vector<std::string> args = {books({{"real_nc_month_day_year_in_name.csv", c.name}}).string(), "-o",
                                     pkg.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = run(CLI, args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // 36,800.00 + 8,765.43 + 2,100.00 = 47,665.43
    EXPECT_TRUE(contains(r.out, c.year + " 年度归集研发费用：47,665.43 元 / 3 笔凭证")) << r.out;
    EXPECT_TRUE(fs::exists(pkg / ("研发费用申报包_" + c.year + ".zip")));
    EXPECT_EQ(ledger_lines(pkg), sorted({{c.year + "-03-31", 18, 3680000},
                                         {c.year + "-06-12", 42, 876543},
                                         {c.year + "-11-05", 97, 210000}}));
  }
}

// Under the small-enterprise chart 研发支出 is 4301 and 5301 is 营业外收入: the 4301 lines are
// collected by their name, the 5301 debit carrying the income to 本年利润 is not.
TEST_F(RealExports, SmallEnterpriseChart5301IsNonOperatingIncome) {
  auto r = run(CLI, {books({{"real_small_enterprise_chart_5301_income.csv", ""}}).string(), "--no-export"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // 15,200.00 + 2,340.50 + 960.00 = 18,500.50; the 50,000.00 营业外收入 debit would make a fourth line.
  EXPECT_TRUE(contains(r.out, "2023 年度归集研发费用：18,500.50 元 / 3 笔凭证")) << r.out;
  EXPECT_EQ(last_word(line_starting(r.out, "    一、会计口径")), "18,500.50") << r.out;
  EXPECT_EQ(last_word(line_starting(r.out, "  第40行 ")), "18,500.50") << r.out;
}

// Sheets beside a voucher journal are read as what they are.
TEST_F(RealExports, SheetKindsBesideAVoucherJournal) {
  const fs::path dir = books({{"real_trial_balance_two_row_header.xlsx", ""},
                              {"real_payroll_social_total_before_gross.xlsx", ""},
                              {"real_payroll_components_only.xls", ""},
                              {"real_client_list_no_contract.csv", ""}});
  test_support::write_file(dir / "凭证.csv",
                           "日期,凭证字号,摘要,科目编码,科目名称,借方金额,贷方金额\n"
                           "2023-06-30,记-31,计提6月研发人员工资,530101,研发支出-费用化支出-人员人工费用,26000.00,\n"
                           "2023-06-30,记-31,计提6月研发人员工资,2211,应付职工薪酬,,26000.00\n");
  auto r = run(CLI, {dir.string(), "--no-export"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "读到 5 张工作表：")) << r.out;
  struct Case {
    std::string label;  // file:sheet
    std::string kind;
    bool is;  // read as `kind`, or as anything but it
  };
  const Case cases[] = {
      {"凭证.csv:凭证.csv", "凭证序时簿 / 明细账", true},
      // 科目编码 / 科目名称 / 期初余额 in merged upper cells, 借方 / 贷方 below
      {"real_trial_balance_two_row_header.xlsx:科目余额表", "科目余额表", true},
      {"real_payroll_social_total_before_gross.xlsx:2023年12月工资", "工资表", true},
      {"real_payroll_components_only.xls:工资明细", "工资表", true},
      // a 客户 column with contacts names no party of a contract
      {"real_client_list_no_contract.csv:real_client_list_no_contract.csv", "委托研发合同台账", false},
  };
  for (const auto& c : cases) {
    const std::string kind = kind_of(r.out, c.label);
    EXPECT_FALSE(kind.empty()) << c.label << " not listed\n" << r.out;
    if (c.is) {
      EXPECT_EQ(kind, c.kind) << c.label;
    } else {
      EXPECT_NE(kind, c.kind) << c.label;
    }
  }
}

// A hand-kept journal with both sides of an entry on one row ("借方" and "贷方" over "一级科目 /
// 二级明细 / 金额") gives a line per side, so only the R&D sides are collected; a sheet without
// any account column is collected only when a name says it is the R&D ledger, otherwise it is
// named in a warning and left out.
TEST_F(RealExports, SheetsWithoutAnAccountColumnAreCollectedOnlyWhenNamedRd) {
  const std::string fixture = "real_wps_journal_debit_credit_sides.xlsx";
  const std::string refused =
      " 没有识别出科目列，也看不出是研发支出明细账，未归集。如果它就是研发支出明细账，请把文件或工作表改名为含「研发」的名字。\n";
  // The R&D sides of the journal: 32,000.00 + 4,680.00 + 1,250.00, and 2,000.00 from the sheet
  // named 研发支出明细 = 39,930.00. The bank receipts 12,000.00 and 3,500.00 are no R&D sides.
  const std::vector<LedgerLine> rd_lines = {
      {"2023-01-10", 1, 3200000}, {"2023-02-08", 3, 468000}, {"2023-03-31", 5, 125000}, {"2023-04-28", 9, 200000}};
  {
    const fs::path pkg = package();
    auto r = run(CLI, {books({{fixture, ""}}).string(), "-o", pkg.string()});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "2023 年度归集研发费用：39,930.00 元 / 4 笔凭证")) << r.out;
    EXPECT_TRUE(contains(r.out, "  [建议处理] " + fixture + ":银行日记账" + refused)) << r.out;
    EXPECT_FALSE(contains(r.out, fixture + ":研发支出明细" + refused)) << r.out;
    EXPECT_EQ(ledger_lines(pkg), sorted(rd_lines));
  }
  {
    // Named as the R&D ledger, the bank journal's two debits are R&D lines too (its one credit is
    // no debit): they fit no category, yet enter the accounting caliber, 39,930.00 + 12,000.00 +
    // 3,500.00.
    auto r = run(CLI, {books({{fixture, "研发支出明细账.xlsx"}}).string(), "--no-export"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "2023 年度归集研发费用：39,930.00 元 / 6 笔凭证")) << r.out;
    EXPECT_EQ(last_word(line_starting(r.out, "    一、会计口径")), "55,430.00") << r.out;
    EXPECT_FALSE(contains(r.out, refused)) << r.out;
  }
}

// The code under "科目", the leaf name under "科目名称": the 5301 code makes the lines R&D, and a
// trial balance in the folder naming the code's parents makes the names whole, so the leaf under
// 5301.02 资本化支出 is capitalised.
TEST_F(RealExports, LeafNamesUnderCodesTakeTheirParentsNames) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string ledgers;  // the count of ledgers
    std::string row40;
  };
  const Case cases[] = {
      // No parents named: 45,000.00 + 8,800.00, both expensed (the 6601 差旅费 line is no R&D).
      {{{"real_eas_code_in_kemu_leaf_names.xlsx", ""}}, "辅助账套数（项目 × 支出类型）：1", "53,800.00"},
      // 8,800.00 is 研发支出-资本化支出-直接投入费用 of an unfinished project: not in row 40.
      {{{"real_eas_code_in_kemu_leaf_names.xlsx", ""}, {"real_eas_trial_balance_names_parents.xlsx", ""}},
       "辅助账套数（项目 × 支出类型）：2",
       "45,000.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ledgers);
    auto r = run(CLI, {books(c.files).string(), "--no-export"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "2023 年度归集研发费用：53,800.00 元 / 2 笔凭证")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n" + c.ledgers + "\n")) << r.out;
    EXPECT_EQ(last_word(line_starting(r.out, "  第40行 ")), c.row40) << r.out;
  }
  // The same file naming a parent on a line of its own: 5301.02 资本化支出 makes the leaf under it
  // capitalised.
  const fs::path dir = books({});
  test_support::write_file(dir / "凭证.csv",
                           "日期,凭证号,摘要,科目,科目名称,借方金额,贷方金额\n"
                           "2023-05-16,记-27,购买研发样机材料,5301.02.02,直接投入费用,8800.00,\n"
                           "2023-05-16,记-27,购买研发样机材料,1002,银行存款,,8800.00\n"
                           "2023-07-01,记-33,样机设计评审,5301.02,资本化支出,600.00,\n"
                           "2023-07-01,记-33,样机设计评审,1002,银行存款,,600.00\n"
                           "2023-08-31,记-41,计提研发人员工资,5301.01.01,人员人工费用,4000.00,\n"
                           "2023-08-31,记-41,计提研发人员工资,2211,应付职工薪酬,,4000.00\n");
  auto r = run(CLI, {dir.string(), "--no-export"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\n辅助账套数（项目 × 支出类型）：2\n")) << r.out;
  EXPECT_EQ(last_word(line_starting(r.out, "  第40行 ")), "4,000.00") << r.out;
}

// 方向 written as 1-借方 / 0-贷方, 1 / 0, 借 / 贷, D / C and Debit / Credit decides the side of the
// one amount column; the home-currency amount is used, not the dollar amount.
TEST_F(RealExports, DirectionWordsAndHomeCurrencyAmount) {
  const fs::path pkg = package();
  auto r = run(CLI, {books({{"real_eas_direction_1_0_home_currency.xlsx", ""}}).string(), "-o", pkg.string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // 20,000.00 + 6,950.00 (not 1,000.00 dollars) + 900.00 + 1,500.00 + 600.00; the four credits of
  // the year-end carry-over, one in each way of writing 贷, are skipped.
  EXPECT_TRUE(contains(r.out, "2023 年度归集研发费用：29,950.00 元 / 5 笔凭证")) << r.out;
  EXPECT_TRUE(contains(r.out, "  [提示] 已跳过 4 行期末结转（研发支出贷方）。")) << r.out;
  EXPECT_EQ(ledger_lines(pkg), sorted({{"2023-02-28", 3, 2000000},
                                       {"2023-04-12", 8, 695000},
                                       {"2023-06-30", 15, 90000},
                                       {"2023-08-31", 21, 150000},
                                       {"2023-10-31", 30, 60000}}));
}

// Two printed 记账凭证 one below the other: each line carries the date and the number of its own
// voucher's title rows, the accounts are read from "code - name" cells and no 合计 row is a line.
TEST_F(RealExports, VoucherPrintsKeepEachVouchersTitle) {
  const fs::path pkg = package();
  auto r = run(CLI, {books({{"real_eas_voucher_print_two_vouchers.xlsx", ""}}).string(), "-o", pkg.string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(kind_of(r.out, "real_eas_voucher_print_two_vouchers.xlsx:记账凭证"), "凭证序时簿 / 明细账") << r.out;
  // 3,300.00 on 5301.01.06 其他相关费用 + 2,450.00 on 5301.01.02 直接投入费用
  EXPECT_TRUE(contains(r.out, "2023 年度归集研发费用：5,750.00 元 / 2 笔凭证")) << r.out;
  EXPECT_TRUE(contains(r.out, "  其他相关费用                               3,300.00")) << r.out;
  EXPECT_EQ(ledger_lines(pkg), sorted({{"2023-10-15", 31, 330000}, {"2023-11-20", 47, 245000}}));
}

// Credits on R&D accounts whose other side is money, a payable or stock are reductions of their
// category; the year-end carry-over and the capitalisation into 无形资产 stay skipped, and the
// information line counts the two kinds apart.
TEST_F(RealExports, MoneyComingBackReducesItsCategory) {
  const fs::path pkg = package();
  auto r = run(CLI, {books({{"real_refund_credits_on_rd_accounts.csv", ""}}).string(), "-o", pkg.string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // 10,000.00 - 1,500.00 (bank) - 800.00 (stock) - 600.00 (payable) + 20,000.00
  EXPECT_TRUE(contains(r.out, "2023 年度归集研发费用：27,100.00 元 / 5 笔凭证")) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "  [提示] 已跳过 2 行期末结转（研发支出贷方）。结转是同一笔钱的出口，不是新的发生额，计入会重复。"
                       "另有 3 行研发科目贷方的对方是货币资金、往来款或存货（退款、退料、更正发票），已记为所属类别的负数。\n"))
      << r.out;
  EXPECT_EQ(ledger_lines(pkg), sorted({{"2023-03-10", 5, 1000000},
                                       {"2023-03-25", 9, -150000},
                                       {"2023-04-18", 14, -80000},
                                       {"2023-05-20", 20, -60000},
                                       {"2023-06-30", 30, 2000000}}));
}

// A red-ink reversal larger than the year's material spending: the limit and row 38 stay at 0
// (row 38 was -1,333.33, two thirds of the negative domestic amount, on books without any
// entrustment) and a red warning names the category and its largest reduction.
TEST_F(RealExports, NegativeTotalsInventNoAmounts) {
  auto r = run(CLI, {books({{"real_negative_material_total_no_entrustment.csv", ""}}).string(), "--no-export"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // 2,000.00 - 5,000.00 + 1,000.00
  EXPECT_TRUE(contains(r.out, "2023 年度归集研发费用：-2,000.00 元 / 3 笔凭证")) << r.out;
  EXPECT_TRUE(contains(line_starting(r.out, "  其他相关费用限额 "), " 0.00   -2,000.00 × 10% / (1 - 10%)")) << r.out;
  EXPECT_TRUE(contains(line_starting(r.out, "  A107012 第40行 "), "+ 第38行 0.00")) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "  [必须处理] 直接投入费用 合计为负数（-3,000.00），通常是冲销或退款大于本年发生额，请核对这些凭证："
                       "2023-03-05 记-7 「冲销上年多计研发材料」-5,000.00\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "人员人工费用 合计为负数")) << r.out;
}

// A trial balance whose upper header holds 期初 / 本期发生 / 余额 over 方向 / 金额 / 借方 / 贷方,
// in a sheet and a file whose names give no hint, is read as a trial balance.
TEST_F(RealExports, TwoRowTrialBalanceWithPeriodsOverDirections) {
  auto r = run(CLI, {books({{"real_trial_balance_period_direction_header.xlsx", ""},
                            {"real_refund_credits_on_rd_accounts.csv", ""}}).string(),
                     "--no-export"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(kind_of(r.out, "real_trial_balance_period_direction_header.xlsx:Sheet1"), "科目余额表") << r.out;
}
