/*
 * Unit tests for the sheet-recognition layer. They check the synonym and kind tables, how header
 * texts map to column keys, and how a header row (single or two-layer) is found and scored. They
 * also check how detect() picks a sheet kind with a score and a reason, and how data_rows() and
 * get() read the rows under the chosen header. Each test builds rows from plain texts with texts()
 * and sheet_of(), calls the library and compares the results with written-out expectations, so the
 * case tables also document the matching rules.
 */
#include "ingest/rd_adapters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using rd_io::CellValue;
using rd_io::Row;
using rd_io::Sheet;
using Texts = std::vector<std::string>;

namespace {

// A row of text cells; "" becomes an empty cell, as readers deliver blanks.
Row texts(const Texts& cells) {
  Row r;
  for (const std::string& s : cells) r.push_back(s.empty() ? CellValue() : CellValue::text(s));
  return r;
}

// Moves each argument into the Sheet, so callers can pass temporaries such as the row lists built
// inline below.
Sheet sheet_of(std::string name, std::string src, std::vector<Row> rows) {
  Sheet s;
  s.name = std::move(name);
  s.src = std::move(src);
  s.rows = std::move(rows);
  return s;
}

// Stands for "no column" in the case tables, where expectations of type std::optional<size_t> are
// compared with match and map_cols results.
constexpr std::optional<size_t> none = std::nullopt;

}  // namespace

// Pins the sizes of the tables: 27 synonym keys, 9 detectable kinds ordered from Voucher to
// Project, and 12 display-name rows. The 27 reappears as the size of every full column map
// returned by map_cols and detect.
TEST(Tables, ShapesMatchTheDomain) {
  EXPECT_EQ(rd_adapters::SYN.size(), 27u);
  ASSERT_EQ(rd_adapters::KINDS.size(), 9u);
  EXPECT_EQ(rd_adapters::KINDS.front().kind, rd_adapters::SheetKind::Voucher);
  EXPECT_EQ(rd_adapters::KINDS.back().kind, rd_adapters::SheetKind::Project);
  EXPECT_EQ(rd_adapters::KIND_CN.size(), 12u);
}

// Checks kind_key and kind_cn on a sample of kinds, including Unknown and Extra. It then asserts
// KIND_CN[i].kind == i for every row, which makes indexing the table by the enum's integer value
// valid.
TEST(KindCn, EveryKindHasItsKeyAndDisplayNameInEnumOrder) {
  using rd_adapters::SheetKind;
  struct Case {
    SheetKind kind;
    std::string key, cn;
  } cases[] = {
      {SheetKind::Voucher, "voucher", "凭证序时簿 / 明细账"},
      {SheetKind::Material, "material", "领料 / 出入库明细"},
      {SheetKind::Unknown, "unknown", "未识别"},
      {SheetKind::Extra, "extra", "研发加计扣除其他信息表"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rd_adapters::kind_key(c.kind), c.key);
    EXPECT_EQ(rd_adapters::kind_cn(c.kind), c.cn) << c.key;
  }
  // The table is indexed by the enum: each row stands at its kind's place.
  for (size_t i = 0; i < rd_adapters::KIND_CN.size(); ++i)
    EXPECT_EQ(static_cast<size_t>(rd_adapters::KIND_CN[i].kind), i) << rd_adapters::KIND_CN[i].key;
}

// match returns the first column index for a key by trying the key's patterns in order and, within
// each pattern, the columns from left to right, so pattern order outranks column position. Header
// texts are normalised first: line breaks, full-width spaces, separators such as '-', '_' or
// brackets, and a local-currency suffix (本币, 元, RMB) are all tolerated. A 美元 suffix is not, and a
// different word such as 数量 after 借方 is no debit.
TEST(Match, PatternOrderThenColumnOrder) {
  struct Case {
    Texts header;
    std::string key;
    std::optional<size_t> expected;
  } cases[] = {
      // "^凭证日期$" is tried before "^制单日期$", so the later column wins.
      {{"制单日期", "凭证日期"}, "date", 1},
      {{"制单日期", "摘要"}, "date", 0},
      // The unanchored "日期" catches what no anchored pattern does.
      {{"序号", "过账日期X"}, "date", 1},
      {{"日 期"}, "date", 0},
      {{"日\u3000期"}, "date", 0},
      {{"借方|金额"}, "debit", 0},
      {{"借方"}, "debit", 0},
      {{"借方数量"}, "debit", none},
      {{"费用化/资本化"}, "captype", 0},
      // Headers wrapped in their cells, or written with separators and currency marks.
      {{"费用化\n资本化"}, "captype", 0},
      {{"借方\n金额"}, "debit", 0},
      {{"日\r\n期"}, "date", 0},
      {{"借方-本币", "贷方-本币"}, "debit", 0},
      {{"借方-本币", "贷方-本币"}, "credit", 1},
      {{"借方（本币）"}, "debit", 0},
      {{"贷方金额(元)"}, "credit", 0},
      {{"借方_金额"}, "debit", 0},
      {{"借方 (RMB)"}, "debit", 0},
      {{"借方（美元）"}, "debit", none},
      // The plain form is a second pass: an exact name elsewhere still wins.
      {{"借方-本币", "借方金额"}, "debit", 1},
      // The voucher number: 凭证字号 first; a line counter only when nothing else names it.
      {{"序号", "凭证字号"}, "vno", 1},
      {{"序号", "凭证 号"}, "vno", 1},
      {{"凭证-号", "序号"}, "vno", 0},
      {{"序号", "摘要"}, "vno", 0},
      {{"分录号", "摘要"}, "vno", none},
      {{"工时(小时)"}, "hours", 0},
      {{"工时小时"}, "hours", none},
      // Shared headers map each key on its own.
      {{"项目名称"}, "project", 0},
      {{"项目名称"}, "proj_name", 0},
      {{"项目编号", "项目"}, "project", 1},
      {{"项目编号", "项目"}, "proj_code", 0},
      // Empty header texts are never matched, even by a pattern that could.
      {{"", "摘要"}, "summary", 1},
      {{"凭证摘要说明"}, "summary", 0},
      {{"摘要"}, "no_such_key", none},
      {{}, "summary", none},
  };
  // The header is printed on failure, so a broken case can be found without counting through the
  // table.
  for (const Case& c : cases) {
    EXPECT_EQ(rd_adapters::detail::match(c.header, c.key), c.expected) << c.key << " in " << testing::PrintToString(c.header);
  }
}

// Given a key list, the result holds exactly those keys, and unmatched ones map to nullopt rather
// than being absent. With no list, all 27 keys are present, so at() on any known key never throws.
TEST(MapCols, MapsEveryRequestedKeyAndAllKeysByDefault) {
  Texts header = {"日期", "凭证号", "摘要", "借方"};
  rd_adapters::Cols some = rd_adapters::map_cols(header, {"summary", "credit"});
  EXPECT_EQ(some.size(), 2u);
  EXPECT_EQ(some.at("summary"), 2u);
  EXPECT_EQ(some.at("credit"), none);

  rd_adapters::Cols all = rd_adapters::map_cols(header);
  EXPECT_EQ(all.size(), 27u);
  EXPECT_EQ(all.at("date"), 0u);
  EXPECT_EQ(all.at("vno"), 1u);
  EXPECT_EQ(all.at("debit"), 3u);
  EXPECT_EQ(all.at("person"), none);
}

// Rows with fewer than three non-empty cells score 0. Otherwise the score counts text cells that
// are not number-like and are at most 14 characters long, where length is measured in characters,
// not bytes. For example, {"a", 5, 2.5} has three non-empty cells but only one text, so it scores
// 1.
TEST(ScoreHeader, CountsShortNonNumericTexts) {
  struct Case {
    Row row;
    int expected;
  } cases[] = {
      {texts({"日期", "摘要"}), 0},                                     // fewer than three texts
      {texts({"日期", "", "", "摘要"}), 0},
      {texts({"日期", "摘要", "金额"}), 3},
      {texts({"日期", "摘要", "1,200.50", "-3", "12%"}), 2},            // number-like texts do not count
      {texts({"日期", "摘要", "一段超过十四个字符的很长很长的说明文字"}), 2},  // too long
      {texts({"日期", "摘要", "十四个字符十四个字符十四个字"}), 3},          // exactly 14
      {{CellValue::text("a"), CellValue::integer(5), CellValue::real(2.5)}, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(rd_adapters::detail::score_header(cases[i].row), cases[i].expected) << i;
}

// find_header returns the index of the highest-scoring row among the first rows, and ties go to
// the earlier row. If every row scores 0, or there are no rows, it returns 0.
TEST(FindHeader, BestScoreInTheFirstRowsEarlierWins) {
  std::vector<Row> titled = {texts({"某某科技有限公司"}), texts({"2023年1月-12月"}), texts({"单位：元"}),
                             texts({"日期", "凭证号", "摘要", "科目名称", "借方", "贷方"}),
                             texts({"2023-01-05", "记-1", "领料", "研发支出", "100", ""})};
  // The three title rows each hold a single text and score 0, so the six-label row at index 3
  // wins.
  EXPECT_EQ(rd_adapters::find_header(titled), 3u);

  std::vector<Row> ties = {texts({"a", "b", "c"}), texts({"d", "e", "f"})};
  EXPECT_EQ(rd_adapters::find_header(ties), 0u);

  // The numeric texts don't count, so both rows score 0 and index 0 comes back.
  std::vector<Row> zeros = {texts({"title"}), texts({"1", "2", "3"})};
  EXPECT_EQ(rd_adapters::find_header(zeros), 0u);

  // A header below the limit is not seen.
  std::vector<Row> deep(13, texts({"x"}));
  // Rows 0 to 12 are single-text fillers, so the header sits at index 13. That is past the default
  // search but inside a limit of 20.
  deep.push_back(texts({"日期", "摘要", "金额"}));
  EXPECT_EQ(rd_adapters::find_header(deep), 0u);
  EXPECT_EQ(rd_adapters::find_header(deep, 20), 13u);

  // An empty row list yields 0 rather than failing, so callers still need to check that the sheet
  // has rows.
  EXPECT_EQ(rd_adapters::find_header({}), 0u);
}

// merge_two_layer(rows, hi) merges rows hi and hi+1 only when the top row has a hole, meaning a
// blank cell followed by a later label. Each blank then carries the last label to its left, and
// each column becomes top label plus lower text. A lower text equal to its top label is not
// appended twice, so 摘要 over 摘要 stays 摘要. It returns nullopt when there is no hole, no lower row,
// an empty lower row, or a blank top row.
TEST(MergeTwoLayer, HolesCarriedLabelsAndRefusals) {
  struct Case {
    std::string name;
    std::vector<Row> rows;
    std::optional<Texts> expected;
  } cases[] = {
      {"group label over two columns",
       {texts({"科目", "", "本期发生额", ""}), texts({"编码", "名称", "借方", "贷方"})},
       Texts{"科目编码", "科目名称", "本期发生额借方", "本期发生额贷方"}},
      {"amount and quantity under debit and credit",
       {texts({"日期", "摘要", "借方", "", "贷方", ""}), texts({"", "", "金额", "数量", "金额", "数量"})},
       Texts{"日期", "摘要", "借方金额", "借方数量", "贷方金额", "贷方数量"}},
      {"label repeated in both rows is not doubled",
       {texts({"摘要", "", "借方"}), texts({"摘要", "金额", "金额"})},
       Texts{"摘要", "摘要金额", "借方金额"}},
      {"carried label never resets; shorter lower row padded",
       {texts({"日期", "", "借方", "", ""}), texts({"", "x"})},
       Texts{"日期", "日期x", "借方", "借方", "借方"}},
      {"no holes: ordinary header", {texts({"日期", "摘要", "借方", "贷方"}), texts({"", "", "金额", "金额"})}, std::nullopt},
      {"trailing blanks are not holes", {texts({"日期", "摘要", "", ""}), texts({"a", "b", "c", "d"})}, std::nullopt},
      {"no lower row", {texts({"科目", "", "金额"})}, std::nullopt},
      {"empty lower row", {texts({"科目", "", "金额"}), Row{}}, std::nullopt},
      {"blank top row", {texts({"", "", ""}), texts({"a", "b", "c"})}, std::nullopt},
  };
  // Every case merges from row 0, so the header index never shifts which rows are compared.
  for (const Case& c : cases) EXPECT_EQ(rd_adapters::merge_two_layer(c.rows, 0), c.expected) << c.name;
}

// header_candidates returns the single-row header at find_header's row. It adds a merged two-layer
// candidate only when the merged texts map more keys than the single row. In kmye both header rows
// score 4 and the tie gives row 0. The merged candidate then sits at hi 1, the lower row, so data
// starts after both rows.
TEST(HeaderCandidates, TwoLayerOnlyWhenItRecognisesMore) {
  // The top row must score at least as high as the lower one to be found as the header.
  std::vector<Row> kmye = {texts({"科目", "", "本期发生额", "", "余额方向", "期末余额"}),
                           texts({"编码", "名称", "借方", "贷方", "", ""}),
                           texts({"5301", "研发支出", "100", "0", "借", "100"})};
  auto c = rd_adapters::header_candidates(kmye);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].hi, 0u);
  EXPECT_EQ(c[0].header, (Texts{"科目", "", "本期发生额", "", "余额方向", "期末余额"}));
  EXPECT_EQ(c[1].hi, 1u);
  EXPECT_EQ(c[1].header,
            (Texts{"科目编码", "科目名称", "本期发生额借方", "本期发生额贷方", "余额方向", "期末余额"}));
  // The merged texts (科目编码, 科目名称) reach account keys that the bare 科目 / blank top row does not,
  // which is why the second candidate exists.
  EXPECT_GT(rd_adapters::detail::recognized(c[1].header), rd_adapters::detail::recognized(c[0].header));

  std::vector<Row> journal = {texts({"日期", "摘要", "借方", "", "贷方", ""}),
                              texts({"", "", "金额", "数量", "金额", "数量"})};
  // Merging yields 借方金额, 借方数量 and so on, which map no key beyond 借方 and 贷方 above, so only the
  // single-row candidate is returned.
  auto j = rd_adapters::header_candidates(journal);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].hi, 0u);
}

namespace {

// Trial balance whose names stand in the upper row over merged (empty) cells; the lower row,
// with more labels, is the one find_header picks.
std::vector<Row> kmye_names_above() {
  // Row 0 has five short texts against six in row 1 (three 借方/贷方 pairs), so find_header picks row
  // 1.
  return {texts({"科目编码", "科目名称", "期初余额", "", "本期发生额", "", "期末余额", ""}),
          texts({"", "", "借方", "贷方", "借方", "贷方", "借方", "贷方"}),
          texts({"5301", "研发支出", "0", "0", "100", "0", "100", "0"}),
          texts({"6602", "管理费用", "0", "0", "50", "50", "0", "0"})};
}

// Payroll with pay components grouped under 应发工资 and 代扣款项.
std::vector<Row> payroll_grouped() {
  // Row 0 has five short texts and row 1 has six, so the lower row is the one find_header returns.
  return {texts({"姓名", "部门", "应发工资", "", "", "", "代扣款项", "", "实发工资"}),
          texts({"", "", "基本工资", "岗位津贴", "绩效奖金", "应发合计", "养老保险", "个人所得税", ""}),
          texts({"张三", "研发部", "8000", "500", "1000", "9500", "800", "200", "8500"})};
}

// Quantity-amount ledger: date, number and summary above, quantity/price/amount parts below.
std::vector<Row> ledger_names_above() {
  // Row 1 holds eleven short labels (月, 日 and three 数量/单价/金额 groups) against at most six above it,
  // so it is the row find_header picks.
  return {texts({"2023年", "", "凭证号", "摘要", "借方", "", "", "贷方", "", "", "余额", "", ""}),
          texts({"月", "日", "", "", "数量", "单价", "金额", "数量", "单价", "金额", "数量", "单价", "金额"}),
          texts({"1", "5", "记-1", "领料", "2", "50", "100", "", "", "", "2", "50", "100"})};
}

}  // namespace

// When find_header picks the lower row of a two-row header, header_candidates may append a
// candidate that merges the row above into it. That candidate still has hi equal to the lower row,
// so data starts after both rows. The merge is kept only when it keeps the key count. A title line
// with holes loses keys when merged, and a pair naming no key gains nothing, so both give just the
// single-row candidate.
TEST(HeaderCandidates, UpperRowMergedWhenItKeepsTheKeyCount) {
  struct Case {
    std::string name;
    std::vector<Row> rows;
    size_t count;                    // candidates returned
    std::optional<Texts> upper;      // header of the upper merge, when one is returned
  } cases[] = {
      {"trial balance: names above, debit/credit below", kmye_names_above(), 2,
       Texts{"科目编码", "科目名称", "期初余额借方", "期初余额贷方", "本期发生额借方", "本期发生额贷方", "期末余额借方",
             "期末余额贷方"}},
      {"payroll grouped under 应发工资", payroll_grouped(), 2,
       Texts{"姓名", "部门", "应发工资基本工资", "应发工资岗位津贴", "应发工资绩效奖金", "应发工资应发合计",
             "代扣款项养老保险", "代扣款项个人所得税", "实发工资"}},
      {"title line without holes", {texts({"科目余额表"}), texts({"科目编码", "科目名称", "借方", "贷方"})}, 1,
       std::nullopt},
      {"title line with holes costs the header its keys",
       {texts({"编制单位：某公司", "", "", "单位：元"}), texts({"日期", "摘要", "借方", "贷方"})}, 1, std::nullopt},
      {"no key in either row", {texts({"甲", "", "乙"}), texts({"a", "b", "c", "d"})}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t lower = rd_adapters::find_header(c.rows);
    auto cands = rd_adapters::header_candidates(c.rows);
    ASSERT_EQ(cands.size(), c.count);
    // The first candidate is the one at the lower row, whatever else is appended.
    EXPECT_EQ(cands[0].hi, lower);
    if (!c.upper) continue;
    // An upper merge needs a row above the header, so the lower row must not be row 0.
    ASSERT_GT(lower, 0u);
    // Data still starts below the lower row.
    EXPECT_EQ(cands.back().hi, lower);
    EXPECT_EQ(cands.back().header, *c.upper);
  }
}

// recognized counts distinct keys across all texts, so one header that feeds two keys counts
// twice.
TEST(Recognized, CountsDistinctKeys) {
  // "项目名称" is both project and proj_name; "借方" only debit.
  EXPECT_EQ(rd_adapters::detail::recognized({"项目名称", "借方"}), 3);
  EXPECT_EQ(rd_adapters::detail::recognized({"无关", "列"}), 0);
}

// Three single-text title rows score 0, so detection settles on the six-label row at index 3 and
// classifies the sheet as a voucher journal.
TEST(Detect, JournalUnderTitleLines) {
  Sheet s = sheet_of("Sheet1", "2023.xls",
                     {texts({"某某科技有限公司"}), texts({"2023年度"}), texts({"单位：元"}),
                      texts({"日期", "凭证号", "摘要", "科目名称", "借方", "贷方"}),
                      texts({"2023-01-05", "记-1", "领料", "研发支出", "100", ""})});
  rd_adapters::Detection d = rd_adapters::detect(s);
  EXPECT_EQ(rd_adapters::kind_key(d.kind), "voucher");
  EXPECT_EQ(d.hi, 3u);
  EXPECT_EQ(d.score, 29);
  // The reason lists the hit columns by their header texts, but not in column order: 摘要 comes
  // first although it is column 2.
  EXPECT_EQ(d.why, "命中列：摘要/日期/凭证号/科目名称/借方/贷方");
  EXPECT_EQ(d.header, (Texts{"日期", "凭证号", "摘要", "科目名称", "借方", "贷方"}));
  // The column map holds all 27 keys. Unmatched keys such as acc_code give nullopt, and col() also
  // gives nullopt for a key outside the table.
  EXPECT_EQ(d.cols.size(), 27u);
  EXPECT_EQ(d.col("summary"), 2u);
  EXPECT_EQ(d.col("acc_code"), none);
  EXPECT_EQ(d.col("no_such_key"), none);

  // Same sheet, same answer.
  rd_adapters::Detection again = rd_adapters::detect(s);
  // detect holds no state between calls: the same sheet gives the same kind, score and columns.
  EXPECT_EQ(again.kind, d.kind);
  EXPECT_EQ(again.score, d.score);
  EXPECT_EQ(again.cols, d.cols);
}

// Each case fixes the kind, score, reason text and header row. The timesheet case wins over
// payroll only through a hint. Some scores are written as sums to show how they add up. Whitespace
// runs inside header cells collapse to one blank and the ends are trimmed, as the reason text
// shows. A summary with no amount column, a header with no required column, and an empty sheet
// each give unknown, each with its own reason.
TEST(Detect, KindsReasonsAndScores) {
  struct Case {
    std::string name;
    Sheet sheet;
    std::string kind;
    int score;
    std::string why;
    size_t hi;
  } cases[] = {
      {"timesheet beats payroll through its hint",
       sheet_of("3月考勤", "data.xlsx", {texts({"姓名", "项目", "备用"}), texts({"张三", "P1", ""})}), "timesheet", 24,
       "命中列：姓名/项目", 0},
      {"payroll with department and two hints",
       sheet_of("工资", "人工成本.xlsx", {texts({"姓名", "部门", "应发合计"}), texts({"张三", "研发部", "100"})}), "payroll",
       10 + 3 + 8, "命中列：姓名/部门", 0},
      {"trial balance from a two-layer header",
       sheet_of("Sheet1", "a.xls",
                {texts({"科目", "", "本期发生额", "", "余额方向", "期末余额"}),
                 texts({"编码", "名称", "借方", "贷方", "", ""}), texts({"5301", "研发支出", "100", "0", "借", "100"})}),
       "kmye", 13, "命中列：科目名称/科目编码", 1},
      {"project register",
       sheet_of("台账", "x.xlsx", {texts({"项目编号", "项目名称", "项目状态", "支出类型"}), texts({"P1", "新材料", "是", ""})}),
       "project", 10 + 9 + 0, "命中列：项目名称/项目编号/项目状态/支出类型", 0},
      {"wrapped header cells: whitespace runs made one blank, ends trimmed",
       sheet_of("Sheet1", "x.xlsx", {texts({" 日\n  期 ", "摘 \t 要", "借方", "贷方"}), texts({"2023-01-05", "领料", "1", ""})}),
       "voucher", 10 + 3 * 3, "命中列：摘 要/日 期/借方/贷方", 0},
      {"summary without any amount column",
       sheet_of("Sheet1", "x.xlsx", {texts({"摘要", "备用一", "备用二"}), texts({"领料", "", ""})}), "unknown", 10,
       "有摘要但没有任何金额列", 0},
      {"nothing required",
       sheet_of("Sheet1", "x.xlsx", {texts({"甲", "乙", "丙"}), texts({"1", "2", "3"})}), "unknown", 0,
       "未命中任何一类的必需列", 0},
      {"empty sheet", sheet_of("Sheet1", "x.xlsx", {}), "unknown", 0, "空表", 0},
  };
  for (const Case& c : cases) {
    rd_adapters::Detection d = rd_adapters::detect(c.sheet);
    EXPECT_EQ(rd_adapters::kind_key(d.kind), c.kind) << c.name;
    EXPECT_EQ(d.score, c.score) << c.name;
    EXPECT_EQ(d.why, c.why) << c.name;
    EXPECT_EQ(d.hi, c.hi) << c.name;
  }
}

// A sheet downgraded to unknown after matching as a voucher keeps its full 27-key column map and
// its header, so a report can still show what was found.
TEST(Detect, UnknownRecordsKeepWhatTheyFound) {
  // Downgraded voucher: columns and header stay for the report.
  rd_adapters::Detection d =
      rd_adapters::detect(sheet_of("s", "f", {texts({"摘要", "备用一", "备用二"}), texts({"领料", "", ""})}));
  EXPECT_EQ(d.cols.size(), 27u);
  EXPECT_EQ(d.col("summary"), 0u);
  EXPECT_EQ(d.header, (Texts{"摘要", "备用一", "备用二"}));

  // No kind at all: header of the single-layer candidate, no columns.
  rd_adapters::Detection n =
      rd_adapters::detect(sheet_of("s", "f", {texts({"t"}), texts({"甲", "乙", "丙"}), texts({"1", "2", "3"})}));
  // When no kind matched at all, the column map is empty, but hi and header still come from
  // find_header: the single-text title row scores 0, so row 1 is chosen.
  EXPECT_TRUE(n.cols.empty());
  EXPECT_EQ(n.hi, 1u);
  EXPECT_EQ(n.header, (Texts{"甲", "乙", "丙"}));

  rd_adapters::Detection e = rd_adapters::detect(sheet_of("s", "f", {}));
  EXPECT_TRUE(e.cols.empty());
  EXPECT_TRUE(e.header.empty());
}

// The merged header adds no key here, so detection keeps the single-row header at row 0.
TEST(Detect, TwoLayerLowerRowStaysDataWhenNotMerged) {
  Sheet s = sheet_of("凭证", "x.xlsx",
                     {texts({"日期", "摘要", "借方", "", "贷方", ""}), texts({"", "", "金额", "数量", "金额", "数量"}),
                      texts({"2023-01-01", "领料", "10", "1", "", ""})});
  rd_adapters::Detection d = rd_adapters::detect(s);
  EXPECT_EQ(rd_adapters::kind_key(d.kind), "voucher");
  EXPECT_EQ(d.hi, 0u);
  // Because the header is row 0 alone, the 金额/数量 row counts as data: two rows come back, not one.
  EXPECT_EQ(rd_adapters::data_rows(s, d).size(), 2u);
}

// The names stand only in the upper row over merged cells, yet their keys (acc_code, person, vno
// and so on) resolve to those columns while hi stays at the lower row. Some amount keys such as
// debit or qty stay unmapped in these layouts, and the test pins that too.
TEST(Detect, NamesInTheUpperRowOfATwoRowHeader) {
  using KeyCols = std::vector<std::pair<std::string, std::optional<size_t>>>;
  struct Case {
    std::string name;
    Sheet sheet;
    std::string kind;
    KeyCols cols;
  } cases[] = {
      {"trial balance", sheet_of("Sheet1", "2023.xlsx", kmye_names_above()), "kmye",
       {{"acc_code", 0}, {"acc_name", 1}, {"debit", none}}},
      {"grouped payroll", sheet_of("Sheet1", "2023.xlsx", payroll_grouped()), "payroll",
       {{"person", 0}, {"dept", 1}}},
      {"quantity-amount ledger", sheet_of("Sheet1", "2023.xlsx", ledger_names_above()), "voucher",
       {{"vno", 2}, {"summary", 3}, {"debit", 6}, {"credit", 9}, {"qty", none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rd_adapters::Detection d = rd_adapters::detect(c.sheet);
    EXPECT_EQ(rd_adapters::kind_key(d.kind), c.kind) << d.why;
    for (const auto& [key, col] : c.cols) EXPECT_EQ(d.col(key), col) << key;
    // The lower header row is no data; the first data row follows it.
    EXPECT_EQ(d.hi, 1u);
    std::vector<const Row*> rows = rd_adapters::data_rows(c.sheet, d);
    // data_rows returns pointers into the sheet's own rows, which lets the test compare addresses,
    // and those pointers are valid only while the sheet lives.
    ASSERT_EQ(rows.size(), c.sheet.rows.size() - 2);
    EXPECT_EQ(rows.front(), &c.sheet.rows[2]);
  }
}

// A party column such as 客户 is not enough for a contract register. A header must also carry 合同 or
// 委托, or there must be a contract-number column. A 委托 in the sheet name alone does not qualify.
TEST(Detect, ContractRegisterNeedsContractWordsBesideTheParty) {
  struct Case {
    std::string name;
    Sheet sheet;
    std::string kind;
  } cases[] = {
      // The 委托 of the sheet name hints at contracts, yet no header is about one.
      {"staff and clients", sheet_of("委托单位通讯录", "x.xlsx", {texts({"姓名", "电话", "客户"}), texts({"张三", "139", "甲公司"})}),
       "payroll"},
      {"clients only", sheet_of("Sheet1", "x.xlsx", {texts({"电话", "客户", "地址"}), texts({"139", "甲公司", "北京"})}),
       "unknown"},
      {"合同 in a header", sheet_of("Sheet1", "x.xlsx", {texts({"合同名称", "受托方", "金额"}), texts({"测试", "乙所", "100"})}),
       "contract"},
      {"委托 in a header", sheet_of("Sheet1", "x.xlsx", {texts({"委托项目", "供应商", "金额"}), texts({"测试", "乙所", "100"})}),
       "contract"},
      {"contract number column", sheet_of("Sheet1", "x.xlsx", {texts({"登记编号", "客户", "金额"}), texts({"J1", "乙所", "100"})}),
       "contract"},
  };
  for (const Case& c : cases) {
    rd_adapters::Detection d = rd_adapters::detect(c.sheet);
    EXPECT_EQ(rd_adapters::kind_key(d.kind), c.kind) << c.name << ": " << d.why;
  }
}

// data_rows drops rows that are wholly blank (empty cells, or no cells at all) and rows naming a
// total or page-carry word. The words are found after joining cell texts without a separator
// (本年+累计, 合+计) and ignoring inner blanks (小 计). Only the leading cells are searched, so 合计 in the
// fifth cell of row 8 leaves that row as data. Words that merely share characters with a total
// word, such as 计提 or 过期页面, are kept.
TEST(DataRows, SkipsBlankAndTotalRowsKeepsOrder) {
  Sheet s = sheet_of("凭证", "x.xlsx",
                     {texts({"日期", "摘要", "借方"}),
                      texts({"2023-01-01", "领料", "10"}),
                      texts({"", "", ""}),
                      Row{},
                      texts({"", "本页合计", "10"}),
                      texts({"小 计", "", "10"}),
                      texts({"", "", "承前页"}),
                      texts({"本年", "累计", "10"}),  // split across cells, joined without separator
                      texts({"2023-01-02", "差旅", "5", "", "合计"}),
                      texts({"", "过次页", ""}),
                      texts({"2023-01-03", "办公", "7"}),
                      texts({"2023-01-04", "计提折旧", "3"}),     // 计 alone: no total word
                      texts({"2023-01-05", "过期页面费", "2"}),   // 过 and 页, yet no total word
                      texts({"合", "计", "1"})});                 // the words split over two cells
  rd_adapters::Detection d = rd_adapters::detect(s);
  ASSERT_EQ(rd_adapters::kind_key(d.kind), "voucher");
  std::vector<const Row*> rows = rd_adapters::data_rows(s, d);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], &s.rows[1]);
  // The kept rows come back in sheet order: 1, 8, 10, 11 and 12.
  EXPECT_EQ(rows[1], &s.rows[8]);
  EXPECT_EQ(rows[2], &s.rows[10]);
  EXPECT_EQ(rows[3], &s.rows[11]);
  EXPECT_EQ(rows[4], &s.rows[12]);
}

// Typed cells are never blank. A date doesn't separate the texts around it, but a number does, so
// 合 | 5 | 计 is kept. An empty cell doesn't separate, and blanks are trimmed, so 小 | (empty) | ' 计'
// forms 小计 and is dropped. A row of only full-width and ASCII spaces is blank, while a real 0 or a
// false boolean makes a row data.
TEST(DataRows, TypedCellsNeverBlankAndKeepTextsApart) {
  const CellValue date = CellValue::date({2023, 1, 5});
  const CellValue num = CellValue::real(5);
  const CellValue none;
  Sheet s = sheet_of("凭证", "x.xlsx",
                     {texts({"日期", "摘要", "借方"}),
                      Row{date, CellValue::text("合"), CellValue::text("计")},        // total words after a date
                      Row{CellValue::text("合"), num, CellValue::text("计")},         // a number keeps them apart
                      Row{CellValue::text("小"), none, CellValue::text(" 计")},       // an empty cell does not
                      Row{none, CellValue::text("\u3000"), CellValue::text(" ")},     // only blanks
                      Row{CellValue::real(0), none, CellValue::text(" ")},            // a zero is a value
                      Row{CellValue::boolean(false), CellValue::text("差旅"), num}});
  // A hand-built Detection shows that data_rows needs only the kind and header index, not a column
  // map.
  rd_adapters::Detection d;
  d.kind = rd_adapters::SheetKind::Voucher;
  d.hi = 0;
  std::vector<const Row*> rows = rd_adapters::data_rows(s, d);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], &s.rows[2]);
  EXPECT_EQ(rows[1], &s.rows[5]);
  EXPECT_EQ(rows[2], &s.rows[6]);
}

// get returns the raw cell at the key's mapped column without converting it (the real 2.5 stays a
// real). A column past the row's end, a key mapped to nullopt, and a key absent from the map all
// give an empty text cell.
TEST(Get, RawCellOrEmptyText) {
  rd_adapters::Detection d;
  d.cols["summary"] = 1;
  d.cols["far"] = 7;
  d.cols["unmapped"] = std::nullopt;
  Row row = {CellValue::text("a"), CellValue::real(2.5), CellValue(), CellValue(), CellValue()};
  EXPECT_EQ(rd_adapters::get(row, d, "summary"), CellValue::real(2.5));
  EXPECT_EQ(rd_adapters::get(row, d, "far"), CellValue::text(""));
  EXPECT_EQ(rd_adapters::get(row, d, "unmapped"), CellValue::text(""));
  EXPECT_EQ(rd_adapters::get(row, d, "absent"), CellValue::text(""));
}

// A printed voucher: title rows with more short texts than the header stand above it, and the
// header is the row that names summary, account and amounts, blanks inside its words or not.
TEST(FindHeader, RowNamingSummaryAccountAndAmountsOutranksTitleRows) {
  // Row 1 holds as many short texts as row 2, yet row 2 must win because it names the summary,
  // account and amount columns. The blanks inside 摘 要 and 借 方 don't stop those names from
  // matching.
  const std::vector<Row> print = {
      texts({"", "", "记账凭证"}),
      texts({"核算单位：海澄公司", "参考信息：", "2023年 第10期", "业务日期：2023-10-15", "凭证字号：记-00031", "附件数：1"}),
      texts({"摘 要", "科 目", "辅 助 账", "借 方", "贷 方"}),
      texts({"支付测试费", "5301.01.06 - 研发支出-其他相关费用", "", "3300", ""}),
  };
  EXPECT_EQ(rd_adapters::find_header(print), 2u);
  rd_adapters::Detection d = rd_adapters::detect(sheet_of("记账凭证", "p.xlsx", print));
  EXPECT_EQ(d.kind, rd_adapters::SheetKind::Voucher) << d.why;
  EXPECT_EQ(d.hi, 2u);
}

// 科目 holding codes is the code column, and the name is found beside it; 科目 holding names stays
// the name column.
TEST(Detect, AccountColumnOfCodesIsTheCodeColumn) {
  const Row head = texts({"日期", "凭证号", "摘要", "科目", "科目名称", "借方金额", "贷方金额"});
  Sheet codes = sheet_of("凭证", "eas.xlsx",
                         {head, texts({"2023-03-31", "12", "计提工资", "5301.01.01", "人员人工费用", "100", ""}),
                          texts({"2023-03-31", "12", "计提工资", "2211.01", "工资", "", "100"})});
  rd_adapters::Detection d = rd_adapters::detect(codes);
  // The data under 科目 are codes like 5301.01.01, so that column becomes acc_code and 科目名称 beside
  // it becomes acc_name.
  EXPECT_EQ(d.col("acc_code"), 3u);
  EXPECT_EQ(d.col("acc_name"), 4u);

  Sheet names = sheet_of("凭证", "j.xlsx",
                         {texts({"日期", "凭证号", "摘要", "科目", "借方金额", "贷方金额"}),
                          texts({"2023-03-31", "12", "计提工资", "研发支出-人员人工费用", "100", ""}),
                          texts({"2023-03-31", "12", "计提工资", "5301", "", "100"})});
  rd_adapters::Detection n = rd_adapters::detect(names);
  // Here 科目 mostly holds names, so it stays the name column. A single code such as 5301 in one row
  // does not turn it into a code column.
  EXPECT_EQ(n.col("acc_code"), std::nullopt);
  EXPECT_EQ(n.col("acc_name"), 3u);
}
