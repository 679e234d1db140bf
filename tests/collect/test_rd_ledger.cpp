/*
 * Tests the R&D expense ledger writers: write_ledger lays out one project's classified voucher
 * entries as a sheet and returns per-category totals, write_summary turns a list of projects and
 * their totals into one summary sheet, and export_all runs both over grouped entries, naming
 * ledger files with detail::safe_name. Each test builds entries with the Entries fixture and
 * projects with proj, writes to a TempDir, then reopens the file with xlsx_layout::Book to check
 * values, styles, merges, widths, heights and print setup. The totals write_ledger returns are
 * what the summary rows show, so ledger and summary checks depend on the same rounding.
 */
#include "collect/rd_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <map>
#include <set>

#include "collect/rd_ledger_notes.h"
#include "util/text.h"
#include "test_support.h"
#include "xlsx_layout.h"
#include "util/xlsx_style.h"

namespace fs = std::filesystem;
using rd_classify::EntryList;
using rd_classify::VoucherEntry;
using rd_project::Project;
using rd_project::ProjectKey;
using xlsx_layout::Book;

namespace {

// Maps a 0-based column index to its letter; only single letters are produced, which covers A..N,
// the widest sheet here.
std::string col_name(int c) { return std::string(1, char('A' + c)); }

// ---- Fixtures ---------------------------------------------------------------------------------------

struct Entries {
  // A deque keeps each entry at a fixed address as more are appended, so the pointers held in list
  // and the references add returns stay valid.
  std::deque<VoucherEntry> store;
  EntryList list;
  // The tax amount starts equal to the book amount; tests that need them to differ change it
  // afterwards. A null category leaves cat unset with confidence 0, which the export tests treat
  // as an unclassified entry that never reaches a ledger.
  VoucherEntry& add(const char* cat, double amount, std::string summary = "测试", std::string date = "2023-01-05",
                    std::string vno = "记-001") {
    VoucherEntry e;
    e.date = std::move(date);
    e.vtype = "记";
    e.vno = std::move(vno);
    e.summary = std::move(summary);
    e.amount = amount;
    e.amount_tax = amount;
    if (cat) {
      e.cat = cat;
      e.conf = 0.92;
    } else {
      e.conf = 0.0;
    }
    store.push_back(std::move(e));
    list.push_back(&store.back());
    return store.back();
  }
};

// The completion state is left at its default, which the summary shows as 未结束; the expense type
// label goes through rd_classify::expense_of.
Project proj(std::string code, std::string name, std::string captype = "费用化") {
  Project p;
  p.code = std::move(code);
  p.name = std::move(name);
  p.captype = rd_classify::expense_of(captype);
  return p;
}

// Totals is searched linearly by key. A missing key records a non-fatal failure and returns NaN,
// so an equality check that follows fails too instead of matching 0.
double total_of(const rd_ledger::Totals& t, const std::string& k) {
  for (const auto& [key, v] : t)
    if (key == k) return v;
  ADD_FAILURE() << "no total for " << k;
  return NAN;
}

}  // namespace

// Path separators, reserved characters and control bytes each become '_', so "\r\n" gives two
// underscores; surrounding spaces are trimmed; an empty or blank result becomes 未命名. The limit
// counts characters, not bytes: six Han characters cut at 4 keep four whole ones.
TEST(RdLedger, SafeName) {
  struct Case {
    std::string in;
    size_t limit;
    std::string out;
  } cases[] = {
      {"P2023/01", 60, "P2023_01"},
      {"a\\b:c*d?e\"f<g>h|i", 60, "a_b_c_d_e_f_g_h_i"},
      {"x\r\ny\tz", 60, "x__y_z"},
      {"   ", 60, "未命名"},
      {"", 60, "未命名"},
      {"  新材料 ", 60, "新材料"},
      {"一二三四五六", 4, "一二三四"},
      {std::string("名\0称\x01\x1f\x7f", 10), 60, "名_称___"},  // a NUL would end the path early
  };
  for (const auto& c : cases) EXPECT_EQ(rd_ledger::detail::safe_name(c.in, c.limit), c.out) << c.in;
}

// Body rows start at 7. Entry 1 lands in G (labor), entry 2 in H (material) and entry 3 in G
// again, so the total row is 10.
TEST(RdLedger, ThreeEntryLedgerRowsAndValues) {
  test_support::TempDir tmp;
  Entries es;
  // A summary that starts with '=' must be stored as plain text and not become a formula.
  es.add("labor", 1234.5, "=SUM(A1) 工资", "2023-01-05", "记-002");
  es.add("material", -50.5, "冲回材料", "2023-01-06", "记-010");
  es.add("labor", 0.1, "社保", "2023-02-01", "");
  es.store[2].amount_tax.reset();  // tax amount missing: the book amount stands in
  fs::path path = tmp / "l.xlsx";
  auto totals = rd_ledger::write_ledger(path.string(), proj("P2023-01", "新材料研发项目"), es.list);

  Book b(path);
  // Body rows 7..9: voucher fields as text, amounts as numbers in E, F and the category column.
  EXPECT_EQ(b.value("A7"), "2023-01-05");
  EXPECT_TRUE(b.at("A7").is_text);
  EXPECT_EQ(b.value("B7"), "记");
  EXPECT_EQ(b.value("C7"), "记-002");
  EXPECT_EQ(b.value("D7"), "=SUM(A1) 工资");
  EXPECT_TRUE(b.at("D7").is_text);
  EXPECT_FALSE(b.at("D7").has_formula);
  EXPECT_DOUBLE_EQ(b.number("E7"), 1234.5);
  EXPECT_DOUBLE_EQ(b.number("F7"), 1234.5);
  EXPECT_DOUBLE_EQ(b.number("G7"), 1234.5);
  EXPECT_DOUBLE_EQ(b.number("H8"), -50.5);  // a reversal keeps its sign
  EXPECT_DOUBLE_EQ(b.number("F9"), 0.1);
  // An empty voucher number leaves the number cell empty.
  EXPECT_EQ(b.value("C9"), "");
  // Columns H..N of row 7 are empty because entry 1 only fills G.
  for (int c = 7; c <= 13; ++c) {
    EXPECT_TRUE(b.has(col_name(c) + "7")) << "empty category cells are still bordered";
    EXPECT_EQ(b.value(col_name(c) + "7"), "");
    EXPECT_TRUE(b.style(col_name(c) + "7").border);
  }

  // Total row 10, signature row 11, notes 13..34.
  EXPECT_EQ(b.value("A10"), "合计金额");
  EXPECT_TRUE(b.merges.count("A10:D10"));
  // Book-amount total: 1234.5 - 50.5 + 0.1 = 1184.1. Column G sums the two labor entries: 1234.5 +
  // 0.1 = 1234.6.
  EXPECT_DOUBLE_EQ(b.number("E10"), 1184.1);
  EXPECT_DOUBLE_EQ(b.number("F10"), 1184.1);
  EXPECT_DOUBLE_EQ(b.number("G10"), 1234.6);
  EXPECT_DOUBLE_EQ(b.number("H10"), -50.5);
  // Category columns with no entries still show 0 in the total row.
  for (int c = 8; c <= 13; ++c) EXPECT_EQ(b.value(col_name(c) + "10"), "0") << col_name(c);
  EXPECT_EQ(b.value("A11"), "会计主管：");
  EXPECT_EQ(b.value("K11"), "录入人：");
  EXPECT_FALSE(b.style("A11").border);
  // Row 12 stays blank between the signature row and the notes.
  EXPECT_FALSE(b.has("A12"));
  // The built-in notes fill one merged A:N row each from row 13; no row follows the last one.
  const auto& notes = rd_ledger_notes::builtin();
  for (size_t i = 0; i < notes.size(); ++i) {
    std::string r = std::to_string(13 + i);
    EXPECT_EQ(b.value("A" + r), notes[i]) << "row " << r;
    EXPECT_TRUE(b.merges.count("A" + r + ":N" + r)) << "row " << r;
  }
  EXPECT_FALSE(b.has("A" + std::to_string(13 + notes.size())));

  // Returned totals are sums of the rounded tax amounts, in CATS order, all eight present.
  ASSERT_EQ(totals.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(totals[i].first, rd_classify::CATS[i]);
  EXPECT_DOUBLE_EQ(total_of(totals, "labor"), 1234.5 + 0.1);
  EXPECT_DOUBLE_EQ(total_of(totals, "material"), -50.5);
  EXPECT_EQ(total_of(totals, "entrust_os"), 0.0);
}

TEST(RdLedger, TotalsAreNotRoundedAgainButCellsAre) {
  test_support::TempDir tmp;
  Entries es;
  es.add("other", 0.1);
  es.add("other", 0.2);
  es.add("design", 2.675);  // the cell and the sum take the rounded value 2.67 (binary value below the tie)
  es.store[0].amount_tax = 0.104;  // the tax amount is what the category column collects
  fs::path path = tmp / "l.xlsx";
  // An empty project code still yields a ledger.
  auto totals = rd_ledger::write_ledger(path.string(), proj("", "无编号项目"), es.list);
  EXPECT_EQ(total_of(totals, "other"), 0.1 + 0.2);
  EXPECT_EQ(total_of(totals, "design"), 2.67);
  Book b(path);
  EXPECT_DOUBLE_EQ(b.number("E7"), 0.1);
  EXPECT_DOUBLE_EQ(b.number("F7"), 0.1);
  EXPECT_DOUBLE_EQ(b.number("L7"), 0.1);
  EXPECT_DOUBLE_EQ(b.number("L10"), 0.3);
  EXPECT_DOUBLE_EQ(b.number("K9"), 2.67);
}

// With a single entry the body is row 7, the total row 8, the signature row 9 and the notes start
// at row 11.
TEST(RdLedger, HeaderLayout) {
  test_support::TempDir tmp;
  Entries es;
  es.add("labor", 1);
  Project p = proj("P2023-01", "新材料研发项目");
  // The completion text set here is what I3 shows.
  p.done = "已结束";
  fs::path path = tmp / "l.xlsx";
  rd_ledger::write_ledger(path.string(), p, es.list);
  Book b(path);

  EXPECT_NE(b.workbook_xml.find("name=\"研发支出辅助账\""), std::string::npos);
  struct TextCase {
    const char* ref;
    const char* text;
  } texts[] = {
      {"A1", "附件1"},         {"A2", "2021版研发支出辅助账"},
      {"A3", "项目编号："},    {"D3", "P2023-01"},
      {"F3", "项目名称："},    {"G3", "新材料研发项目"},
      {"H3", "完成情况："},    {"I3", "已结束"},
      {"J3", "支出类型："},    {"K3", "费用化"},
      {"M3", "金额单位：元"},  {"A4", "凭证信息"},
      {"E4", "会计凭证记载金额"}, {"F4", "税法规定的归集金额"},
      {"G4", "费用明细（税法规定）"}, {"G5", "人员人工费用"},
      {"H5", "直接投入费用"},  {"I5", "折旧费用"},
      {"J5", "无形资产摊销"},  {"K5", "新产品设计费等"},
      {"L5", "其他相关费用"},  {"M5", "委托研发费用"},
      {"A6", "日期"},          {"B6", "种类"},
      {"C6", "号数"},          {"D6", "摘要"},
      {"M6", "委托境内机构或个人进行研发活动所发生的费用"},
      {"N6", "委托境外机构进行研发活动所发生的费用"},
  };
  for (const auto& t : texts) EXPECT_EQ(b.value(t.ref), t.text) << t.ref;
  // L3 holds no text but keeps its border, so the row 3 frame stays closed.
  EXPECT_EQ(b.value("L3"), "");
  EXPECT_TRUE(b.style("L3").border);

  std::set<std::string> merges_expected = {"A2:N2", "A3:C3", "D3:E3", "M3:N3", "A4:D5", "E4:E6", "F4:F6",
                                           "G4:N4", "G5:G6", "H5:H6", "I5:I6", "J5:J6", "K5:K6", "L5:L6",
                                           "M5:N5", "A8:D8"};
  const auto& notes = rd_ledger_notes::builtin();
  for (size_t i = 0; i < notes.size(); ++i) {
    const std::string r = std::to_string(11 + i);
    merges_expected.insert("A" + r + ":N" + r);
  }
  // The merge set must match exactly, so any extra merged range fails the test.
  EXPECT_EQ(b.merges, merges_expected);

  // Column widths A..N; the note rows wrap against their sum because each note merges A:N.
  const double widths[] = {11.5, 4.75, 14.1, 51.6, 12.6, 18.1, 13.0, 13.75, 11.4, 11.4, 11.4, 11.4, 12.75, 12.1};
  ASSERT_EQ(b.cols.size(), 14u);
  for (int c = 0; c < 14; ++c) xlsx_layout::expect_width(b, c + 1, widths[c]);
  // The header's heights, row 3 raised for the project name (7 characters in a 13-unit cell: two
  // lines) and row 6 for M6 (42 units over 12.75: four lines), and each note row that takes more
  // than one line over the merged width A:N.
  std::map<int, double> heights{
      {2, 29}, {3, xlsx_style::lines_height(2, 10)}, {4, 27}, {5, 36}, {6, std::max(60.0, xlsx_style::lines_height(4, 10))}};
  // Note heights are computed at font size 9 over the full merged width, the same way the writer
  // is expected to measure them.
  double notes_width = 0;
  for (double w : widths) notes_width += w;
  for (size_t i = 0; i < notes.size(); ++i)
    if (int n = xlsx_style::lines(notes[i], notes_width, 9); n > 1)
      heights[11 + static_cast<int>(i)] = xlsx_style::lines_height(n, 9);
  EXPECT_TRUE(heights.count(13));  // paragraph 3 holds a line break
  // Exact map equality also proves that rows not listed, body and total rows included, carry no
  // explicit height.
  EXPECT_EQ(b.heights, heights);

  // The pane splits below row 6, so the six header rows stay in view while scrolling.
  EXPECT_NE(b.sheet_xml.find("<pane ySplit=\"6\" topLeftCell=\"A7\""), std::string::npos);
  EXPECT_NE(b.sheet_xml.find("showGridLines=\"0\""), std::string::npos);
  EXPECT_NE(b.sheet_xml.find("orientation=\"landscape\""), std::string::npos);
  EXPECT_NE(b.sheet_xml.find("horizontalCentered=\"1\""), std::string::npos);

  // Fonts, alignments, borders of representative cells.
  struct StyleCase {
    const char* ref;
    double size;
    bool bold;
    bool border;
    const char* halign;
    const char* valign;
    bool wrap;
    const char* fmt;
  } styles[] = {
      {"A1", 10, false, false, "left", "center", true, ""},
      {"A2", 16, true, false, "center", "center", true, ""},
      {"N2", 16, true, false, "center", "center", true, ""},  // no border on any cell of row 2
      {"A3", 10, true, true, "left", "center", true, ""},
      {"D3", 10, false, true, "left", "center", true, ""},
      {"I3", 10, false, true, "center", "center", true, ""},
      {"M3", 10, false, true, "right", "center", false, ""},
      {"N3", 10, false, true, "right", "center", false, ""},
      {"D5", 10, true, true, "center", "center", true, ""},
      {"A7", 10, false, true, "center", "center", true, ""},
      {"D7", 10, false, true, "left", "center", true, ""},
      {"E7", 10, false, true, "right", "center", false, "#,##0.00"},
      {"B8", 10, true, true, "center", "center", true, ""},
      {"E8", 10, true, true, "right", "center", false, "#,##0.00"},
      {"N8", 10, true, true, "right", "center", false, "#,##0.00"},
      {"K9", 10, false, false, "left", "center", true, ""},
      {"N11", 9, false, false, "left", "top", true, ""},
  };
  // Every sampled cell uses the same font; size, weight, border, alignment, wrap and number format
  // vary by region.
  for (const auto& s : styles) {
    const xlsx_layout::Xf& x = b.style(s.ref);
    EXPECT_EQ(x.font, "宋体") << s.ref;
    EXPECT_EQ(x.size, s.size) << s.ref;
    EXPECT_EQ(x.bold, s.bold) << s.ref;
    EXPECT_EQ(x.border, s.border) << s.ref;
    EXPECT_EQ(x.halign, s.halign) << s.ref;
    EXPECT_EQ(x.valign, s.valign) << s.ref;
    EXPECT_EQ(x.wrap, s.wrap) << s.ref;
    EXPECT_EQ(x.num_fmt, s.fmt) << s.ref;
    EXPECT_FALSE(x.solid) << s.ref;  // the official form has no shading
  }
}

// Summary rows start at 4: columns A..D hold code, name, completion and expense type, E..L the
// eight categories in CATS order and M the row total.
TEST(RdLedger, SummaryWorkbook) {
  test_support::TempDir tmp;
  Project a = proj("P1", "甲研发");
  Project c = proj("P2", "乙研发", "资本化");
  c.done = "已结束";
  auto zero = [] {
    rd_ledger::Totals t;
    for (auto k : rd_classify::CATS) t.emplace_back(std::string(k), 0.0);
    return t;
  };
  // Index 0 goes to E, index 5 to J and index 7 to L.
  rd_ledger::Totals ta = zero(), tc = zero();
  ta[0].second = 100.004;
  ta[5].second = 0.006;
  tc[0].second = 200.004;
  tc[7].second = -1.5;
  fs::path path = tmp / "s.xlsx";
  rd_ledger::write_summary(path.string(), {{a, ta}, {c, tc}});
  Book b(path);

  EXPECT_NE(b.workbook_xml.find("name=\"辅助账汇总表\""), std::string::npos);
  EXPECT_EQ(b.value("A1"), "2021版研发支出辅助账汇总表");
  EXPECT_EQ(b.value("A2"), "金额单位：元");
  for (int col = 0; col < 13; ++col) EXPECT_EQ(b.value(col_name(col) + "3"), rd_ledger::SUM_COLS[col].title);
  ASSERT_EQ(b.cols.size(), 13u);
  for (int col = 0; col < 13; ++col) xlsx_layout::expect_width(b, col + 1, rd_ledger::SUM_COLS[col].width);

  struct Row {
    const char* code;
    const char* name;
    const char* done;
    const char* captype;
  } rows[] = {{"P1", "甲研发", "未结束", "费用化"}, {"P2", "乙研发", "已结束", "资本化"}};
  for (int i = 0; i < 2; ++i) {
    std::string r = std::to_string(4 + i);
    EXPECT_EQ(b.value("A" + r), rows[i].code);
    EXPECT_EQ(b.value("B" + r), rows[i].name);
    EXPECT_EQ(b.value("C" + r), rows[i].done);
    EXPECT_EQ(b.value("D" + r), rows[i].captype);
  }
  // Each cell is rounded to cents: 100.004 shows as 100.00 and 0.006 as 0.01, so M4 = 100.00 +
  // 0.01 = 100.01.
  EXPECT_DOUBLE_EQ(b.number("E4"), 100.0);
  EXPECT_DOUBLE_EQ(b.number("J4"), 0.01);
  EXPECT_DOUBLE_EQ(b.number("M4"), 100.01);
  EXPECT_DOUBLE_EQ(b.number("E5"), 200.0);
  EXPECT_DOUBLE_EQ(b.number("L5"), -1.5);
  EXPECT_DOUBLE_EQ(b.number("M5"), 198.5);
  EXPECT_EQ(b.value("A6"), "合计");
  // E6 = 100.00 + 200.00 = 300.00; summing the raw values would give 300.008, which shows as
  // 300.01.
  EXPECT_DOUBLE_EQ(b.number("E6"), 300.0);  // sums of the rounded values
  EXPECT_DOUBLE_EQ(b.number("M6"), 298.51);
  EXPECT_TRUE(b.style("M4").bold);
  EXPECT_EQ(b.style("M4").num_fmt, "#,##0.00");
  EXPECT_FALSE(b.style("E4").bold);
  EXPECT_TRUE(b.style("E6").bold);
  EXPECT_TRUE(b.style("E6").border);
  // Row 7 is blank and the note sits at row 8 in size 9 without a border.
  EXPECT_FALSE(b.has("A7"));
  EXPECT_TRUE(text::starts_with(b.value("A8"), "注：本表按《2021版研发支出辅助账》"));
  EXPECT_EQ(b.style("A8").size, 9);
  EXPECT_FALSE(b.style("A8").border);
  EXPECT_FALSE(b.style("A1").border);
  EXPECT_EQ(b.style("A1").size, 16);
  EXPECT_EQ(b.style("A2").halign, "right");
  EXPECT_EQ(b.merges, (std::set<std::string>{"A1:M1", "A2:M2", "A6:D6", "A8:M8"}));
  // Unlike the ledger, the summary has no frozen pane.
  EXPECT_EQ(b.sheet_xml.find("<pane"), std::string::npos);
}

// Only project groups holding at least one classified entry get a file. File names are safe code,
// safe name and expense type joined by '_'. A clash gets "(2)", and the name part is cut to 40
// characters.
TEST(RdLedger, ExportAllFilesAndSkips) {
  test_support::TempDir tmp;
  Entries es;
  VoucherEntry& e1 = es.add("labor", 100);
  VoucherEntry& e2 = es.add(nullptr, 50);  // unclassified: never in a ledger
  VoucherEntry& e3 = es.add(nullptr, 70);
  VoucherEntry& e4 = es.add("other", 30);
  VoucherEntry& e5 = es.add("material", 20);
  VoucherEntry& e6 = es.add("design", 10);
  std::string long_name(50, 'n');
  std::map<ProjectKey, Project> by_key;
  for (const Project& p : {proj("P2023/01", "新材料研发项目"), proj("Q9", "只有未归类"), proj("A/B", "同名"),
                           proj("A:B", "同名"), proj("L1", long_name)})
    by_key[p.key()] = p;
  // P2023/01 keeps only e1 and Q9 holds only an unclassified entry, so Q9 yields no file. The
  // nullopt group holds entries with no project and is skipped. A/B and A:B both sanitise to A_B.
  rd_project::Grouped groups = {
      {ProjectKey{"P2023/01", rd_project::EXPENSED}, {&e1, &e2}},
      {ProjectKey{"Q9", rd_project::EXPENSED}, {&e3}},
      {std::nullopt, {&e4}},
      {ProjectKey{"A/B", rd_project::EXPENSED}, {&e4}},
      {ProjectKey{"A:B", rd_project::EXPENSED}, {&e5}},
      {ProjectKey{"L1", rd_project::EXPENSED}, {&e6}},
  };
  // The callback receives a running index and file name: indices 0..3 for the ledgers, then 4 for
  // the summary.
  std::vector<std::pair<size_t, std::string>> announced;
  auto files = rd_ledger::export_all(tmp.str(), groups, by_key,
                                     [&](size_t k, const std::string& name) { announced.emplace_back(k, name); });
  ASSERT_EQ(files.size(), 4u);
  const fs::path dir = tmp / "辅助账";
  const std::string expected[] = {"P2023_01_新材料研发项目_费用化.xlsx", "A_B_同名_费用化.xlsx",
                                  "A_B_同名_费用化(2).xlsx", "L1_" + std::string(40, 'n') + "_费用化.xlsx"};
  ASSERT_EQ(announced.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(files[i].path, (dir / expected[i]).string());
    EXPECT_TRUE(fs::exists(files[i].path)) << expected[i];
    EXPECT_EQ(announced[i], std::make_pair(i, expected[i]));
  }
  EXPECT_EQ(announced[4], std::make_pair(size_t{4}, std::string("2021版研发支出辅助账汇总表.xlsx")));
  EXPECT_EQ(files[1].project.code, "A/B");
  EXPECT_EQ(files[2].project.code, "A:B");
  // Only e1 reaches the P2023/01 ledger, so its labor total is 100 and its first total row is row
  // 8.
  EXPECT_EQ(total_of(files[0].totals, "labor"), 100.0);
  EXPECT_EQ(total_of(files[2].totals, "material"), 20.0);
  size_t n = 0;
  for (auto& f : fs::directory_iterator(dir)) (void)f, ++n;
  EXPECT_EQ(n, 4u);  // nothing for the unclassified-only group or the unassigned entries

  Book first(files[0].path);
  EXPECT_EQ(first.value("A8"), "合计金额");  // one classified entry, then the total row
  Book last(files[3].path);
  EXPECT_EQ(last.value("G3"), long_name);  // whole in the header, cut only in the file name

  // The summary sits beside the ledger folder, not inside it. Its rows 4..7 follow the file order
  // and its total is 100 + 30 + 20 + 10 = 160.
  Book sum(tmp / "2021版研发支出辅助账汇总表.xlsx");
  EXPECT_EQ(sum.value("A4"), "P2023/01");
  EXPECT_EQ(sum.value("A7"), "L1");
  EXPECT_EQ(sum.value("A8"), "合计");
  EXPECT_DOUBLE_EQ(sum.number("M8"), 160.0);
}

// Codes and names that no file system would take as they are: too long in bytes, full of path
// parts or control characters. Every ledger lands inside the ledger folder with its extension.
TEST(RdLedger, ExportFileNamesStayInsideAndWithinLimits) {
  // Each case becomes its own project with one labor entry, so every case must produce exactly one
  // file.
  test_support::TempDir tmp;
  Entries es;
  std::string han60, han50;
  for (int i = 0; i < 60; ++i) han60 += "研";
  for (int i = 0; i < 50; ++i) han50 += "发";
  struct Case {
    std::string code, name;
  };
  const Case cases[] = {
      {han60, han50},
      {"../../escape", ".."},
      {"/etc/passwd", "a\\b"},
      {"..", std::string("名\0称", 7)},
      {std::string(300, 'x'), std::string(300, 'y')},
  };
  std::map<ProjectKey, Project> by_key;
  rd_project::Grouped groups;
  for (const auto& c : cases) {
    Project p = proj(c.code, c.name);
    by_key[p.key()] = p;
    groups.push_back({p.key(), {&es.add("labor", 10)}});
  }
  const fs::path out = tmp / "pkg";
  auto files = rd_ledger::export_all(out.string(), groups, by_key);
  ASSERT_EQ(files.size(), std::size(cases));
  for (const auto& f : files) {
    const fs::path p(f.path);
    SCOPED_TRACE(f.path);
    EXPECT_EQ(p.parent_path(), out / "辅助账");
    EXPECT_EQ(p.extension(), ".xlsx");
    // The file name must fit in 255 bytes even when code and name are 300 bytes each or are
    // multi-byte Han text.
    EXPECT_LE(p.filename().string().size(), 255u);
    EXPECT_TRUE(fs::is_regular_file(p));
  }
  std::vector<std::string> listed;
  for (const auto& e : fs::recursive_directory_iterator(out)) listed.push_back(e.path().string());
  // The recursive listing must hold the five ledgers, the ledger folder and the summary and
  // nothing else, so no name escaped into another directory.
  EXPECT_EQ(listed.size(), std::size(cases) + 2);  // the ledgers, their folder and the summary
  // The first six bytes must form two whole 3-byte UTF-8 characters, so cutting the code did not
  // split a character at its start.
  EXPECT_EQ(fs::path(files[0].path).filename().string().substr(0, 6), "研研");
}

// With no classified entry, no ledger is written, yet the ledger folder is still created and no
// summary file appears.
TEST(RdLedger, ExportWithoutLedgerWritesNoSummary) {
  test_support::TempDir tmp;
  Entries es;
  VoucherEntry& e = es.add(nullptr, 10);
  std::map<ProjectKey, Project> by_key{{ProjectKey{"P1", rd_project::EXPENSED}, proj("P1", "甲")}};
  auto files = rd_ledger::export_all((tmp / "out").string(), {{ProjectKey{"P1", rd_project::EXPENSED}, {&e}}}, by_key);
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(fs::is_directory(tmp / "out" / "辅助账"));
  EXPECT_FALSE(fs::exists(tmp / "out" / "2021版研发支出辅助账汇总表.xlsx"));
}

// The summary's table and total hold the year's ledgers only; an unfinished capitalised project
// stands in a block of its own under the table, with its subtotal, and never in the total.
TEST(RdLedger, SummaryKeepsUnfinishedCapitalisedProjectsOutOfTheTotal) {
  // Index 0 is labor and index 5 is other. The second argument also counts toward each row's total
  // in M.
  test_support::TempDir tmp;
  auto totals = [](double labor, double other) {
    rd_ledger::Totals t;
    for (auto k : rd_classify::CATS) t.emplace_back(std::string(k), 0.0);
    t[0].second = labor;
    t[5].second = other;
    return t;
  };
  Project exp = proj("P1", "甲研发");
  Project waiting = proj("P1", "甲研发", "资本化");  // the same project's capitalised stage, unfinished
  Project done = proj("P2", "乙研发", "资本化");
  done.done = "已结束";
  Project waiting2 = proj("P3", "丙研发", "资本化");
  const fs::path path = tmp / "s.xlsx";
  rd_ledger::write_summary(path.string(), {{exp, totals(100, 1)}, {waiting, totals(5000, 0)},
                                           {done, totals(200, 2)}, {waiting2, totals(7000, 3)}});
  // Table rows 4..5 total to 300 and 303 at row 6. Row 7 is blank and row 8 heads the block. Rows
  // 9..10 hold the unfinished capitalised projects, and row 11 subtotals them to 5000 + 7000 =
  // 12000 and 12003. The note moves down to row 13.
  Book b(path);
  struct Row {
    int row;
    const char* a;
    const char* b;
    const char* c;
    double labor, total;
  } rows[] = {
      {4, "P1", "甲研发", "未结束", 100, 101},
      {5, "P2", "乙研发", "已结束", 200, 202},
      {6, "合计", "", "", 300, 303},
      {8, "未结束的资本化项目（不计入本年加计扣除）", "", "", NAN, NAN},
      {9, "P1", "甲研发", "未结束", 5000, 5000},
      {10, "P3", "丙研发", "未结束", 7000, 7003},
      {11, "小计", "", "", 12000, 12003},
  };
  for (const auto& r : rows) {
    const std::string n = std::to_string(r.row);
    SCOPED_TRACE(n);
    EXPECT_EQ(b.value("A" + n), r.a);
    EXPECT_EQ(b.value("B" + n), r.b);
    EXPECT_EQ(b.value("C" + n), r.c);
    if (!std::isnan(r.labor)) {
      EXPECT_DOUBLE_EQ(b.number("E" + n), r.labor);
      EXPECT_DOUBLE_EQ(b.number("M" + n), r.total);
    }
  }
  EXPECT_FALSE(b.has("A7"));
  EXPECT_TRUE(b.style("A8").bold);
  EXPECT_FALSE(b.style("A8").border);
  EXPECT_TRUE(text::starts_with(b.value("A13"), "注："));
  EXPECT_EQ(b.merges, (std::set<std::string>{"A1:M1", "A2:M2", "A6:D6", "A8:M8", "A11:D11", "A13:M13"}));
}

// A long project name is wrapped in its cell and gets the height it needs, on the ledger's header
// row and in the summary's row.
TEST(RdLedger, LongNamesWrapAndGetTheirHeight) {
  // Each Han character counts as two width units. Four characters make 8 units, which fit one line
  // in the 13-unit name cell and get no extra height. Seven make 14 units, which need two lines.
  test_support::TempDir tmp;
  struct Case {
    size_t chars;
    double ledger_row3;   // 0: the header's own 24 points
    double summary_row4;  // 0: no height of its own
  };
  const Case cases[] = {
      {4, 0, 0},
      {7, xlsx_style::lines_height(2, 10), 0},
      {50, xlsx_style::lines_height(8, 10), xlsx_style::lines_height(3, 10)},  // 100 units over 13, and over 34
  };
  for (const auto& c : cases) {
    std::string name;
    for (size_t i = 0; i < c.chars; ++i) name += "研";
    Entries es;
    es.add("labor", 1);
    const fs::path ledger = tmp / "l.xlsx", summary = tmp / "s.xlsx";
    rd_ledger::write_ledger(ledger.string(), proj("P1", name), es.list);
    rd_ledger::Totals t;
    for (auto k : rd_classify::CATS) t.emplace_back(std::string(k), 0.0);
    rd_ledger::write_summary(summary.string(), {{proj("P1", name), t}});
    Book l(ledger), s(summary);
    SCOPED_TRACE(c.chars);
    EXPECT_EQ(l.value("G3"), name);
    EXPECT_TRUE(l.style("G3").wrap);
    // Ledger row 3 always carries an explicit height, at least 24 points.
    EXPECT_EQ(l.heights.at(3), c.ledger_row3 ? c.ledger_row3 : 24);
    EXPECT_TRUE(s.style("B4").wrap);
    // A summary row gets a height only when the name wraps.
    EXPECT_EQ(s.heights.count(4) ? s.heights.at(4) : 0, c.summary_row4);
  }
}

// Ledgers and the summary print on A4 landscape, one page wide, headings on every page.
TEST(RdLedger, PrintLayout) {
  // Three entries put the body at rows 7..9, the total at 10, the signature at 11 and a blank at
  // 12, so the print area ends at row 12 plus the note count. The summary's one project gives rows
  // 4 (project), 5 (total), 6 (blank) and 7 (note).
  test_support::TempDir tmp;
  Entries es;
  for (int i = 0; i < 3; ++i) es.add("labor", 1);
  std::map<ProjectKey, Project> by_key{{ProjectKey{"P1", rd_project::EXPENSED}, proj("P1", "甲")}};
  auto files = rd_ledger::export_all(tmp.str(), {{ProjectKey{"P1", rd_project::EXPENSED}, es.list}}, by_key);
  ASSERT_EQ(files.size(), 1u);
  struct Case {
    fs::path path;
    std::string area, titles;
  } cases[] = {
      {files[0].path, "$A$1:$N$" + std::to_string(10 + 2 + rd_ledger_notes::builtin().size()), "$2:$6"},
      {tmp / "2021版研发支出辅助账汇总表.xlsx", "$A$1:$M$7", "$1:$3"},
  };
  for (const auto& c : cases) {
    Book b(c.path);
    SCOPED_TRACE(c.path.string());
    // fitToHeight 0 together with fitToPage fits the width to one page and lets the height run
    // over as many pages as needed.
    EXPECT_NE(b.sheet_xml.find("<pageSetup paperSize=\"9\" fitToHeight=\"0\" orientation=\"landscape\"/>"), std::string::npos);
    EXPECT_NE(b.sheet_xml.find("fitToPage=\"1\""), std::string::npos);
    EXPECT_NE(b.sheet_xml.find("horizontalCentered=\"1\""), std::string::npos);
    // The footer shows page number and page count; the ampersands appear XML-escaped in the sheet
    // XML.
    EXPECT_NE(b.sheet_xml.find("<oddFooter>第 &amp;P 页 共 &amp;N 页</oddFooter>"), std::string::npos);
    EXPECT_NE(b.workbook_xml.find("!" + c.area + "<"), std::string::npos) << b.workbook_xml;
    EXPECT_NE(b.workbook_xml.find("!" + c.titles + "<"), std::string::npos) << b.workbook_xml;
  }
}

// The notes of the official ledger-style workbook, row by row from "填写说明" to its end, texts
// unchanged (leading spaces and line breaks kept), replace the built-in block under every ledger.
TEST(RdLedger, NotesCopiedFromTheOfficialWorkbook) {
  // The inner block saves and closes the workbook before load reads it. Paragraphs land on rows 4,
  // 5, 7 and 8: after row 5 the step is 2, leaving the blank row 6.
  test_support::TempDir tmp;
  const fs::path official = tmp / "研发支出辅助账样式.xlsx";
  const std::vector<std::string> paragraphs = {
      "填写说明：", "    一、有关项目填写说明 ", "    （一）第一段。\n    第二行。", "    二、表内表间关系"};
  {
    xlsx_style::Book book(official.string());
    auto sh = book.add_sheet("研发支出辅助账");
    sh.text(0, 0, "2021版研发支出辅助账");
    sh.text(1, 0, "日期");
    sh.text(1, 3, "摘要");
    sh.text(2, 0, "会计主管：");
    int r = 4;
    for (const auto& p : paragraphs) {
      sh.merge(r, 0, r, 13, p);
      r += 1 + (r == 5);  // an empty row between two paragraphs is passed over
    }
    book.save();
  }
  const rd_ledger_notes::Block block = rd_ledger_notes::load(official.string());
  EXPECT_EQ(block.warning, "");
  ASSERT_EQ(block.paragraphs, paragraphs);

  Entries es;
  es.add("labor", 1);
  const fs::path ledger = tmp / "l.xlsx";
  // The loaded paragraphs replace the built-in notes. With one entry they fill rows 11..14.
  rd_ledger::write_ledger(ledger.string(), proj("P1", "甲"), es.list, block.paragraphs);
  Book b(ledger);
  for (size_t i = 0; i < paragraphs.size(); ++i) EXPECT_EQ(b.value("A" + std::to_string(11 + i)), paragraphs[i]);
  EXPECT_FALSE(b.has("A15"));
}
