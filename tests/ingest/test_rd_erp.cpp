/*
 * Tests for the normalisers that turn detected sheets into records. They cover vendor detection
 * from marks, the account and expenditure-type helpers, voucher-number splitting and the
 * fixed-order skip statistics. Most weight falls on normalize_vouchers: the R&D filter, credits
 * and carry-overs, transfer vouchers, fill-down, dates assembled from parts, direction columns and
 * rows holding both sides. Payroll, timesheet and project-register normalisation follow, then odd
 * cell content. Most tests build a Sheet from T/N/E cells and confirm its kind through
 * rd_adapters::detect via detected(), then pass that Detection to the rd_erp call under test, so
 * detection and normalisation are exercised together.
 */
#include "ingest/rd_erp.h"

#include <gtest/gtest.h>

#include "util/money.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

using rd_io::CellValue;
using rd_io::Row;
using rd_io::Sheet;

namespace {

// An empty string becomes a blank cell rather than empty text, as a reader delivers blanks.
CellValue T(const std::string& s) { return s.empty() ? CellValue() : CellValue::text(s); }
CellValue N(double v) { return CellValue::real(v); }
const CellValue E;  // blank cell

Sheet sheet_of(std::string name, std::string src, std::vector<Row> rows) {
  Sheet s;
  s.name = std::move(name);
  s.src = std::move(src);
  s.rows = std::move(rows);
  return s;
}

// A row of text cells, with "" turned into blank cells through T.
Row header(const std::vector<std::string>& names) {
  Row r;
  for (const std::string& n : names) r.push_back(T(n));
  return r;
}

// Detects the sheet and insists on the kind the test is about.
rd_adapters::Detection detected(const Sheet& s, const std::string& kind) {
  // Uses EXPECT rather than ASSERT, so a misdetected sheet still runs the rest of the test, and
  // the detection's reason is printed to show why.
  rd_adapters::Detection d = rd_adapters::detect(s);
  EXPECT_EQ(rd_adapters::kind_key(d.kind), kind) << d.why;
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Vendors

TEST(DetectVendor, OrderCaseAndPlacesSearched) {
  struct Case {
    std::string name;
    std::vector<Sheet> sheets;
    std::string expected;
  } cases[] = {
      {"U8 outranks T3", {sheet_of("凭证", "a.xls", {header({"用友U8 导出"}), header({"T3-凭证"})})}, "用友 U8"},
      {"用友 T3 is still U8 by order", {sheet_of("s", "a.xls", {header({"用友 T3"})})}, "用友 U8"},
      {"T6- without the brand", {sheet_of("s", "a.xls", {header({"T6-总账"})})}, "用友 T3/T6"},
      {"case ignored", {sheet_of("s", "a.xls", {header({"k3 cloud"})})}, "金蝶 K/3"},
      {"KIS only without the K/3 marks", {sheet_of("s", "a.xls", {header({"kis 专业版"})})}, "金蝶 KIS"},
      {"plus sign is literal", {sheet_of("s", "a.xls", {header({"t+ 导出"})})}, "畅捷通 T+"},
      {"cloud erp", {sheet_of("s", "a.xls", {header({"Cloud  ERP"})})}, "金蝶云·星空"},
      {"SAP as a word", {sheet_of("s", "a.xls", {header({"导出自 sap 系统"})})}, "SAP"},
      {"SAP inside a word is not SAP", {sheet_of("s", "a.xls", {header({"SAPIENS"})})}, "通用格式"},
      // The word boundary is a Unicode one: Chinese characters are word characters too.
      {"SAP glued to Chinese text is not SAP", {sheet_of("s", "a.xls", {header({"导出自SAP系统"})})}, "通用格式"},
      {"SAP between full-width brackets", {sheet_of("s", "a.xls", {header({"（SAP）导出"})})}, "SAP"},
      {"SAP by its posting-date header", {sheet_of("s", "a.xls", {header({"过账日期", "摘要"})})}, "SAP"},
      {"mark in the file name", {sheet_of("Sheet1", "新中大导出.xls", {header({"日期"})})}, "新中大"},
      {"mark in the sheet name", {sheet_of("管家婆凭证", "a.xls", {})}, "管家婆"},
      {"mark in a later sheet", {sheet_of("s", "a.xls", {header({"日期"})}), sheet_of("t", "b.xls", {header({"速达"})})}, "速达"},
      {"nothing", {sheet_of("Sheet1", "2023.xls", {header({"日期", "摘要", "金额"})})}, "通用格式"},
      {"no sheets", {}, "通用格式"},
  };
  // detect_vendor searches each sheet's name, its file name and its leading rows. Vendors are
  // tried in a fixed order, so a text carrying two vendors' marks resolves to the earlier vendor.
  // Matching ignores case, treats '+' literally and, for word-like marks, needs a Unicode word
  // boundary, so Latin letters glued to Chinese text don't match. A known header word can also
  // identify a vendor. With no mark anywhere, or no sheets, the generic label 通用格式 comes back.
  for (const Case& c : cases) EXPECT_EQ(rd_erp::detect_vendor(c.sheets), c.expected) << c.name;

  // Only the first eight rows of a sheet are searched.
  std::vector<Row> rows(8, header({"日期"}));
  // Nine rows: the mark at index 8 falls outside the first eight rows searched, so the result
  // stays generic.
  rows.push_back(header({"浪潮"}));
  EXPECT_EQ(rd_erp::detect_vendor({sheet_of("s", "a.xls", rows)}), "通用格式");
  // Moving the mark to index 7 puts it inside the searched rows.
  rows[7] = header({"浪潮"});
  EXPECT_EQ(rd_erp::detect_vendor({sheet_of("s", "a.xls", rows)}), "浪潮 GS");
}

// ---------------------------------------------------------------------------------------------
// Accounts, expenditure type, voucher numbers

TEST(AccountIsRd, CodePrefixOrAccountName) {
  // account_is_rd accepts a code whose digits, with dots removed, start with 5301, whether the
  // cell is text, integer or real; 15301, 530 and 5302.5301 fail that test. It also accepts a name
  // containing an R&D expenditure phrase such as 研发支出, 开发支出 or 研究开发. A bare 研发 is not enough, and
  // AccountKinds below shows that a name of another account can overrule a 5301 code.
  struct Case {
    CellValue code, name;
    bool expected;
  } cases[] = {
      {T("5301.01"), E, true},
      {T("530101"), E, true},
      {T("5.3.0.1"), E, true},
      {CellValue::integer(5301), E, true},
      {N(5301.02), E, true},
      {T("15301"), E, false},
      {T(".53.01"), E, true},
      {T("530"), E, false},
      {T("5302.5301"), E, false},
      {T("6602"), T("管理费用"), false},
      {E, T("研发支出-人工"), true},
      {E, T("开发支出"), true},
      {T("6602"), T("研究开发费"), true},
      {E, T("研发"), false},
      {E, E, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(rd_erp::account_is_rd(cases[i].code, cases[i].name), cases[i].expected) << i;
}

TEST(CaptypeOf, CapitalisedWhenEitherTextSaysSo) {
  struct Case {
    std::string acc_name, summary, expected;
  } cases[] = {
      {"研发支出-资本化支出", "", "资本化"},
      {"研发支出-费用化支出", "资本化部分", "资本化"},
      {"研发支出-费用化支出", "领料", "费用化"},
      {"研发支出", "", "费用化"},
      {"", "", "费用化"},
  };
  // captype_of returns Capitalised when either the account name or the summary contains 资本化, and
  // Expensed otherwise, including when both texts are empty.
  for (const Case& c : cases) EXPECT_EQ(rd_classify::expense_name(rd_erp::captype_of(c.acc_name, c.summary)), c.expected) << c.acc_name << c.summary;
}

// split_vno returns the voucher type and the number text. A purely numeric number gets the type
// prefix and is zero-padded to three digits (5 becomes 记-005, while 1234 stays four digits). A
// non-numeric number such as A12 is kept as written. The summary is read only when the number cell
// is blank: it yields a type-dash-number form, with the character touching the dash carried along
// (款记-15), and a spaced em dash and a trailing 号 normalised (转-7). A Latin letter before the dash,
// or a number without a dash, gives nothing.
TEST(SplitVno, TypeNumberAndSummaryFallback) {
  using P = std::pair<std::string, std::string>;
  struct Case {
    CellValue vtype, vno;
    std::string summary;
    P expected;
  } cases[] = {
      {T("记"), CellValue::integer(5), "", {"记", "记-005"}},
      {T("记"), N(5.0), "", {"记", "记-005"}},
      {T("记"), T("05"), "", {"记", "记-005"}},
      {T("记"), CellValue::integer(1234), "", {"记", "记-1234"}},
      {T("记"), T("A12"), "", {"记", "A12"}},
      {E, T("记-002"), "", {"", "记-002"}},
      {T("记"), E, "", {"记", ""}},
      {E, E, "付材料款 记-15", {"", "记-15"}},
      {E, E, "付材料款记-15", {"", "款记-15"}},
      {E, E, "转 — 7号", {"", "转-7"}},
      {E, E, "A-15", {"", ""}},
      {E, E, "领用研发材料第15批", {"", ""}},
      {E, E, "", {"", ""}},
      // The summary is only a fallback.
      {E, T("12"), "付材料款 记-15", {"", "12"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(rd_erp::split_vno(cases[i].vtype, cases[i].vno, cases[i].summary), cases[i].expected) << i;
}

TEST(Stats, FixedOrderLookupAndSum) {
  // empty_stats gives six zero counters in a fixed order. add_stats adds values by name and
  // appends unknown names at the end, so that order stays stable in reports. stat_of returns 0 for
  // a name that is not there.
  rd_erp::Stats s = rd_erp::empty_stats();
  ASSERT_EQ(s.size(), 6u);
  const char* order[] = {"total", "skip_notrd", "skip_carry", "skip_credit", "skip_zero", "skip_transfer"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s[i].first, order[i]);
    EXPECT_EQ(s[i].second, 0);
  }
  rd_erp::Stats more = {{"skip_carry", 2}, {"total", 5}, {"extra_key", 1}};
  rd_erp::add_stats(s, more);
  // Adding the same stats twice doubles each value, so total goes from 5 to 10 and the appended
  // extra_key from 1 to 2.
  rd_erp::add_stats(s, more);
  EXPECT_EQ(rd_erp::stat_of(s, "total"), 10);
  EXPECT_EQ(rd_erp::stat_of(s, "skip_carry"), 4);
  EXPECT_EQ(rd_erp::stat_of(s, "extra_key"), 2);
  EXPECT_EQ(s.back().first, "extra_key");
  EXPECT_EQ(rd_erp::stat_of(s, "missing"), 0);
}

// ---------------------------------------------------------------------------------------------
// Voucher normalisation

namespace {

// A full journal: every posting of the period, R&D and other accounts mixed.
Sheet full_journal() {
  Row h = header({"日期", "凭证字", "凭证号", "摘要", "科目编码", "科目名称", "借方", "贷方", "项目", "部门"});
  auto line = [](CellValue date, const std::string& no, const std::string& summary, const std::string& code,
                 const std::string& name, CellValue debit, CellValue credit) {
    // Each line carries type 记, project P1 and department 研发部, which lets the test read those
    // columns back as hints.
    return Row{date, T("记"), T(no), T(summary), T(code), T(name), debit, credit, T("P1"), T("研发部")};
  };
  // A title row sits above the header, so detection must settle on index 1. The final 本月合计 row is
  // a footer and not a voucher line.
  return sheet_of("凭证", "books.xlsx",
                  {header({"某公司序时簿"}), h,
                   line(CellValue::date({2023, 1, 5}), "1", "领用材料", "5301.01", "研发支出-材料", N(1000), E),
                   line(T("2023-01-06"), "2", "支付管理费", "6602", "管理费用", N(500), E),
                   line(T("2023-01-07"), "3", "计提工资", "", "研发支出-人工", N(3000), E),
                   line(T("2023-12-31"), "90", "期末结转研发支出", "5301", "研发支出", E, N(100000)),
                   line(T("2023-02-01"), "4", "冲销多计材料费", "5301", "研发支出", E, N(200)),
                   line(T("2023-02-02"), "5", "红 字冲回", "5301", "研发支出", N(0), N(50)),
                   line(T("2023-02-03"), "6", "收到退款", "5301", "研发支出", E, N(300)),
                   line(T("2023-02-04"), "7", "更正多计", "5301", "研发支出", N(-1500), E),
                   line(T("2023-02-05"), "8", "尾差", "5301", "研发支出", N(0.004), E),
                   line(T("2023-02-06"), "9", "借贷同列", "5301", "研发支出", N(100), N(40)),
                   line(T("2023-02-07"), "10", "结转材料", "5301", "研发支出", N(60), E),
                   line(T("2023-02-08"), "11", "设计费资本化", "5301", "研发支出-费用化", N(33.333), E),
                   Row{T("本月合计"), E, E, E, E, E, N(999), N(999)}});
}

}  // namespace

// Tracing the twelve lines gives eight kept and four skipped. 管理费用 is not R&D. The year-end 期末结转
// credit is a carry-over. The 收到退款 credit is skipped as a credit. The 0.004 debit rounds to a zero
// amount. Reversal credits (冲销, 红字冲回) and a negative debit are kept as negative amounts. A row
// with both 100 debit and 40 credit keeps the debit of 100, not the net, and a debit under a 结转
// summary is still collected. A line with an empty code is R&D by its name alone.
TEST(NormalizeVouchers, FullJournalKeepsRdDebitsAndCountsTheRest) {
  Sheet s = full_journal();
  rd_adapters::Detection d = detected(s, "voucher");
  auto [entries, stats] = rd_erp::normalize_vouchers(s, d, "通用格式");

  struct Kept {
    std::string vno, summary;
    double amount;
    std::string captype;
  } kept[] = {
      {"记-001", "领用材料", 1000, "费用化"},     {"记-003", "计提工资", 3000, "费用化"},
      {"记-004", "冲销多计材料费", -200, "费用化"}, {"记-005", "红 字冲回", -50, "费用化"},
      {"记-007", "更正多计", -1500, "费用化"},     {"记-009", "借贷同列", 100, "费用化"},
      {"记-010", "结转材料", 60, "费用化"},        {"记-011", "设计费资本化", 33.33, "资本化"},
  };
  // Amounts are rounded to cents: 33.333 becomes 33.33, and the 资本化 in that summary makes the line
  // capitalised.
  ASSERT_EQ(entries.size(), std::size(kept));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].vno, kept[i].vno) << i;
    EXPECT_EQ(entries[i].summary, kept[i].summary) << i;
    EXPECT_EQ(entries[i].amount, kept[i].amount) << i;
    EXPECT_EQ(rd_classify::expense_name(entries[i].captype), kept[i].captype) << i;
    EXPECT_EQ(entries[i].vtype, "记") << i;
  }
  rd_erp::Stats expected = {{"total", 12},     {"skip_notrd", 1}, {"skip_carry", 1},
                            {"skip_credit", 1}, {"skip_zero", 1},  {"skip_transfer", 0}};
  EXPECT_EQ(stats, expected);

  const rd_classify::VoucherEntry& first = entries[0];
  // A date cell comes out as YYYY-MM-DD text. The source is file:sheet and the origin is the sheet
  // name.
  EXPECT_EQ(first.date, "2023-01-05");
  EXPECT_EQ(first.acc_code(), "5301.01");
  EXPECT_EQ(first.acc_name(), "研发支出-材料");
  EXPECT_EQ(first.project_hint(), "P1");
  EXPECT_EQ(first.dept(), "研发部");
  EXPECT_EQ(first.src(), "books.xlsx:凭证");
  EXPECT_EQ(first.origin(), "凭证");
  // Category and tax amount are left unset at this stage.
  EXPECT_FALSE(first.cat.has_value());
  EXPECT_FALSE(first.amount_tax.has_value());
  EXPECT_EQ(entries[1].acc_code(), "");

  // The vendor name never changes the outcome.
  auto [again, again_stats] = rd_erp::normalize_vouchers(s, d, "用友 U8");
  // The vendor name is passed through but, in these cases, changes neither the amounts nor the
  // counters.
  ASSERT_EQ(again.size(), entries.size());
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].amount, entries[i].amount);
  EXPECT_EQ(again_stats, stats);
}

// Amounts written as text (as every CSV cell is) read exactly as the reader's rd_io::num reads
// them, plain decimals and the forms that need its cleaning alike; a line per amount, each a
// distinct voucher with its own project and department, so that no line repeats another's texts.
TEST(NormalizeVouchers, TextAmountsReadAsTheReaderReadsThem) {
  const std::vector<std::string> amounts = {
      "1234.50", "-12.345", "0007.10", "-0", "3.", ".5", "1,234.00", "(12.00)", " 7.25 ", "12.5万", "1e3",
      "１２.５", "--", "-", ".", "1.2.3", "-.", "99999999999999999999.99", "1e400", "5-", "+8.5", "0.004", "2\u00a0"};
  std::vector<Row> rows = {header({"日期", "凭证号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额", "项目", "部门"})};
  // Dates cycle through days 01 to 09, projects through P0 to P3, and every line with i divisible
  // by 3 has no department. This gives neighbouring lines different texts, so one line's texts
  // can't stand in for another's.
  for (size_t i = 0; i < amounts.size(); ++i)
    rows.push_back({T("2023-03-0" + std::to_string(1 + i % 9)), T("记-" + std::to_string(i + 1)), T("领用材料"),
                    T("5301.01"), T("研发支出-材料"), T(amounts[i]), E, T("P" + std::to_string(i % 4)),
                    T(i % 3 ? "研发部" : "")});
  Sheet s = sheet_of("凭证", "books.csv", rows);
  rd_adapters::Detection d = detected(s, "voucher");
  auto [entries, stats] = rd_erp::normalize_vouchers(s, d);

  // The reference reads each text with rd_io::num, maps NaN and infinity to 0, rounds to cents
  // with money::r2 and drops zeros. normalize_vouchers has to match that for text cells, and the
  // dropped amounts are exactly what skip_zero counts.
  std::vector<double> expected;
  for (const std::string& a : amounts) {
    const double v = rd_io::num(CellValue::text(a));
    const double r = money::r2(std::isfinite(v) ? v : 0.0);
    if (r != 0.0) expected.push_back(r);
  }
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].amount, expected[i]) << i;
  EXPECT_EQ(rd_erp::stat_of(stats, "skip_zero"), static_cast<int64_t>(amounts.size() - expected.size()));
  // The amounts the plain reading covers, by value, so that the reference itself is checked too.
  EXPECT_EQ(entries[0].amount, 1234.5);
  EXPECT_EQ(entries[2].amount, 7.1);

  // Texts shared from line to line are still each line's own.
  size_t k = 0;
  for (size_t i = 0; i < amounts.size(); ++i) {
    const double v = rd_io::num(CellValue::text(amounts[i]));
    if (money::r2(std::isfinite(v) ? v : 0.0) == 0.0) continue;
    const rd_classify::VoucherEntry& e = entries[k++];
    EXPECT_EQ(e.vno, "记-" + std::to_string(i + 1)) << i;
    EXPECT_EQ(e.date, "2023-03-0" + std::to_string(1 + i % 9)) << i;
    EXPECT_EQ(e.project_hint(), "P" + std::to_string(i % 4)) << i;
    EXPECT_EQ(e.dept(), i % 3 ? "研发部" : "") << i;
    EXPECT_EQ(e.acc_name(), "研发支出-材料") << i;
    EXPECT_EQ(e.src(), "books.csv:凭证") << i;
    EXPECT_EQ(e.captype, rd_classify::ExpenseType::Expensed) << i;
  }
}

TEST(NormalizeVouchers, IntoAppendsAfterWhatTheStoreHolds) {
  Sheet s = full_journal();
  rd_adapters::Detection d = detected(s, "voucher");
  auto [entries, stats] = rd_erp::normalize_vouchers(s, d);

  // The store already holds one entry, and its address is taken to show that appending leaves
  // existing entries in place. A std::deque keeps references valid on push_back.
  std::deque<rd_classify::VoucherEntry> store(1);
  store.front().summary = "earlier";
  const rd_classify::VoucherEntry* earlier = &store.front();
  // The _into form returns only the stats, and those equal the stats of the returning form for the
  // same sheet.
  rd_erp::Stats into_stats = rd_erp::normalize_vouchers_into(s, d, "通用格式", store);
  EXPECT_EQ(into_stats, stats);
  ASSERT_EQ(store.size(), entries.size() + 1);
  EXPECT_EQ(&store.front(), earlier);
  EXPECT_EQ(store.front().summary, "earlier");
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(store[i + 1].vno, entries[i].vno) << i;
    EXPECT_EQ(store[i + 1].amount, entries[i].amount) << i;
    EXPECT_EQ(store[i + 1].src(), entries[i].src()) << i;
  }
}

// The R&D account filter runs only when the sheet shows an account outside R&D. With no account
// columns, or names that are only R&D sub-account names, every line is kept. First-level names of
// other accounts, or chart codes, turn the filter on, and when no line is then R&D,
// notes.no_rd_account is set. In the small-enterprise case, 5301 named 营业外收入 is not R&D while 4301
// named 研发支出 is.
TEST(NormalizeVouchers, FilterSwitchesOffOnlyForAnRdSubLedger) {
  struct Case {
    std::string name;
    Sheet sheet;
    std::vector<double> amounts;
    int64_t notrd;
    bool no_rd_account = false;
  } cases[] = {
      {"no account columns: an R&D sub-ledger",
       sheet_of("研发支出明细账", "a.xlsx",
                {header({"日期", "凭证号", "摘要", "借方", "贷方"}), Row{T("2023-03-01"), T("记-1"), T("差旅"), N(80), E},
                 Row{T("2023-03-02"), T("记-2"), T("办公"), N(20), E}}),
       {80, 20}, 0},
      {"account names that are only R&D sub-accounts",
       sheet_of("凭证", "a.xlsx",
                {header({"日期", "摘要", "科目名称", "借方", "贷方"}), Row{T("2023-03-01"), T("工资"), T("人员人工费用"), N(80), E},
                 Row{T("2023-03-02"), T("材料"), T("直接投入费用"), N(20), E}}),
       {80, 20}, 0},
      {"a ledger of another account: first-level names",
       sheet_of("凭证", "a.xlsx",
                {header({"日期", "摘要", "科目名称", "借方", "贷方"}), Row{T("2023-03-01"), T("差旅"), T("管理费用"), N(80), E},
                 Row{T("2023-03-02"), T("付款"), T("银行存款-工行"), E, N(80)}}),
       {}, 2, true},
      {"a full journal: chart codes without names",
       sheet_of("序时账", "a.xlsx",
                {header({"日期", "摘要", "科目编码", "借方", "贷方"}), Row{T("2023-03-01"), T("付货款"), T("2202.01"), N(80), E},
                 Row{T("2023-03-01"), T("付货款"), T("1002"), E, N(80)}}),
       {}, 2, true},
      {"small-enterprise chart: 5301 is non-operating income",
       sheet_of("凭证", "a.xlsx",
                {header({"日期", "摘要", "科目编码", "科目名称", "借方", "贷方"}),
                 Row{T("2023-03-01"), T("政府补助"), T("5301"), T("营业外收入"), E, N(500)},
                 Row{T("2023-03-02"), T("研发领料"), T("4301.01"), T("研发支出-直接投入"), N(70), E}}),
       {70}, 1},
      {"one R&D line turns the filter on",
       sheet_of("凭证", "a.xlsx",
                {header({"日期", "摘要", "科目名称", "借方", "贷方"}), Row{T("2023-03-01"), T("差旅"), T("管理费用"), N(80), E},
                 Row{T("2023-03-02"), T("材料"), T("研发支出"), N(20), E}}),
       {20}, 1},
  };
  for (const Case& c : cases) {
    rd_adapters::Detection d = detected(c.sheet, "voucher");
    auto [entries, stats] = rd_erp::normalize_vouchers(c.sheet, d);
    std::vector<double> amounts;
    for (const auto& e : entries) amounts.push_back(e.amount);
    EXPECT_EQ(amounts, c.amounts) << c.name;
    EXPECT_EQ(rd_erp::stat_of(stats, "skip_notrd"), c.notrd) << c.name;
    // A second run with an empty option set and a notes pointer fills the SheetNotes that the
    // returning form leaves out.
    rd_erp::SheetNotes notes;
    rd_erp::normalize_vouchers(c.sheet, d, "通用格式", {}, &notes);
    EXPECT_EQ(notes.no_rd_account, c.no_rd_account) << c.name;
  }
}

// With one signed amount column, negative amounts are kept as they stand, even under a 结转 summary,
// and only the zero is skipped. The text 1,200.50 reads as 1200.5. Its number comes from the
// summary fallback, which leaves the type empty.
TEST(NormalizeVouchers, SingleSignedAmountColumn) {
  Sheet s = sheet_of("研发支出", "a.xlsx",
                     {header({"日期", "摘要", "金额"}), Row{T("2023-04-01"), T("期末结转研发支出"), N(-800)},
                      Row{T("2023-04-02"), T("收到退款"), N(-300)}, Row{T("2023-04-03"), T("零"), N(0)},
                      Row{T("2023-04-04"), T("付材料款 记-15"), T("1,200.50")}});
  rd_adapters::Detection d = detected(s, "voucher");
  auto [entries, stats] = rd_erp::normalize_vouchers(s, d);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].amount, -800);
  EXPECT_EQ(entries[1].amount, -300);
  EXPECT_EQ(entries[2].amount, 1200.5);
  EXPECT_EQ(entries[2].vno, "记-15");
  EXPECT_EQ(entries[2].vtype, "");
  rd_erp::Stats expected = {{"total", 4},      {"skip_notrd", 0}, {"skip_carry", 0},
                            {"skip_credit", 0}, {"skip_zero", 1},  {"skip_transfer", 0}};
  EXPECT_EQ(stats, expected);
}

// Unreadable amounts read as 0 and count as skip_zero instead of raising. A bad date doesn't stop
// a readable amount of 5 from being kept. All three rows count toward total, including the short
// boolean row.
TEST(NormalizeVouchers, UnreadableCellsNeverRaise) {
  Sheet s = sheet_of("凭证", "a.xlsx",
                     {header({"日期", "摘要", "借方", "贷方"}), Row{T("not a date"), T("领料"), T("abc"), T("??")},
                      Row{CellValue::boolean(true), T("x")}, Row{T("2023-13-45"), T("材料"), N(5)}});
  rd_adapters::Detection d = detected(s, "voucher");
  auto [entries, stats] = rd_erp::normalize_vouchers(s, d);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].amount, 5);
  EXPECT_EQ(rd_erp::stat_of(stats, "skip_zero"), 2);
  EXPECT_EQ(rd_erp::stat_of(stats, "total"), 3);
}

namespace {

// Collects amounts in entry order for whole-vector comparisons.
std::vector<double> amounts_of(const std::vector<rd_classify::VoucherEntry>& entries) {
  std::vector<double> out;
  for (const auto& e : entries) out.push_back(e.amount);
  return out;
}

// Spending booked on 研发支出 during the year and carried into an expense account at year end;
// `expense` names the debit account of the carry-over.
Sheet carry_over_journal(const std::string& expense_labor, const std::string& expense_material) {
  Row h = header({"日期", "凭证字", "凭证号", "摘要", "科目编码", "科目名称", "借方", "贷方"});
  auto line = [](const std::string& date, const std::string& no, const std::string& summary, const std::string& code,
                 const std::string& name, CellValue debit, CellValue credit) {
    return Row{T(date), T("记"), T(no), T(summary), T(code), T(name), debit, credit};
  };
  return sheet_of("序时簿", "books.xlsx",
                  {h,
                   line("2023-03-01", "1", "领用研发材料", "530101", "研发支出-费用化支出-直接投入", N(1000), E),
                   line("2023-03-01", "1", "领用研发材料", "1403", "原材料", E, N(1000)),
                   line("2023-03-31", "9", "计提研发人员工资", "530102", "研发支出-费用化支出-人员人工", N(3000), E),
                   line("2023-03-31", "9", "计提研发人员工资", "2211", "应付职工薪酬", E, N(3000)),
                   // Same number in another month: numbers restart every month.
                   line("2023-04-30", "9", "研发差旅", "660299", expense_material, N(500), E),
                   line("2023-04-30", "9", "研发差旅", "1002", "银行存款", E, N(500)),
                   // A reversal on the expenditure account makes no transfer.
                   line("2023-05-10", "5", "红字冲回多领材料", "530101", "研发支出-费用化支出-直接投入", E, N(200)),
                   line("2023-05-10", "5", "研发资料费", "660299", expense_material, N(100), E),
                   line("2023-05-10", "5", "红字冲回多领材料", "1403", "原材料", N(100), E),
                   // The carry-over: its expense-account debits are the same money again.
                   line("2023-12-31", "30", "结转研发支出", "660201", expense_labor, N(3000), E),
                   line("2023-12-31", "30", "结转研发支出", "660202", expense_material, N(1000), E),
                   line("2023-12-31", "30", "结转研发支出", "530103", "研发支出-资本化支出", N(200), E),
                   line("2023-12-31", "30", "结转研发支出", "530102", "研发支出-费用化支出-人员人工", E, N(3000)),
                   line("2023-12-31", "30", "结转研发支出", "530101", "研发支出-费用化支出-直接投入", E, N(1200))});
}

}  // namespace

// Debits on the expense account inside the carry-over voucher (30) repeat money already booked on
// 研发支出, so they count as skip_transfer: 3000 and 1000, giving 2. The credits of 3000 and 1200 on
// 研发支出 in that voucher are skip_carry, giving 2. The four contra lines on 原材料, 应付职工薪酬 and 银行存款 are
// skip_notrd. So total = 6 kept + 2 + 2 + 4 = 14. Voucher 9 in April shares its number with
// March's voucher 9 but is still a separate voucher.
TEST(NormalizeVouchers, TransferVoucherDebitsAreNotCollectedAgain) {
  struct Case {
    std::string name, labor, material;
  } cases[] = {
      {"mirrored sub-accounts", "管理费用-研发费用-人员人工", "管理费用-研发费用-直接投入"},
      {"one expense account", "管理费用-研发费用", "管理费用-研发费用"},
      {"expense account of its own", "研发费用", "研究开发费"},
  };
  for (const Case& c : cases) {
    Sheet s = carry_over_journal(c.labor, c.material);
    rd_adapters::Detection d = detected(s, "voucher");
    auto [entries, stats] = rd_erp::normalize_vouchers(s, d);
    // 1,000 and 3,000 on 研发支出; 500 and 100 on the expense account outside any transfer; the
    // reversal -200; the capitalised 200 debit inside the transfer stays (expenditure account).
    EXPECT_EQ(amounts_of(entries), (std::vector<double>{1000, 3000, 500, -200, 100, 200})) << c.name;
    EXPECT_EQ(rd_erp::stat_of(stats, "skip_transfer"), 2) << c.name;
    EXPECT_EQ(rd_erp::stat_of(stats, "skip_carry"), 2) << c.name;
    EXPECT_EQ(rd_erp::stat_of(stats, "skip_notrd"), 4) << c.name;
    EXPECT_EQ(rd_erp::stat_of(stats, "total"), 14) << c.name;
  }
}

TEST(NormalizeVouchers, AccountKinds) {
  // Three account predicates. account_is_rd covers both expenditure accounts and expense accounts
  // naming 研发费用. is_expenditure_account is true only for the 研发支出/开发支出 family, so 管理费用-研发费用 is R&D
  // but not expenditure. names_other_account is asserted only for non-R&D rows. It is true for a
  // chart code like 1002 or a first-level name of another account, and false for 0001, 100 or a
  // bare R&D sub-account name.
  struct Case {
    std::string code, name;
    bool rd, expenditure, other;
  } cases[] = {
      {"5301.01", "研发支出-人工", true, true, false},
      {"", "研究开发支出", true, true, false},
      {"", "开发支出-资本化", true, true, false},
      {"660201", "管理费用-研发费用", true, false, true},
      {"", "管理费用\\研究开发费", true, false, false},
      {"5301", "营业外收入", false, false, true},
      {"5301", "营业外收入-政府补助", false, false, true},
      {"4301", "研发支出", true, true, false},
      {"1002", "", false, false, true},
      {"0001", "", false, false, false},
      {"100", "", false, false, false},
      {"", "应交税费-应交增值税", false, false, true},
      {"", "人员人工费用", false, false, false},
      {"", "其他应收款-张三", false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rd_erp::account_is_rd(c.code, c.name), c.rd) << c.code << " " << c.name;
    EXPECT_EQ(rd_erp::is_expenditure_account(c.code, c.name), c.expenditure) << c.code << " " << c.name;
    if (!c.rd) {
      EXPECT_EQ(rd_erp::names_other_account(c.code, c.name), c.other) << c.code << " " << c.name;
    }
  }
}

// The date and voucher number are filled down from a voucher's first line to its continuation
// lines. 序号 counts lines and must not be taken as the number column. A new number with no date of
// its own gets an empty date instead of the previous voucher's date. Numbers keep their written
// spacing (记 - 2). In voucher 40, the 管理费用 debit on a continuation line is skip_transfer, and the
// two R&D credits are skip_carry.
TEST(NormalizeVouchers, FirstLineDateAndNumberFillDown) {
  // A 序时簿 writes the date and 凭证字号 on a voucher's first line only; 序号 counts lines.
  Row h = header({"日期", "凭证字号", "摘要", "科目代码", "科目名称", "借方", "贷方", "序号"});
  Sheet s = sheet_of(
      "会计分录序时簿", "kis.xlsx",
      {header({"会计分录序时簿"}), h,
       Row{T("2023-06-01"), T("记 - 2"), T("研发领料"), T("5301.01"), T("研发支出-直接投入"), N(800), E, N(1)},
       Row{E, E, T("研发领料"), T("5301.02"), T("研发支出-人员人工"), N(200), E, N(2)},
       Row{E, E, T("研发领料"), T("1403"), T("原材料"), E, N(1000), N(3)},
       Row{T("2023-12-31"), T("记 - 40"), T("结转研发支出"), T("5301.01"), T("研发支出-直接投入"), E, N(800), N(1)},
       Row{E, E, T("结转研发支出"), T("6602.01"), T("管理费用-研发费用"), N(1000), E, N(2)},
       Row{E, E, T("结转研发支出"), T("5301.02"), T("研发支出-人员人工"), E, N(200), N(3)},
       Row{E, T("记 - 41"), T("研发咨询费"), T("5301.01"), T("研发支出-其他"), N(50), E, N(1)}});
  rd_adapters::Detection d = detected(s, "voucher");
  EXPECT_EQ(d.col("vno"), std::optional<size_t>(1));
  auto [entries, stats] = rd_erp::normalize_vouchers(s, d);
  struct Kept {
    std::string date, vno;
    double amount;
  } kept[] = {{"2023-06-01", "记 - 2", 800}, {"2023-06-01", "记 - 2", 200}, {"", "记 - 41", 50}};
  ASSERT_EQ(entries.size(), std::size(kept));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].date, kept[i].date) << i;
    EXPECT_EQ(entries[i].vno, kept[i].vno) << i;
    EXPECT_EQ(entries[i].amount, kept[i].amount) << i;
  }
  // The carry-over's continuation lines belong to its voucher.
  EXPECT_EQ(rd_erp::stat_of(stats, "skip_transfer"), 1);
  EXPECT_EQ(rd_erp::stat_of(stats, "skip_carry"), 2);
}

// The year is taken, in order of preference, from a period column (2020.5 or 2021年5期), then a year
// column (年, 年度), then the sheet name, then a year written with 年 in the file name, and last the
// caller's year. Month and day accept numbers, padded texts and 月/日 suffixes. An impossible day
// gives an empty date without flagging a missing year. An eight-digit file number is not read as a
// year.
TEST(NormalizeVouchers, DatesFromMonthAndDayColumns) {
  struct Case {
    std::string name, sheet, file;
    std::vector<std::string> extra_header;  // columns before 月 and 日
    std::vector<CellValue> extra;
    CellValue month, day;
    std::string user_year, date;
    bool year_missing;
  } cases[] = {
      {"year in the file name", "Sheet1", "凭证明细-2023年.csv", {}, {}, N(5), N(6), "", "2023-05-06", false},
      {"period column first", "Sheet1", "凭证明细-2023年.csv", {"会计期间"}, {T("2020.5")}, N(5), N(6), "", "2020-05-06", false},
      {"period as 年期", "Sheet1", "a.csv", {"期间"}, {T("2021年5期")}, T("05"), T("06"), "", "2021-05-06", false},
      {"year column", "Sheet1", "a.csv", {"年"}, {N(2019)}, T("5月"), T("6日"), "", "2019-05-06", false},
      {"three columns", "Sheet1", "a.csv", {"年度"}, {T("2018年")}, N(12), N(31), "2022", "2018-12-31", false},
      {"sheet name", "2017年凭证", "2016.csv", {}, {}, N(1), N(2), "", "2017-01-02", false},
      {"the user's year last", "Sheet1", "凭证明细.csv", {}, {}, N(1), N(2), "2022", "2022-01-02", false},
      {"no year anywhere", "Sheet1", "凭证明细.csv", {}, {}, N(1), N(2), "", "", true},
      {"no such day", "Sheet1", "凭证明细.csv", {}, {}, N(2), N(29), "2023", "", false},
      {"a leap day", "Sheet1", "凭证明细.csv", {}, {}, N(2), N(29), "2024", "2024-02-29", false},
      {"a file number is no year", "Sheet1", "20230101导出.csv", {}, {}, N(1), N(2), "", "", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names = c.extra_header;
    // The fixed columns follow any extra columns, so 月 and 日 always come after the period or year
    // column under test.
    for (const char* n : {"月", "日", "凭证号", "摘要", "科目名称", "借方-本币", "贷方-本币"}) names.push_back(n);
    Row line = c.extra;
    for (const CellValue& v : {c.month, c.day, T("记-1"), T("研发领料"), T("研发支出"), N(10), E}) line.push_back(v);
    Sheet s = sheet_of(c.sheet, c.file, {header(names), line});
    rd_adapters::Detection d = detected(s, "voucher");
    rd_erp::SheetNotes notes;
    // The user year is passed as the first option, and notes record whether any year was found.
    auto [entries, stats] = rd_erp::normalize_vouchers(s, d, "通用格式", {c.user_year}, &notes);
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].date, c.date) << c.name;
    EXPECT_EQ(notes.year_missing, c.year_missing) << c.name;
  }
}

// Tracing: four voucher lines count toward total. The opening-balance row, the two total rows, the
// 合计 footer and its second line are not counted. 红字冲回 on the 贷 side becomes -20. The 收到退款 credit
// is skip_credit and the 期末结转 credit is skip_carry, which leaves 500 and -20. The date is built
// from the 年, 月 and 日 columns.
TEST(NormalizeVouchers, DirectionColumnTotalsAndFooters) {
  // 方向 beside one amount column gives the side; totals are named in the summary cell, which
  // stands beyond the first three columns here; the footer's second line names nothing.
  Row h = header({"年", "月", "日", "凭证号", "摘要", "科目编码", "科目名称", "方向", "金额"});
  auto line = [](int m, int d, const std::string& no, const std::string& summary, const std::string& dir,
                 CellValue amount) {
    return Row{N(2023), N(m), N(d), T(no), T(summary), T("5301"), T("研发支出"), T(dir), amount};
  };
  Sheet s = sheet_of("序时账", "ledger.xls",
                     {h, Row{E, E, E, E, T("期初余额"), E, E, T("借"), N(9999)},
                      line(3, 1, "记-1", "研发领料", "借", N(500)),
                      line(3, 2, "记-2", "红字冲回领料", "贷", N(20)),
                      line(3, 3, "记-3", "收到退款", "贷", N(30)),
                      Row{E, E, E, E, T(" 本月合计 "), E, E, T("借"), N(450)},
                      Row{E, E, E, E, T("本年累计"), E, E, T("借"), N(450)},
                      line(12, 31, "记-9", "期末结转研发支出", "贷", N(480)),
                      Row{E, E, E, E, T("合计"), E, E, T("借"), N(7033.40)},
                      Row{E, E, E, E, E, E, E, T("贷"), N(7033.40)}});
  rd_adapters::Detection d = detected(s, "voucher");
  auto [entries, stats] = rd_erp::normalize_vouchers(s, d);
  EXPECT_EQ(amounts_of(entries), (std::vector<double>{500, -20}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].date, "2023-03-01");
  rd_erp::Stats expected = {{"total", 4},      {"skip_notrd", 0}, {"skip_carry", 1},
                            {"skip_credit", 1}, {"skip_zero", 0},  {"skip_transfer", 0}};
  EXPECT_EQ(stats, expected);

  // With debit and credit columns a 方向 column is the balance's direction and changes nothing.
  Sheet two = sheet_of("明细账", "ledger.xls",
                       {header({"日期", "凭证号", "摘要", "科目名称", "借方", "贷方", "方向", "余额"}),
                        Row{T("2023-03-01"), T("记-1"), T("研发领料"), T("研发支出"), N(500), E, T("贷"), N(500)}});
  auto [kept, kept_stats] = rd_erp::normalize_vouchers(two, detected(two, "voucher"));
  EXPECT_EQ(amounts_of(kept), (std::vector<double>{500}));
}

// ---------------------------------------------------------------------------------------------
// Payroll, timesheets, project register

// Every way of writing a line's side in a 方向 column: the credit ways make the R&D line a
// credit, which a 结转 summary then skips; the debit ways collect it.
TEST(NormalizeVouchers, DirectionWordsOfEveryExport) {
  // The debit forms (1-借方, 1, 借, D, Dr, Debit) and the blank cell collect the line. The credit
  // forms (0-贷方, 0, 贷, c, CR, credit) are matched without regard to case, whether the cell is text
  // or number, and turn the 结转 line into a skipped carry-over.
  struct Case {
    CellValue dir;
    bool credit;
  };
  const Case cases[] = {
      {T("1-借方"), false}, {T("0-贷方"), true}, {N(1), false}, {N(0), true},     {T("1"), false},
      {T("0"), true},       {T("借"), false},    {T("贷"), true}, {T("D"), false}, {T("c"), true},
      {T("Dr"), false},     {T("CR"), true},     {T("Debit"), false}, {T("credit"), true}, {E, false},
  };
  for (const auto& c : cases) {
    Sheet s = sheet_of("凭证", "j.xlsx",
                       {header({"日期", "凭证号", "摘要", "科目编码", "科目名称", "方向", "金额"}),
                        {T("2023-12-31"), T("记-1"), T("结转研发支出"), T("530101"), T("研发支出-人员人工费用"), c.dir,
                         N(100)}});
    auto [entries, stats] = rd_erp::normalize_vouchers(s, detected(s, "voucher"));
    EXPECT_EQ(entries.size(), c.credit ? 0u : 1u) << rd_io::cell_str(c.dir);
    EXPECT_EQ(rd_erp::stat_of(stats, "skip_carry"), c.credit ? 1 : 0) << rd_io::cell_str(c.dir);
  }
}

// Parents' names make a leaf whole; a name already whole, a code without named parents or a code
// that is no code keeps what it has.
TEST(FullAccountName, FromTheParentsNamed) {
  // The chart maps account codes to their names. In this chart, 660210's name already includes its
  // parent's name.
  const rd_erp::Chart chart = {{"5301", "研发支出"},   {"530101", "费用化支出"}, {"530102", "资本化支出"},
                               {"6602", "管理费用"},   {"660210", "管理费用-研发费用"}};
  struct Case {
    std::string code, leaf, full;
  };
  const Case cases[] = {
      {"5301.01.01", "人员人工费用", "研发支出-费用化支出-人员人工费用"},
      {"53010202", "直接投入费用", "研发支出-资本化支出-直接投入费用"},
      {"5301.01.01", "研发支出-费用化支出-人员人工费用", "研发支出-费用化支出-人员人工费用"},
      {"6602.10.01", "人工", "管理费用-研发费用-人工"},  // a parent already carrying its own parent
      {"5301.01", "", "研发支出-费用化支出"},
      {"1002.01", "工商银行", "工商银行"},
      {"A12", "人员人工费用", "人员人工费用"},
      {"", "人员人工费用", "人员人工费用"},
  };
  // full_account_name joins the names of the code's ancestors with '-' before the leaf. For
  // example, 5301.01.01 has ancestors 5301 研发支出 and 530101 费用化支出, giving 研发支出-费用化支出-人员人工费用. A leaf
  // that already carries that path, or a parent name that already carries its own parent
  // (管理费用-研发费用), is not prefixed again. An empty leaf yields the ancestors' path alone.
  for (const auto& c : cases) EXPECT_EQ(rd_erp::full_account_name(chart, c.code, c.leaf), c.full) << c.code;
  // With an empty chart there are no ancestors to name, so the leaf comes back unchanged.
  EXPECT_EQ(rd_erp::full_account_name({}, "5301.01.01", "人员人工费用"), "人员人工费用");
}

// A row with both sides: a line for each, each with its own account and detail; "code - name"
// account cells split; a 二级明细 column beside one account is joined to it.
TEST(NormalizeVouchers, SidesOnOneRowDetailsAndCodeNameCells) {
  // A two-row header groups account, detail and amount under 借方 and 贷方. Each row therefore yields
  // a debit line and a credit line, each with its own account joined to its detail.
  Sheet sides = sheet_of("流水", "wps.xlsx",
                         {header({"日期", "凭证号", "摘要", "借方", "", "", "贷方", "", ""}),
                          header({"", "", "", "一级科目", "二级明细", "金额", "一级科目", "二级明细", "金额"}),
                          {T("2023-01-10"), T("记-1"), T("计提工资"), T("研发支出"), T("人员人工费用"), N(300),
                           T("应付职工薪酬"), E, N(300)},
                          {T("2023-01-12"), T("记-2"), T("供应商返还货款"), T("银行存款"), E, N(40), T("研发支出"),
                           T("直接投入费用"), N(40)}});
  auto [e1, s1] = rd_erp::normalize_vouchers(sides, detected(sides, "voucher"));
  ASSERT_EQ(e1.size(), 2u);
  EXPECT_EQ(e1[0].acc_name(), "研发支出-人员人工费用");
  EXPECT_EQ(e1[0].amount, 300);
  // src_row is one more than the row's index in the sheet: index 2 gives 3.
  EXPECT_EQ(e1[0].src_row, 3);
  // The credit side of 记-2 comes back from the bank: a reduction.
  EXPECT_EQ(e1[1].acc_name(), "研发支出-直接投入费用");
  EXPECT_EQ(e1[1].amount, -40);
  EXPECT_EQ(e1[1].src_row, 4);
  // The 应付职工薪酬 and 银行存款 sides are not R&D. credit_refund is not one of the six fixed counters, so
  // add_stats appends it.
  EXPECT_EQ(rd_erp::stat_of(s1, "skip_notrd"), 2);
  EXPECT_EQ(rd_erp::stat_of(s1, "credit_refund"), 1);

  Sheet cells = sheet_of("凭证", "j.xlsx",
                         {header({"日期", "凭证号", "摘要", "总账科目", "明细科目", "借方", "贷方"}),
                          {T("2023-02-01"), T("记-3"), T("购材料"), T("5301 - 研发支出"), T("直接投入费用"), N(80), E},
                          {T("2023-02-01"), T("记-3"), T("购材料"), T("1002 - 银行存款"), E, E, N(80)}});
  auto [e2, s2] = rd_erp::normalize_vouchers(cells, detected(cells, "voucher"));
  ASSERT_EQ(e2.size(), 1u);
  // A "code - name" cell is split into code 5301 and name 研发支出, and the 明细科目 text is then joined
  // onto the name.
  EXPECT_EQ(e2[0].acc_code(), "5301");
  EXPECT_EQ(e2[0].acc_name(), "研发支出-直接投入费用");
}

// Which credits come back: money, receivables, payables and stock on the other side make a
// reduction; a closing, a capitalisation, a transfer, an unknown other side or no voucher number
// keep the credit skipped.
TEST(NormalizeVouchers, CreditsComingBackByTheirOtherSide) {
  struct Case {
    std::string other_code, other_name, vno;
    bool reduction;
  };
  const Case cases[] = {
      {"1002", "银行存款", "记-1", true},          {"1001", "库存现金", "记-1", true},
      {"1221", "其他应收款-周明", "记-1", true},   {"2202", "应付账款", "记-1", true},
      {"1403", "原材料", "记-1", true},            {"1122", "", "记-1", true},  // by the code alone
      {"4103", "本年利润", "记-1", false},         {"1701", "无形资产", "记-1", false},
      {"6602.10", "管理费用-研发费用", "记-1", false}, {"2211", "应付职工薪酬", "记-1", false},
      {"1002", "银行存款", "", false},
  };
  // Voucher 记-1 debits 500 to R&D. Voucher 记-2 credits 120 back to R&D against the case's other
  // account. For a reduction, the credit becomes -120 and the sum is 500 - 120 = 380; otherwise
  // the credit is skipped and the sum stays 500. With both number cells empty, nothing ties the
  // credit to an other side, so it stays skipped.
  for (const auto& c : cases) {
    Sheet s = sheet_of("凭证", "j.xlsx",
                       {header({"日期", "凭证号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额"}),
                        {T("2023-03-01"), T(c.vno), T("购入"), T("530102"), T("研发支出-直接投入费用"), N(500), E},
                        {T("2023-03-01"), T(c.vno), T("购入"), T("1002"), T("银行存款"), E, N(500)},
                        {T("2023-03-09"), T(c.vno.empty() ? "" : "记-2"), T("调整"), T(c.other_code), T(c.other_name),
                         N(120), E},
                        {T("2023-03-09"), T(c.vno.empty() ? "" : "记-2"), T("调整"), T("530102"),
                         T("研发支出-直接投入费用"), E, N(120)}});
    auto [entries, stats] = rd_erp::normalize_vouchers(s, detected(s, "voucher"));
    double sum = 0;
    for (const auto& e : entries) sum += e.amount;
    EXPECT_EQ(sum, c.reduction ? 380 : 500) << c.other_code << c.other_name;
    EXPECT_EQ(rd_erp::stat_of(stats, "credit_refund"), c.reduction ? 1 : 0) << c.other_code << c.other_name;
  }
}

// One amount is produced per person. If a total column is found, its value is used when it is
// non-zero, and why records that column's header. Total names are tried in a fixed order, not
// column order, and a bare 合计 is used only when no named total exists. 社保合计 is never a total.
// Otherwise, or when the total is zero, the detail columns are summed, leaving out net pay,
// after-tax, pre-tax, totals and similar columns, and why says 明细列合计. Rows with no name, and sums
// that round to zero or below, are dropped.
TEST(NormalizePayroll, TotalColumnElseDetailColumns) {
  struct Expect {
    std::string person, dept;
    double amount;
    std::string why;
  };
  struct Case {
    std::string name;
    Sheet sheet;
    std::vector<Expect> expected;
  } cases[] = {
      {"total column",
       sheet_of("工资", "pay.xlsx",
                {header({"姓名", "部门", "应发合计"}), Row{T("张三"), T("研发部"), N(12000)},
                 Row{E, T("研发部"), N(5000)},            // no name
                 Row{T("李四"), E, N(0)}}),               // zero total, no detail columns
       {{"张三", "研发部", 12000, "应发合计"}}},
      {"detail columns added up",
       sheet_of("工资", "pay.xlsx",
                {header({"姓名", "基本工资", "岗位津贴", "个人社保"}), Row{T("王五"), N(8000), N(500), N(300)},
                 Row{T("赵六"), N(0), N(0), N(0)}, Row{T("钱七"), N(-100), N(0), N(50)}}),
       {{"王五", "", 8800, "明细列合计"}}},
      {"社保合计 before 应发合计 is no total; a zero total falls back without it",
       sheet_of("工资", "pay.xlsx",
                {header({"姓名", "基本工资", "社保合计", "应发合计"}), Row{T("甲"), N(8000), N(1200), N(9200)},
                 Row{T("乙"), N(8000), N(1200), N(0)}}),
       {{"甲", "", 9200, "应发合计"}, {"乙", "", 8000, "明细列合计"}}},
      {"社保合计 alone is no total",
       sheet_of("工资", "pay.xlsx",
                {header({"姓名", "基本工资", "岗位津贴", "社保合计"}), Row{T("甲"), N(8000), N(500), N(1200)}}),
       {{"甲", "", 8500, "明细列合计"}}},
      {"工资合计 outranks a bare 合计 standing before it",
       sheet_of("工资", "pay.xlsx", {header({"姓名", "合 计", "工资合计"}), Row{T("甲"), N(5000), N(6000)}}),
       {{"甲", "", 6000, "工资合计"}}},
      {"names in their order, not column order",
       sheet_of("工资", "pay.xlsx",
                {header({"姓名", "薪酬合计", "人工成本合计", "税前工资", "工资总额", "应付工资"}),
                 Row{T("甲"), N(1), N(2), N(3), N(4), N(5)}}),
       {{"甲", "", 5, "应付工资"}}},
      {"a bare 合计 when no name is found",
       sheet_of("工资", "pay.xlsx",
                {header({"姓名", "基本工资", "绩效", "合 计"}), Row{T("甲"), N(8000), N(2000), N(10000)},
                 Row{T("乙"), N(8000), N(2000), N(0)}}),
       {{"甲", "", 10000, "合 计"}, {"乙", "", 8000, "明细列合计"}}},
      {"net pay is no detail column; cents rounded",
       sheet_of("工资", "pay.xlsx",
                {header({"姓名", "基本工资", "实发工资"}), Row{T("丙"), N(8000.004), N(7000)}, Row{T("丁"), N(0.004), E}}),
       {{"丙", "", 8000, "明细列合计"}}},
      {"totals, net and pre-tax columns stay out of the detail sum",
       sheet_of("工资", "pay.xlsx",
                {header({"姓名", "基本工资", "岗位津贴", "税前补贴", "税后工资", "实发工资", "应付薪酬", "奖金总额"}),
                 Row{T("甲"), N(8000), N(500), N(300), N(7000), N(7000), N(8800), N(1000)}}),
       {{"甲", "", 8500, "明细列合计"}}},
      {"grouped header: the lower label decides, a bare 合计 takes its group's name",
       sheet_of("工资", "pay.xlsx",
                {header({"姓名", "部门", "应发工资", "", "", "", "单位社保", "", "", "实发工资"}),
                 header({"", "", "基本工资", "岗位津贴", "加班费", "合计", "养老", "医疗", "合计", ""}),
                 Row{T("甲"), T("研发部"), N(8000), N(500), N(300), N(8800), N(1600), N(800), N(2400), N(7000)},
                 Row{T("乙"), T("研发部"), N(6000), N(0), N(0), N(0), N(1200), N(600), N(1800), N(5000)}}),
       {{"甲", "研发部", 8800, "应发工资合计"}, {"乙", "研发部", 7800, "明细列合计"}}},
  };
  // In the grouped case, row 乙's total is 0, so the sum falls back to the details: 6000 + 0 + 0 +
  // 1200 + 600 = 7800. The two group 合计 columns and 实发工资 stay out of that sum.
  for (const Case& c : cases) {
    rd_adapters::Detection d = detected(c.sheet, "payroll");
    std::vector<rd_erp::PayrollEntry> got = rd_erp::normalize_payroll(c.sheet, d);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].person, c.expected[i].person) << c.name;
      EXPECT_EQ(got[i].dept, c.expected[i].dept) << c.name;
      EXPECT_EQ(got[i].amount, c.expected[i].amount) << c.name;
      EXPECT_EQ(got[i].why, c.expected[i].why) << c.name;
      EXPECT_EQ(got[i].src, "pay.xlsx:工资") << c.name;
    }
  }
}

// A row is kept only with a person, a project and a non-zero hours or ratio value. Hours given as
// text are read as numbers. A percent text such as 30% reads as 30, while a real 0.3 stays 0.3.
TEST(NormalizeTimesheet, NeedsPersonProjectAndSomeTime) {
  Sheet s = sheet_of("考勤", "time.xlsx",
                     {header({"姓名", "项目", "工时", "占比"}), Row{T("张三"), T("P1"), T("8"), T("")},
                      Row{T("李四"), E, N(8), E}, Row{E, T("P1"), N(8), E}, Row{T("王五"), T("P2"), N(0), N(0)},
                      Row{T("赵六"), T("P2"), E, T("30%")}, Row{T("钱七"), T("P3"), E, N(0.3)}});
  rd_adapters::Detection d = detected(s, "timesheet");
  std::vector<rd_erp::TimesheetEntry> got = rd_erp::normalize_timesheet(s, d);
  struct Expect {
    std::string person, project;
    double hours, ratio;
  } expected[] = {{"张三", "P1", 8, 0}, {"赵六", "P2", 0, 30}, {"钱七", "P3", 0, 0.3}};
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].person, expected[i].person);
    EXPECT_EQ(got[i].project, expected[i].project);
    EXPECT_EQ(got[i].hours, expected[i].hours);
    EXPECT_EQ(got[i].ratio, expected[i].ratio);
    EXPECT_EQ(got[i].src, "time.xlsx:考勤");
  }
}

// Project status 是 and 已完成 map to 已结束, while 否, 进行中 and blank map to 未结束, and 暂停 passes through.
// 资本化 and 部分资本化 give Capitalised, and blank or 费用化 gives Expensed. Date cells and date texts both
// come out as YYYY-MM-DD. A row without a name is dropped, but a row without a code is kept.
TEST(NormalizeProjects, StatusVocabularyAndType) {
  Sheet s = sheet_of("立项", "reg.xlsx",
                     {header({"项目编号", "项目名称", "完成情况", "支出类型", "开始日期", "结束日期"}),
                      Row{T("P1"), T("新材料研发"), T("是"), T("资本化"), CellValue::date({2023, 1, 1}), T("2023-12-31")},
                      Row{T("P2"), T("工艺改进"), E, E, E, E},
                      Row{T("P3"), T("检测平台"), T("暂停"), T("费用化"), E, E},
                      Row{T("P4"), E, T("是"), T("资本化"), E, E},
                      Row{E, T("算法优化"), T("进行中"), T("部分资本化"), E, E},
                      Row{T("P6"), T("软件"), T("已完成"), E, E, E},
                      Row{T("P7"), T("芯片"), T("否"), E, E, E}});
  rd_adapters::Detection d = detected(s, "project");
  std::vector<rd_erp::ProjectRegisterRow> got = rd_erp::normalize_projects(s, d);
  struct Expect {
    std::string code, name, done, captype, begin, end;
  } expected[] = {
      {"P1", "新材料研发", "已结束", "资本化", "2023-01-01", "2023-12-31"},
      {"P2", "工艺改进", "未结束", "费用化", "", ""},
      {"P3", "检测平台", "暂停", "费用化", "", ""},
      {"", "算法优化", "未结束", "资本化", "", ""},
      {"P6", "软件", "已结束", "费用化", "", ""},
      {"P7", "芯片", "未结束", "费用化", "", ""},
  };
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].code, expected[i].code) << i;
    EXPECT_EQ(got[i].name, expected[i].name) << i;
    EXPECT_EQ(got[i].done, expected[i].done) << i;
    EXPECT_EQ(rd_classify::expense_name(got[i].captype), expected[i].captype) << i;
    EXPECT_EQ(got[i].begin, expected[i].begin) << i;
    EXPECT_EQ(got[i].end, expected[i].end) << i;
    EXPECT_EQ(got[i].src, "reg.xlsx:立项") << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Odd content: broken text, NaN/inf amounts and cells of every kind read as 0 or "" and never raise.

TEST(OddContent, DetectionAndEveryNormaliserCarryOn) {
  // Text with broken bytes, which is a valid cell value all the same.
  const CellValue bad = CellValue::text("\xff\xfe\x80");
  const CellValue odd[] = {bad,
                           CellValue::real(std::numeric_limits<double>::quiet_NaN()),
                           CellValue::real(std::numeric_limits<double>::infinity()),
                           CellValue::boolean(true),
                           CellValue::time({8, 30, 0, 0}),
                           CellValue::datetime({{2023, 2, 30}, {0, 0, 0, 0}}),
                           CellValue::integer(INT64_MIN)};
  struct Case {
    std::string kind;
    Row header;
  } cases[] = {
      {"voucher", header({"日期", "凭证字", "凭证号", "摘要", "科目编码", "科目名称", "借方", "贷方"})},
      {"payroll", header({"姓名", "部门", "基本工资", "应发合计", "实发工资", "奖金"})},
      {"timesheet", header({"姓名", "项目", "工时", "占比", "备注"})},
      {"project", header({"项目编号", "项目名称", "完成情况", "支出类型", "开始日期", "结束日期"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The title row above the header also holds broken bytes, and the odd values fill every
    // column, so detection must still choose the header at index 1.
    std::vector<Row> rows = {header({"\xe5\x85\xac\xff 公司"}), c.header};
    for (const CellValue& v : odd) rows.push_back(Row(c.header.size(), v));
    rows.push_back(Row{bad});  // shorter than the header
    Sheet s = sheet_of("s\xff", "f\xfe.xlsx", rows);
    rd_adapters::Detection d;
    ASSERT_NO_THROW(d = rd_adapters::detect(s));
    ASSERT_EQ(rd_adapters::kind_key(d.kind), c.kind);
    EXPECT_EQ(d.hi, 1u);
    EXPECT_NO_THROW(rd_erp::detect_vendor({s}));
    if (c.kind == "voucher") {
      std::pair<std::vector<rd_classify::VoucherEntry>, rd_erp::Stats> out;
      ASSERT_NO_THROW(out = rd_erp::normalize_vouchers(s, d));
      // Kept voucher amounts are finite and non-zero, so NaN, infinity and an overflowing integer
      // never reach an entry.
      for (const auto& e : out.first) EXPECT_TRUE(std::isfinite(e.amount) && e.amount != 0.0) << e.amount;
      // The short row names no summary and no account: a footer line, not a voucher line.
      EXPECT_EQ(rd_erp::stat_of(out.second, "total"), static_cast<int64_t>(std::size(odd)));
    } else if (c.kind == "payroll") {
      std::vector<rd_erp::PayrollEntry> out;
      ASSERT_NO_THROW(out = rd_erp::normalize_payroll(s, d));
      // Payroll amounts stay finite and positive even when every source cell is odd.
      for (const auto& e : out) EXPECT_TRUE(std::isfinite(e.amount) && e.amount > 0.0) << e.amount;
    } else if (c.kind == "timesheet") {
      std::vector<rd_erp::TimesheetEntry> out;
      ASSERT_NO_THROW(out = rd_erp::normalize_timesheet(s, d));
      for (const auto& t : out) EXPECT_TRUE(std::isfinite(t.hours) && std::isfinite(t.ratio)) << t.hours << " " << t.ratio;
    } else {
      std::vector<rd_erp::ProjectRegisterRow> out;
      ASSERT_NO_THROW(out = rd_erp::normalize_projects(s, d));
      // Every project record that comes back has a name, since rows without one are dropped.
      for (const auto& p : out) EXPECT_FALSE(p.name.empty());
    }
  }
}
