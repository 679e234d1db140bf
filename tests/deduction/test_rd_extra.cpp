/*
 * Exercises the record of figures the vouchers cannot give: six amounts for rows of A107012, the
 * deduction and tax rates, and an enterprise profile. Extra::make and parse share the same
 * conversion rules. make tests cover values given in code, and parse tests cover label and value
 * rows read from a sheet; both mark the keys they receive as provided. A template written by
 * write_template is read back with read_xlsx and parsed again. Several tests check that values
 * survive this round trip and that the special-income hints from scan_special_income never flow
 * back into the values.
 */
#include "deduction/rd_extra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "ingest/rd_io_internal.h"
#include "test_support.h"
#include "xlsx_layout.h"
#include "util/xlsx_style.h"

using rd_extra::Extra;
using rd_extra::Value;
using rd_io::CellValue;

namespace {

// Short builders for a text cell and a real-number cell.
CellValue t(const std::string& s) { return CellValue::text(s); }
CellValue n(double v) { return CellValue::real(v); }

// The defaults supply the template's sheet name and a file name; parse records them as "src:name"
// in Extra::src.
rd_io::Sheet sheet_of(std::vector<rd_io::Row> rows, std::string name = "其他信息", std::string src = "info.xlsx") {
  rd_io::Sheet s;
  s.name = std::move(name);
  s.src = std::move(src);
  s.rows = std::move(rows);
  return s;
}

// Collects the keys of the fields still missing, in the order missing reports them.
std::vector<std::string> missing_keys(const Extra& e) {
  std::vector<std::string> keys;
  for (const auto& m : e.missing()) keys.push_back(m.key);
  return keys;
}

// The six row fields in table order; index i pairs with rows 39, 43, 44, 46, 48 and 49.
const std::vector<std::string> ALL_FIELDS = {"entrust_os_individual", "amort_new",      "amort_prev",
                                             "special_income",        "material_sold", "material_carry"};

}  // namespace

TEST(Tables, KeysRowsAndOrder) {
  const int rows[] = {39, 43, 44, 46, 48, 49};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(rd_extra::FIELDS[i].key, ALL_FIELDS[i]);
    EXPECT_EQ(rd_extra::FIELDS[i].row, rows[i]);
  }
  EXPECT_STREQ(rd_extra::RATE_FIELD.label, "加计扣除比例（%）");
  EXPECT_EQ(rd_extra::RATE_FIELD.row, 50);
  EXPECT_STREQ(rd_extra::TAX_FIELD.label, "企业所得税税率（%）");
  // Thirteen profile keys in table order. Only the last one carries a form row, row 50, because it
  // decides the rate.
  const char* profile[] = {"industry",    "collection_mode", "is_resident", "revenue",        "staff_total",
                           "staff_tech",  "hi_income",       "is_hitech",   "sme_tech_no",    "ia_amort_years",
                           "work_hours_per_month", "months", "is_ic_or_machine_tool"};
  for (size_t i = 0; i < 13; ++i) EXPECT_STREQ(rd_extra::PROFILE[i].key, profile[i]);
  EXPECT_STREQ(rd_extra::PROFILE[12].label, "是否集成电路或工业母机企业（按120%加计）");
  EXPECT_STREQ(rd_extra::PROFILE[12].text_default, "否");
  EXPECT_EQ(rd_extra::PROFILE[12].row, 50);
  // Every profile default matches the record's own default.
  Extra e;
  // Text items are compared through text() and numbers through number(), so a bool default is
  // compared in its text form.
  for (const auto& p : rd_extra::PROFILE) {
    if (p.is_text)
      EXPECT_EQ(e.text(p.key), p.text_default) << p.key;
    else
      EXPECT_EQ(e.number(p.key), p.num_default) << p.key;
  }
}

TEST(Record, DefaultsAndMissing) {
  // make with no pairs provides nothing, so all six row fields are missing and src stays empty.
  Extra e = Extra::make();
  EXPECT_EQ(e.deduct_rate, 100.0);
  EXPECT_EQ(e.tax_rate, 25.0);
  EXPECT_EQ(e.collection_mode, "查账征收");
  EXPECT_TRUE(e.is_resident);
  EXPECT_FALSE(e.is_hitech);
  // The bool true reads back through text() as 是.
  EXPECT_EQ(e.text("is_resident"), "是");
  EXPECT_EQ(e.work_hours_per_month, 176.0);
  EXPECT_EQ(e.months, 12.0);
  EXPECT_TRUE(e.provided.empty());
  EXPECT_EQ(e.src, "");
  auto m = e.missing();
  ASSERT_EQ(m.size(), 6u);
  const int rows[] = {39, 43, 44, 46, 48, 49};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(m[i].key, ALL_FIELDS[i]);
    EXPECT_EQ(m[i].row, rows[i]);
    EXPECT_EQ(m[i].label, rd_extra::FIELDS[i].label);
    EXPECT_EQ(m[i].note, rd_extra::FIELDS[i].note);
  }
}

TEST(Record, MakeSetsConvertsAndMarksProvided) {
  // A 0.0 still counts as provided. Text amounts are converted ("1.2万" → 12,000, "1,000,000" →
  // 1,000,000), and a number given for a text field becomes its text. An unknown key is dropped
  // without being marked provided, and a repeated key keeps the later value.
  Extra e = Extra::make({{"amort_new", 0.0},
                         {"special_income", std::string("1.2万")},
                         {"revenue", std::string("1,000,000")},
                         {"industry", 3.0},
                         {"no_such_key", 5.0},
                         {"material_sold", 10.0},
                         {"material_sold", 20.0}});
  EXPECT_EQ(e.provided, (std::set<std::string>{"amort_new", "special_income", "revenue", "industry", "material_sold"}));
  EXPECT_EQ(e.special_income, 12'000.0);
  EXPECT_EQ(e.revenue, 1'000'000.0);
  EXPECT_EQ(e.industry, "3");
  EXPECT_EQ(e.material_sold, 20.0);  // the later pair wins
  EXPECT_EQ(missing_keys(e), (std::vector<std::string>{"entrust_os_individual", "amort_prev", "material_carry"}));
  // An unknown key gives nullopt from get and 0 from number instead of failing.
  EXPECT_FALSE(e.get("no_such_key").has_value());
  EXPECT_EQ(std::get<double>(*e.get("revenue")), 1'000'000.0);
  EXPECT_EQ(std::get<std::string>(*e.get("is_hitech")), "否");
  EXPECT_EQ(e.text("months"), "12");
  EXPECT_EQ(e.number("no_such_key"), 0.0);
}

// Setting is_hitech to a yes value lowers the default tax rate to 15. An explicit tax_rate wins
// whichever side of it it stands on. "YES" is not an accepted spelling of yes, so 25 stays.
TEST(Record, HighTechTaxRule) {
  struct Case {
    std::vector<std::pair<std::string, Value>> pairs;
    double tax;
  } cases[] = {
      {{{"is_hitech", std::string("是")}}, 15.0},
      {{{"is_hitech", std::string("是")}, {"tax_rate", 25.0}}, 25.0},
      {{{"tax_rate", 20.0}, {"is_hitech", std::string("y")}}, 20.0},
      {{{"is_hitech", std::string("否")}}, 25.0},
      {{{"is_hitech", std::string("YES")}}, 25.0},
      {{{"is_hitech", 1.0}}, 15.0},
  };
  for (const auto& c : cases) EXPECT_EQ(Extra::make(c.pairs).tax_rate, c.tax);
}

// Surrounding spaces, including the full-width U+3000, are trimmed. Besides 是, only the listed
// lowercase words, Y, True and 1 count as yes; 是的 is refused.
TEST(Yes, OnlyTheListedSpellings) {
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {
      {"是", true},   {" 是 ", true}, {"Y", true},     {"y", true},     {"yes", true},  {"true", true},
      {"1", true},    {"True", true}, {"否", false},   {"", false},     {"YES", false}, {"TRUE", false},
      {"Yes", false}, {"no", false},  {"是的", false}, {"　是", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rd_extra::yes(c.value), c.expected) << c.value;
  // A number counts as yes only when it is exactly 1, and an empty cell counts as no.
  EXPECT_TRUE(rd_extra::yes(Value(1.0)));
  EXPECT_FALSE(rd_extra::yes(Value(2.0)));
  EXPECT_TRUE(rd_extra::yes(CellValue::integer(1)));
  EXPECT_FALSE(rd_extra::yes(CellValue()));
}

// A sheet is recognised by at least two field labels, or by one label plus the rate word, found in
// any column. Eight leading characters of a label are enough to match; seven are not.
TEST(Recognition, CountsFieldPrefixesAndTheRateWord) {
  struct Case {
    const char* what;
    std::vector<rd_io::Row> rows;
    bool expected;
  } cases[] = {
      {"one label and the rate word", {{t("本年形成无形资产摊销额"), n(1)}, {t("加计扣除比例（%）"), n(100)}}, true},
      {"a single label", {{t("本年形成无形资产摊销额"), n(1)}}, false},
      {"two labels", {{t("特殊收入部分")}, {t("以前年度形成无形资产本年摊销额")}}, true},
      {"eight-character prefixes", {{t("委托境外个人进行")}, {t("当年销售研发活动")}}, true},
      {"seven characters are not enough", {{t("委托境外个人进")}, {t("当年销售研发活")}}, false},
      {"labels in later columns", {{t("x"), t("y"), t("特殊收入部分"), t("以前年度形成无形资产本年摊销额")}}, true},
      {"nothing", {{t("日期"), t("摘要"), t("借方")}}, false},
      {"empty sheet", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rd_extra::looks_like_extra(sheet_of(c.rows)), c.expected) << c.what;

  // Only the first 40 rows are looked at.
  std::vector<rd_io::Row> rows(40, rd_io::Row{t("填表说明")});
  rows.push_back({t("特殊收入部分"), n(1)});
  rows.push_back({t("加计扣除比例"), n(100)});
  EXPECT_FALSE(rd_extra::looks_like_extra(sheet_of(rows)));
  rows[39] = {t("特殊收入部分"), n(1)};
  EXPECT_FALSE(rd_extra::looks_like_extra(sheet_of(rows)));
  rows[38] = {t("加计扣除比例"), n(100)};
  EXPECT_TRUE(rd_extra::looks_like_extra(sheet_of(rows)));
}

// A cell label may be a fragment of a field label or the full label with units. When values are
// converted, thousands separators go, full-width digits are read, parentheses make a negative, 万
// multiplies by 10,000 and a percent sign is dropped. A number given for a text item becomes text,
// and unreadable text such as 不详 still counts as given, with 0.
TEST(Parse, PrefixMatchingBothWays) {
  struct Case {
    const char* label;
    CellValue value;
    const char* key;
    Value expected;
  } cases[] = {
      {"费用", n(5), "entrust_os_individual", 5.0},  // a fragment of the first label
      {"委托境外个人进行研发活动发生的费用（元）", n(7), "entrust_os_individual", 7.0},
      {"以前年度形成无形资产本年摊销额", t("1,234.50"), "amort_prev", 1234.5},
      {"特殊收入", t("（300）"), "special_income", -300.0},
      {"以前年度销售研发产品对应材料部分结转金额", t("１２"), "material_carry", 12.0},
      {"企业所得税税率（%）", n(20), "tax_rate", 20.0},
      {"企业所得税征收方式", t("核定征收"), "collection_mode", std::string("核定征收")},
      {"本年销售收入", t("2万"), "revenue", 20000.0},
      {"是否高新技术企业（是/否）", t("是"), "is_hitech", std::string("是")},
      {"科技型中小企业入库编号", n(2023), "sme_tech_no", std::string("2023")},
      {"本年加计扣除比例", t("100%"), "deduct_rate", 100.0},
      {"适用所得税税率", n(15), "tax_rate", 15.0},
      {"特殊收入部分", t("不详"), "special_income", 0.0},
  };
  for (const auto& c : cases) {
    Extra e = rd_extra::parse(sheet_of({{t(c.label), c.value}}));
    // Each single row must provide exactly its own key and nothing else.
    EXPECT_EQ(e.provided, (std::set<std::string>{c.key})) << c.label;
    EXPECT_EQ(*e.get(c.key), c.expected) << c.label;
  }
}

TEST(Parse, RowsThatSupplyNothing) {
  // Empty and dash values, a row with one cell, a value without a label, a label in the second
  // column and the header row all provide nothing; a 0 value does count as given.
  Extra e = rd_extra::parse(sheet_of({
      {t("本年形成无形资产摊销额"), t("")},
      {t("以前年度形成无形资产本年摊销额"), t("-")},
      {t("特殊收入部分"), t("—")},
      {t("当年销售研发活动直接形成产品对应的材料部分")},  // one cell only
      {t(""), n(99)},                                     // no label
      {CellValue(), t("特殊收入部分")},
      {t("项目"), t("金额（元）")},                        // header row: matches no item
      {t("以前年度销售研发产品对应材料部分结转金额"), n(0)},
  }));
  EXPECT_EQ(e.provided, (std::set<std::string>{"material_carry"}));
  EXPECT_EQ(missing_keys(e), (std::vector<std::string>{"entrust_os_individual", "amort_new", "amort_prev",
                                                       "special_income", "material_sold"}));
  // Records where the values came from, as file:sheet built from the sheet's src and name.
  EXPECT_EQ(e.src, "info.xlsx:其他信息");
}

TEST(Parse, LowestRowWinsAndHighTechRuleApplies) {
  // When a label repeats, the lowest row's value wins, and the high-tech rule applies in parse
  // just as in make.
  Extra e = rd_extra::parse(sheet_of({
      {t("特殊收入部分"), n(100)},
      {t("是否高新技术企业"), t("是")},
      {t("特殊收入部分"), n(250)},
  }));
  EXPECT_EQ(e.special_income, 250.0);
  EXPECT_EQ(e.tax_rate, 15.0);
  // An explicit 25 after the high-tech row overrides the 15.
  Extra explicit_rate = rd_extra::parse(sheet_of({{t("是否高新技术企业"), t("是")}, {t("企业所得税税率（%）"), n(25)}}));
  EXPECT_EQ(explicit_rate.tax_rate, 25.0);
}

// ---- special income ------------------------------------------------------------------------

namespace {

// Builds a voucher-like sheet whose header puts 摘要 in column C. Each line gets the account 其他业务收入
// and its pair of amounts as debit and credit.
rd_io::Sheet journal(const std::vector<std::pair<std::string, std::pair<double, double>>>& lines) {
  std::vector<rd_io::Row> rows = {{t("日期"), t("凭证号"), t("摘要"), t("科目名称"), t("借方"), t("贷方")}};
  int i = 1;
  for (const auto& [summary, amounts] : lines)
    rows.push_back({t("2023-03-01"), t("记-" + std::to_string(i++)), t(summary), t("其他业务收入"),
                    n(amounts.first), n(amounts.second)});
  return sheet_of(rows, "Sheet1", "2023.xlsx");
}

}  // namespace

TEST(SpecialIncome, PatternBoundaries) {
  // These cases pin down which word orders and gaps still count: 研发项目的产出物 matches, while a
  // five-character gap before 产出物 does not.
  struct Case {
    const char* summary;
    bool hint;
  } cases[] = {
      {"试制品对外销售", true},   {"试制品及配件对外销售", false}, {"样机销售收入", true},
      {"销售样机", false},         {"研发项目的产出物", true},      {"次品处理", true},
      {"废料回收", true},          {"下脚料收入", true},            {"研发用料", false},
      {"边角料出售", true},        {"中间试制品", true},            {"试制品变卖", true},
      {"研发产出物", true},        {"研发一二三四五产出物", false},
  };
  std::vector<std::pair<std::string, std::pair<double, double>>> lines;
  // Every line is credited 100, so only the summary decides whether a hint appears.
  for (const auto& c : cases) lines.push_back({c.summary, {0.0, 100.0}});
  auto hints = rd_extra::scan_special_income({journal(lines)});
  std::set<std::string> found;
  for (const auto& h : hints) found.insert(h.summary);
  for (const auto& c : cases) EXPECT_EQ(found.count(c.summary) > 0, c.hint) << c.summary;
}

TEST(SpecialIncome, AmountAccountAndSource) {
  // The amount is the credit, or, when the credit is 0, the debit as a positive number. A match
  // with both amounts zero still gives a hint of 0, a summary that matches nothing gives none, and
  // hints keep the row order.
  auto hints = rd_extra::scan_special_income({journal({
      {"下脚料销售", {0.0, 1'500.0}},   // credit first
      {"废料回收", {-1'200.0, 0.0}},     // debit when the credit is 0, as a positive amount
      {"残次品", {0.0, 0.0}},
      {"差旅费", {800.0, 0.0}},
  })});
  ASSERT_EQ(hints.size(), 3u);
  EXPECT_EQ(hints[0].amount, 1'500.0);
  EXPECT_EQ(hints[1].amount, 1'200.0);
  EXPECT_EQ(hints[2].amount, 0.0);
  EXPECT_EQ(hints[0].acc, "其他业务收入");
  EXPECT_EQ(hints[0].src, "2023.xlsx:Sheet1");
}

TEST(SpecialIncome, SummaryIsTrimmedAndOnlyTextCounts) {
  rd_io::Sheet s = journal({{"\u3000下脚料 ", {0.0, 10.0}}, {"差旅费", {0.0, 5.0}}});
  // Row 0 is the header, so rows[2] is the second voucher line; its summary cell becomes a number,
  // and a numeric summary is passed over rather than read as text.
  s.rows[2][2] = n(12);  // a number where the summary goes
  auto hints = rd_extra::scan_special_income({s});
  ASSERT_EQ(hints.size(), 1u);
  // Both the leading full-width space and the trailing space are trimmed off.
  EXPECT_EQ(hints[0].summary, "下脚料");
  // total and carried-forward rows are no vouchers, whatever their summary says
  auto totals = rd_extra::scan_special_income({journal({{"下脚料 小 计", {0.0, 10.0}}, {"废料承前页", {0.0, 10.0}}})});
  EXPECT_TRUE(totals.empty());
}

TEST(SpecialIncome, OnlyVoucherLikeSheetsWithASummary) {
  // A payroll sheet without voucher headers and a voucher sheet without a summary column give no
  // hints, even though their cells contain 下脚料.
  rd_io::Sheet other = sheet_of({{t("姓名"), t("部门"), t("应发合计")}, {t("下脚料"), t("研发部"), n(100)}}, "工资");
  rd_io::Sheet no_summary =
      sheet_of({{t("日期"), t("凭证号"), t("科目名称"), t("借方"), t("贷方")}, {t("2023-01-01"), t("1"), t("下脚料"), n(1), n(0)}});
  EXPECT_TRUE(rd_extra::scan_special_income({other, no_summary}).empty());
  EXPECT_TRUE(rd_extra::scan_special_income({}).empty());
  // Hints are collected across every qualifying sheet in input order; sheets that do not qualify
  // are skipped.
  auto two = rd_extra::scan_special_income({journal({{"下脚料", {0, 1}}}), other, journal({{"残次品", {0, 2}}})});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].summary, "残次品");
}

// ---- the template ---------------------------------------------------------------------------

namespace {

// Writes the template into a pkg directory that does not yet exist under a fresh temp dir, checks
// the returned path, then reads the file back with read_xlsx and keeps its single sheet.
struct Template {
  test_support::TempDir dir;
  std::string path;
  rd_io::Sheet sheet;

  Template(const std::optional<Extra>& extra, const std::vector<rd_extra::SpecialIncomeHint>& hints,
           const std::string& year = "") {
    path = (dir / "pkg" / rd_extra::TEMPLATE_NAME).string();
    EXPECT_EQ(rd_extra::write_template(path, extra, hints, year), path);
    auto sheets = rd_io::detail::read_xlsx(path);
    EXPECT_EQ(sheets.size(), 1u);
    if (!sheets.empty()) sheet = sheets[0];
  }
  const CellValue& at(int row, char col) const {
    static const CellValue empty;
    // Rows are one-based and columns are letters. For row 0, r wraps to the largest size_t, so it
    // falls out of range and returns the static empty cell, like any cell past the sheet.
    size_t r = row - 1, c = col - 'A';
    if (r >= sheet.rows.size() || c >= sheet.rows[r].size()) return empty;
    return sheet.rows[r][c];
  }
  std::string str(int row, char col) const {
    const CellValue& v = at(row, col);
    // Text cells are returned as written; other cells come back in cell_str's rendering.
    return v.is_text() ? std::string(v.as_text()) : rd_io::cell_str(v);
  }
};

// Hint i has the summary 下脚料销售i and the amount 10 × i, so amounts run 10, 20, 30 and so on.
std::vector<rd_extra::SpecialIncomeHint> hints_n(int count) {
  std::vector<rd_extra::SpecialIncomeHint> hints;
  for (int i = 1; i <= count; ++i)
    hints.push_back({"下脚料销售" + std::to_string(i), 10.0 * i, "其他业务收入", "2023.xlsx:Sheet1"});
  return hints;
}

}  // namespace

TEST(Template, DefaultValuesWithoutHints) {
  // Row layout: title 1, intro 2, header 3, the six fields 4 to 9, deduction rate 10, tax rate 11,
  // profile heading 13 and the thirteen profile items 14 to 26. That makes 26 rows when there are
  // no hints.
  Template tpl(Extra::make(), {});
  EXPECT_EQ(tpl.sheet.name, "其他信息");
  EXPECT_EQ(tpl.sheet.rows.size(), 26u);
  EXPECT_EQ(tpl.str(1, 'A'), "研发加计扣除其他信息表");
  const char* header[] = {"项目", "金额（元）", "A107012 行次", "说明"};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(tpl.str(3, char('A' + c)), header[c]);
  struct Case {
    int row;
    const char* b;  // "" for an empty cell
  } cases[] = {
      // The rate was not given, so it stays empty: the next run takes the rate of the year.
      {4, ""},  {5, ""},   {6, ""},   {7, ""},         {8, ""},   {9, ""},   {10, ""}, {11, "25"},
      {14, ""}, {15, "查账征收"}, {16, "是"}, {17, ""}, {18, ""}, {19, ""}, {20, ""},    {21, "否"},
      {22, ""}, {23, ""},  {24, "176"}, {25, "12"}, {26, "否"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tpl.str(c.row, 'B'), c.b) << "B" << c.row;
    // An expected "" must also be a truly empty cell, not an empty text.
    if (*c.b == 0) {
      EXPECT_TRUE(tpl.at(c.row, 'B').is_empty()) << "B" << c.row;
    }
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(tpl.str(4 + i, 'A'), rd_extra::FIELDS[i].label);
    EXPECT_EQ(tpl.str(4 + i, 'C'), "第" + std::to_string(rd_extra::FIELDS[i].row) + "行");
    EXPECT_EQ(tpl.str(4 + i, 'D'), rd_extra::FIELDS[i].note);
  }
  EXPECT_EQ(tpl.str(10, 'C'), "第50行");
  EXPECT_EQ(tpl.str(11, 'C'), "—");
  EXPECT_EQ(tpl.str(13, 'A'), "企业基本情况（用于风险体检与高企指标测算；标有行次的一项决定 A107012 第50行）");
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(tpl.str(14 + i, 'A'), rd_extra::PROFILE[i].label);
    // Only the listed-enterprise item, index 12, names row 50; every other item shows a dash.
    EXPECT_EQ(tpl.str(14 + i, 'C'), i == 12 ? "第50行" : "—");
  }
}

// A rate that was given is written back and read back as given; one that was not stays empty,
// so a listed enterprise's 是 is not overridden by a written-back 100 on the next run.
TEST(Template, RateWrittenOnlyWhenGivenAndTheListedItemRoundTrips) {
  // A given rate of 120 is written as 120, and given_rate returns it after parsing.
  Template given(Extra::make({{"deduct_rate", 120.0}, {"is_ic_or_machine_tool", std::string("是")}}), {});
  EXPECT_EQ(given.str(10, 'B'), "120");
  Extra back = rd_extra::parse(given.sheet);
  EXPECT_EQ(rd_extra::given_rate(back), 120.0);
  EXPECT_TRUE(back.is_ic_or_machine_tool);
  EXPECT_EQ(given.str(26, 'B'), "是");

  // Only the profile item is given, so B10 stays empty and given_rate has no value, while 是
  // survives the round trip.
  Template listed(Extra::make({{"is_ic_or_machine_tool", std::string("是")}}), {});
  EXPECT_TRUE(listed.at(10, 'B').is_empty());
  Extra again = rd_extra::parse(listed.sheet);
  EXPECT_FALSE(rd_extra::given_rate(again).has_value());
  EXPECT_TRUE(again.is_ic_or_machine_tool);
  // A sheet typed by hand: the label's first six characters are enough, 否 and blanks are no.
  EXPECT_TRUE(Extra::make({{"is_ic_or_machine_tool", std::string("是")}}).is_ic_or_machine_tool);
  EXPECT_FALSE(Extra::make({{"is_ic_or_machine_tool", std::string("否")}}).is_ic_or_machine_tool);
  EXPECT_FALSE(Extra::make().is_ic_or_machine_tool);
}

TEST(Template, RateNoteNamesTheRatesOfTheYear) {
  // With a year given, the rate note names that year's rules and both rates together with their
  // row-50 codes.
  Template tpl(Extra::make(), {}, "2024");
  const std::string note = tpl.str(10, 'D');
  EXPECT_NE(note.find("留空即按 2024 年度的规定"), std::string::npos) << note;
  EXPECT_NE(note.find("120%（第50行代码 130）"), std::string::npos) << note;
  EXPECT_NE(note.find("100%（第50行代码 110）"), std::string::npos) << note;
}

TEST(Template, WithoutAnExtraRatesAreEmptyAndProfileDefaultsStay) {
  // With no record, the rate and tax cells stay empty but the profile defaults are still written.
  // Reading back leaves deduct_rate at 100 but not marked provided.
  Template tpl(std::nullopt, {});
  EXPECT_TRUE(tpl.at(10, 'B').is_empty());
  EXPECT_TRUE(tpl.at(11, 'B').is_empty());
  EXPECT_EQ(tpl.str(15, 'B'), "查账征收");
  EXPECT_EQ(tpl.str(24, 'B'), "176");
  Extra back = rd_extra::parse(tpl.sheet);
  EXPECT_EQ(back.deduct_rate, 100.0);
  EXPECT_FALSE(back.is_provided("deduct_rate"));
}

TEST(Template, RoundTripOfTheDefaults) {
  Template tpl(Extra::make(), {});
  ASSERT_TRUE(rd_extra::looks_like_extra(tpl.sheet));
  Extra back = rd_extra::parse(tpl.sheet);
  // The six empty fields stay missing. The provided set is exactly the items written with a
  // non-empty default, plus the tax rate.
  EXPECT_EQ(missing_keys(back), ALL_FIELDS);
  EXPECT_EQ(back.provided, (std::set<std::string>{"tax_rate", "collection_mode", "is_resident", "is_hitech",
                                                  "work_hours_per_month", "months", "is_ic_or_machine_tool"}));
  // src joins the template's file name with its sheet name.
  EXPECT_EQ(back.src, std::string(rd_extra::TEMPLATE_NAME) + ":其他信息");
}

TEST(Template, RoundTripCarriesFilledValuesOver) {
  Extra filled = Extra::make({{"entrust_os_individual", 1'000.0}, {"amort_new", 2'000.5}, {"amort_prev", 3.0},
                              {"special_income", 4'000.0}, {"material_sold", 5.0}, {"material_carry", 6.0},
                              {"deduct_rate", 100.0}, {"industry", std::string("软件和信息技术服务业")},
                              {"is_hitech", std::string("是")}, {"revenue", 9'000'000.0}, {"staff_total", 50.0},
                              {"staff_tech", 12.0}, {"sme_tech_no", std::string("202344010500001")},
                              {"ia_amort_years", 10.0}, {"months", 6.0}});
  // is_hitech set to 是 with no tax_rate given yields 15.
  ASSERT_EQ(filled.tax_rate, 15.0);
  Template first(filled, hints_n(3));
  Extra once = rd_extra::parse(first.sheet);
  // Every row field and every profile item reads back as filled, and nothing is missing.
  for (const auto& f : rd_extra::FIELDS) EXPECT_EQ(once.number(f.key), filled.number(f.key)) << f.key;
  for (const auto& p : rd_extra::PROFILE) EXPECT_EQ(*once.get(p.key), *filled.get(p.key)) << p.key;
  EXPECT_EQ(once.tax_rate, 15.0);
  EXPECT_TRUE(once.missing().empty());
  EXPECT_FALSE(once.is_provided("hi_income"));  // written empty because it is 0

  // Writing again from what was read gives the same column B.
  Template second(once, {});
  // Column B is identical on rows 4 to 26, so a second round trip changes nothing.
  for (int row = 4; row <= 26; ++row) EXPECT_EQ(second.str(row, 'B'), first.str(row, 'B')) << "B" << row;
}

TEST(Template, HintSectionAndCount) {
  // The note on row 7, for the special-income field FIELDS[3], counts all 60 hints. Only 50 are
  // listed, on rows 30 to 79, under the heading on row 28 and the header on row 29.
  Template tpl(Extra::make(), hints_n(60));
  const std::string note = std::string(rd_extra::FIELDS[3].note) + "　⚠ 软件在凭证里发现 60 条疑似线索，见下方，请核实后填写";
  EXPECT_EQ(tpl.str(7, 'D'), note);
  EXPECT_EQ(tpl.str(28, 'A'), "疑似特殊收入线索（软件从凭证摘要里扫出来的，仅供核实，未计入任何计算）");
  const char* header[] = {"摘要", "金额", "科目", "来源"};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(tpl.str(29, char('A' + c)), header[c]);
  EXPECT_EQ(tpl.sheet.rows.size(), 79u);
  EXPECT_EQ(tpl.str(30, 'A'), "下脚料销售1");
  EXPECT_EQ(rd_io::num(tpl.at(30, 'B')), 10.0);
  EXPECT_EQ(tpl.str(30, 'C'), "其他业务收入");
  EXPECT_EQ(tpl.str(30, 'D'), "2023.xlsx:Sheet1");
  EXPECT_EQ(tpl.str(79, 'A'), "下脚料销售50");
  // The hint rows never leak into the values on reading back.
  Extra back = rd_extra::parse(tpl.sheet);
  // All six fields stay missing, so hint rows supply no values.
  EXPECT_EQ(missing_keys(back), ALL_FIELDS);

  // A summary that names an item must not overwrite the value entered above the hint list.
  Template tricky(Extra::make({{"special_income", 50.0}}),
                  {{"特殊收入部分：下脚料销售", 999.0, "其他业务收入", "2023.xlsx:Sheet1"}});
  // The hint summary begins with the special-income label, yet parse keeps the 50 from row 7.
  EXPECT_EQ(rd_extra::parse(tricky.sheet).special_income, 50.0);

  Template plain(Extra::make(), {});
  // Without hints, the note is the field's plain note.
  EXPECT_EQ(plain.str(7, 'D'), rd_extra::FIELDS[3].note);
}

TEST(Template, Layout) {
  Template tpl(Extra::make(), hints_n(2));
  xlsx_layout::Book b(tpl.path);
  using xlsx_layout::ref;
  // The attribute that hides grid lines is absent, so this sheet keeps its grid, unlike the
  // caliber statement.
  EXPECT_EQ(b.sheet_xml.find("showGridLines=\"0\""), std::string::npos);
  // The title, the intro and both section headings span columns A to D.
  for (const char* m : {"A1:D1", "A2:D2", "A13:D13", "A28:D28"}) EXPECT_TRUE(b.merges.count(m)) << m;
  const double widths[] = {46, 16, 12, 52};
  for (int c = 0; c < 4; ++c) xlsx_layout::expect_width(b, c + 1, widths[c]);
  EXPECT_DOUBLE_EQ(b.heights.at(2), std::max(30.0, xlsx_style::lines_height(xlsx_style::lines(b.value("A2"), 46 + 16 + 12 + 52, 11), 11)));  // raised to fit the wrapped intro

  auto title = b.style("A1");
  EXPECT_EQ(title.font, "宋体");
  EXPECT_EQ(title.size, 14);
  EXPECT_TRUE(title.bold);
  EXPECT_EQ(title.halign, "center");
  EXPECT_TRUE(b.style("A2").wrap);
  for (char col : {'A', 'B', 'C', 'D'}) {
    auto h = b.style(ref(col, 3));
    EXPECT_TRUE(h.bold && h.border);
    EXPECT_EQ(h.size, 10);
    EXPECT_EQ(h.halign, "center");
    EXPECT_TRUE(b.style(ref(col, 29)).bold && b.style(ref(col, 29)).border);
  }
  // Section headings are bold and have no border.
  EXPECT_FALSE(b.style("A13").border);
  EXPECT_TRUE(b.style("A13").bold);
  EXPECT_FALSE(b.style("A28").border);
  std::vector<int> body_rows;
  for (int r = 4; r <= 11; ++r) body_rows.push_back(r);
  for (int r = 14; r <= 26; ++r) body_rows.push_back(r);
  body_rows.push_back(30);
  body_rows.push_back(31);
  // Every value row and every hint row is bordered, wrapped, not bold, size 10 and without a
  // number format, amount cells included.
  for (int r : body_rows)
    for (char col : {'A', 'B', 'C', 'D'}) {
      auto st = b.style(ref(col, r));
      EXPECT_TRUE(st.border && st.wrap) << ref(col, r);
      EXPECT_FALSE(st.bold) << ref(col, r);
      EXPECT_EQ(st.size, 10) << ref(col, r);
      EXPECT_EQ(st.num_fmt, "") << ref(col, r);
    }
}

// Hints that cite a rule quote it as published.
TEST(Template, CitedHintsAsPublished) {
  struct Case {
    const char* key;
    const char* note;
  };
  const Case cases[] = {
      {"ia_amort_years", "《企业所得税法实施条例》第六十七条：无形资产摊销年限不得低于 10 年"},
  };
  // Looks each profile item up by key and compares its note character for character.
  for (const auto& c : cases) {
    // Keys are C strings, so they are compared through string_view rather than by pointer.
    const auto it = std::find_if(rd_extra::PROFILE.begin(), rd_extra::PROFILE.end(),
                                 [&](const auto& p) { return std::string_view(p.key) == c.key; });
    ASSERT_NE(it, rd_extra::PROFILE.end()) << c.key;
    EXPECT_STREQ(it->note, c.note) << c.key;
  }
}
