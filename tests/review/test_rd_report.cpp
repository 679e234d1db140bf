/*
 * Tests the HTML report. build assembles a whole page from a rd_result::Result, and each detail::
 * function renders one section fragment from the same Result. The tests fill only the fields a
 * fragment reads and match exact markup. add_entry lets the Result own each VoucherEntry and
 * indexes it in rows, and also in unknown when it is unclassified. regroup then rebuilds grouped
 * and unassigned from rows, so it must run after project keys are set and before any fragment that
 * reads groups. The text helpers are checked first, then the style sheet, the page frame, each
 * section, and finally a load in a real browser when one is installed.
 */
#include "review/rd_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/rd_result.h"
#include "util/regex.h"
#include "util/settings.h"
#include "test_support.h"
#include "util/text.h"

using rd_classify::VoucherEntry;
using rd_result::Result;

using level::Level;
namespace {

// Counts non-overlapping occurrences. The search resumes past the whole needle, so "aaaa" holds
// "aa" twice, not three times.
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Data rows of the first table in a fragment (the head row is the one <tr> inside <thead>).
size_t body_rows(const std::string& html) { return count(html, "<tr") - count(html, "<thead><tr>"); }

// Inputs for one entry. An absent cat means unclassified, and an absent key means no project.
struct EntrySpec {
  std::string summary;
  double amount;
  std::optional<std::string> cat;
  double conf = 0.98;
  std::optional<rd_project::ProjectKey> key = std::nullopt;
};

// Sets an entry up as classification would leave it. With no cat, confidence is zero and the
// reason is the no-rule text. project_by is filled only when there is a key. The returned pointer
// stays valid while r lives, so tests can change the entry afterwards and the fragments see the
// change.
VoucherEntry* add_entry(Result& r, const EntrySpec& s) {
  VoucherEntry e;
  e.date = "2024-03-01";
  e.vno = "记-001";
  e.summary = s.summary;
  e.amount = s.amount;
  e.amount_tax = s.amount;
  e.cat = s.cat;
  e.conf = s.cat ? s.conf : 0.0;
  e.set_reason(s.cat ? "科目名称命中" : "未命中任何归集规则");
  e.set_warn("");
  e.project_key = s.key;
  e.project_by = s.key ? "摘要" : "";
  // The entry is moved into r, so every field must be set before this line or through the returned
  // pointer.
  VoucherEntry* p = r.own(std::move(e));
  r.rows.push_back(p);
  // Only unclassified entries are listed in unknown.
  if (!s.cat) r.unknown.push_back(p);
  return p;
}

// auto_ picks which origin pill the projects table shows: tool-generated awaiting entry, or taken
// from the project ledger.
rd_project::Project project(const std::string& code, const std::string& name, bool auto_ = false,
                            rd_classify::ExpenseType captype = rd_project::EXPENSED) {
  rd_project::Project p;
  p.code = code;
  p.name = name;
  p.captype = captype;
  p.auto_ = auto_;
  return p;
}

// Puts each entry into the group of its key, keys in first-occurrence order.
void regroup(Result& r) {
  // Clearing first lets regroup run again after keys change.
  r.grouped.clear();
  r.unassigned = 0;
  for (auto* e : r.rows) {
    // An entry without a key is counted here and still goes into grouped below, under its empty
    // key.
    if (!e->project_key) ++r.unassigned;
    if (auto* list = rd_project::find(r.grouped, e->project_key))
      list->push_back(e);
    else
      r.grouped.push_back({e->project_key, {e}});
  }
}

// The twelve section headings the empty page must show. Each one directly follows the bar span.
const char* const HEADINGS[] = {
    "需要你处理的事",       "七大类费用构成",   "限额测算过程",
    "口径差异：从账上的研发支出，走到能加计扣除的金额", "A107012 关键行填报值", "研发项目与辅助账套数",
    "风险体检",             "费用分配说明（人员工时法）", "高新技术企业指标",
    "留存备查资料清单",     "读到了哪些表",     "凭证归集明细",
};

}  // namespace

// esc maps & < > " ' to entities. & is escaped even when it already starts an entity, so "&amp;"
// becomes "&amp;amp;". Multibyte UTF-8 text passes unchanged.
TEST(ReportText, EscapeReplacesTheFiveMarkupCharacters) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"研发费用 A&B", "研发费用 A&amp;B"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;"},
      {"\"引号\"", "&quot;引号&quot;"},
      {"&amp;", "&amp;amp;"},
      {"一二三", "一二三"},
  };
  for (const auto& c : cases) EXPECT_EQ(rd_report::esc(c.in), c.want) << c.in;
}

// The page declares UTF-8: invalid bytes (a file name in GBK) are replaced, never passed on.
TEST(ReportText, EscapeRepairsInvalidUtf8) {
  struct Case {
    std::string in, want;
  };
  // Each invalid byte becomes its own U+FFFD. A truncated three-byte sequence therefore gives two
  // replacements, and markup after a repaired byte is still escaped.
  const Case cases[] = {
      {"\xD1\xD0.csv", "\uFFFD\uFFFD.csv"},
      {"a\xFF<b", "a\uFFFD&lt;b"},
      {"\xE7\xA0", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    // Besides matching, the output must pass text::valid_utf8 as a whole.
    const std::string got = rd_report::esc(c.in);
    EXPECT_TRUE(text::valid_utf8(got)) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

// Long data texts are cut at 200 characters with "…"; the text, at most a cell's 32,767
// characters, goes into the tooltip, so a huge summary never makes a huge page.
TEST(ReportText, LongTextsAreClippedWithTheTextInTheTooltip) {
  // Length counts characters, not bytes: exactly 200 is left alone and 201 is clipped. The CJK
  // case uses 201 three-byte characters, so a byte count would clip far earlier.
  const std::string c200(200, 'a'), c201 = c200 + "b";
  EXPECT_EQ(rd_report::clipped(c200), c200);
  EXPECT_EQ(rd_report::clipped(std::string(200, 'x') + ""), std::string(200, 'x'));
  std::string cjk;
  for (int i = 0; i < 201; ++i) cjk += "研";
  // A clipped text becomes a span. Its title holds the whole escaped text, and its body holds the
  // first 200 characters plus an ellipsis.
  EXPECT_EQ(rd_report::clipped(c201), "<span title=\"" + c201 + "\">" + c200 + "…</span>");
  EXPECT_EQ(rd_report::clipped(cjk), "<span title=\"" + cjk + "\">" + text::cut(cjk, 200) + "…</span>");
  // The escaped "&lt;" counts as one character. With a leading "<", the visible part is "&lt;"
  // plus 199 more characters.
  EXPECT_EQ(rd_report::clipped("<" + c201), "<span title=\"&lt;" + c201 + "\">&lt;" + text::cut(c201, 199) + "…</span>");

  Result r;
  // A 5,000,000-character summary shows the tooltip capped at 32,767 characters, which keeps the
  // entries fragment under 40,000 bytes and the page under 200,000.
  add_entry(r, {std::string(5'000'000, 'z'), 1.0, std::string("labor")});
  const std::string html = rd_report::detail::entries(r);
  EXPECT_LT(html.size(), 40'000u);
  EXPECT_TRUE(has(html, "<span title=\"" + std::string(32767, 'z') + "\">" + std::string(200, 'z') + "…</span>"));
  EXPECT_LT(rd_report::build(r).size(), 200'000u);
}

// money rounds to two decimals and groups thousands with commas. 999.999 carries into a new group
// as 1,000.00. -0.001 rounds to zero and loses its minus sign.
TEST(ReportText, MoneyHasSeparatorsTwoDecimalsAndKeepsTheSign) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {0.0, "0.00"}, {1234.5, "1,234.50"}, {-1234567.8, "-1,234,567.80"}, {999.999, "1,000.00"}, {-0.001, "0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rd_report::money(c.in), c.want) << c.in;
}

TEST(ReportStyle, TokensAndBarColoursFollowTheirTables) {
  const std::string& css = rd_report::style_sheet();
  // Each design token must appear as name:value with no space between them.
  for (const auto& t : rd_report::TOKENS) EXPECT_TRUE(has(css, std::string(t.name) + ":" + t.value)) << t.name;
  // BAR_COLORS must follow rd_classify::CATS index for index, so a new category needs its colour
  // at the same position.
  ASSERT_EQ(rd_report::BAR_COLORS.size(), rd_classify::CATS.size());
  for (size_t i = 0; i < rd_classify::CATS.size(); ++i)
    EXPECT_EQ(rd_classify::CATS[i], rd_report::BAR_COLORS[i].cat);
  // labor gets a gradient, while entrust_os gets a flat colour.
  EXPECT_EQ(rd_report::bar_color("labor"), "linear-gradient(90deg,#E4B75C,#C89A3E)");
  EXPECT_EQ(rd_report::bar_color("entrust_os"), "#E0645C");
  // The fragments use these class names and media queries, so the sheet must define each one.
  for (const char* sel : {".alert.red", ".fnd.yellow", ".tag.green", "tr.cb-r", "td.n", ".tw{", ".rbar", "footer{",
                          "@media (max-width:1040px)", "@media print", ".p-ok", ".p-low", ".p-no", ".mono2"})
    EXPECT_TRUE(has(css, sel)) << sel;
  // Fonts that Debian-family desktops have, before the generic family.
  const std::string f = rd_report::TOKENS[13].value;
  EXPECT_EQ(std::string(rd_report::TOKENS[13].name), "--f");
  size_t last = 0;
  // Each font must start no earlier than the previous one, so the generic family stays last.
  for (const char* font : {"\"Noto Sans CJK SC\"", "\"WenQuanYi Micro Hei\"", "\"Source Han Sans SC\"", "sans-serif"}) {
    const size_t at = f.find(font);
    ASSERT_NE(at, std::string::npos) << font;
    EXPECT_GE(at, last) << font;
    last = at;
  }
}

TEST(ReportStyle, OnlyTheEntryListScrollsAndPaperShowsEverything) {
  const std::string& css = rd_report::style_sheet();
  // The plain frame has no height limit; the scroll box is the entry list's alone.
  const size_t tw = css.find(".tw{");
  ASSERT_NE(tw, std::string::npos);
  // The substring runs from ".tw{" to its first closing brace, covering only the plain frame's own
  // rule.
  EXPECT_FALSE(has(css.substr(tw, css.find('}', tw) - tw), "max-height"));
  const size_t print = css.find("@media print{");
  ASSERT_NE(print, std::string::npos);
  // Everything from the print media query on is taken as the paper rules.
  const std::string paper = css.substr(print);
  for (const char* rule : {"max-height:none", "overflow:visible", "thead{display:table-header-group}",
                           "break-inside:avoid"})
    EXPECT_TRUE(has(paper, rule)) << rule;

  Result r;
  r.year = "2024";
  add_entry(r, {"领料", 10.0, std::string("material")});
  // limit_steps returns nothing without a step, so one step is added to make it render its frame.
  r.limit.emplace();
  r.limit->add("人员", "a", 1.0, "");
  // The entries open in the scrolling frame, and the limit steps in the plain one.
  EXPECT_EQ(rd_report::detail::entries(r).rfind("<div class=\"tw scroll\">", 0), 0u);
  EXPECT_EQ(rd_report::detail::limit_steps(r).rfind("<div class=\"tw\">", 0), 0u);
}

// rich turns each complete pair of ** into <b>…</b>, drops a leftover unpaired **, and escapes the
// text in between.
TEST(ReportText, RichRendersPairedEmphasisAndDropsStrayMarks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"**必须按工时占比拆分**，且", "<b>必须按工时占比拆分</b>，且"},
      {"a **b** c **d**", "a <b>b</b> c <b>d</b>"},
      {"留存 **10 年** 起算**", "留存 <b>10 年</b> 起算"},
      {"**<x>**", "<b>&lt;x&gt;</b>"},
      {"**", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rd_report::rich(c.in), c.out) << c.in;
}

// On paper: A4 with the title at the head and "第 n 页 / 共 m 页" at the foot of every page, and
// no bordered box around a table that could be left empty at a page's end.
TEST(ReportPage, PrintsOnA4WithTitleAndPageNumbers) {
  Result r;
  r.year = "2024";
  const std::string page = rd_report::build(r);
  EXPECT_TRUE(has(page, "@page{size:A4;"));
  // The year is spliced into the running header printed on each page.
  EXPECT_TRUE(has(page, "@top-center{content:\"研发费用归集报告 · 2024 年度\""));
  EXPECT_TRUE(has(page, "@bottom-center{content:\"第 \" counter(page) \" 页 / 共 \" counter(pages) \" 页\""));
  EXPECT_TRUE(has(page, ".tw,.tw.scroll{max-height:none;overflow:visible;border:0;border-radius:0}"));
  // The @page rule must sit in the head, before </head>.
  EXPECT_LT(page.find("@page{"), page.find("</head>"));
}

TEST(ReportPage, EmptyResultStillRendersEveryBlock) {
  // A Result with only a year must still produce the full page frame, all 13 sections, and the
  // placeholder texts for empty data.
  Result r;
  r.year = "2024";
  const std::string page = rd_report::build(r);
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  EXPECT_TRUE(has(page, "<html lang=\"zh-CN\">"));
  EXPECT_TRUE(has(page, "<meta charset=\"utf-8\">"));
  EXPECT_TRUE(has(page, "<title>研发费用归集报告 2024 — Quorvix</title>"));
  EXPECT_TRUE(has(page, "<h1>研发费用归集报告 · 2024 年度<span class=\"badge\">Quorvix</span></h1>"));
  EXPECT_TRUE(has(page, "读取 0 个文件 · 识别为「通用格式」 · 生成时间 "));
  EXPECT_EQ(count(page, "<body"), 1u);
  EXPECT_EQ(count(page, "<body>"), 1u);
  EXPECT_EQ(count(page, "<section>"), 13u);
  for (const char* h : HEADINGS) EXPECT_TRUE(has(page, std::string("<span class=\"bar\"></span>") + h)) << h;
  // Cards without a form, the quiet alert, no composition, the missing timesheet.
  EXPECT_TRUE(has(page, "研发项目 / 辅助账套数"));
  EXPECT_TRUE(has(page, "<div class=\"alert info\"><b>提示</b>未发现需要处理的问题。</div>"));
  EXPECT_TRUE(has(page, "没有归集到任何费用。"));
  EXPECT_TRUE(has(page, "<b>缺件</b>"));
  EXPECT_TRUE(has(page, "未命中任何体检规则。"));
  // These fragments return the empty string for an empty Result, yet the page still holds 13
  // sections, as checked above.
  EXPECT_EQ(rd_report::detail::limit_steps(r), "");
  EXPECT_EQ(rd_report::detail::caliber(r), "");
  EXPECT_EQ(rd_report::detail::form_summary(r), "");
  EXPECT_EQ(rd_report::detail::projects(r), "");
  EXPECT_EQ(rd_report::detail::head_badges(r), "");
  // The table of sheets read has its head row even with no sheet.
  EXPECT_TRUE(has(page, "<th>文件</th><th>工作表</th><th>识别为</th><th>行数</th><th>判定依据</th>"));

  // The time has minute precision as YYYY-MM-DD HH:MM, followed by a newline and the
  // local-generation line. The pattern is static, so it compiles once.
  static const regex::Regex TIME("生成时间 \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}\\n· 本报告在本机生成，数据未上传");
  EXPECT_TRUE(TIME.search(page));
}

TEST(ReportPage, EmptyYearLeavesTwoBlanks) {
  Result r;
  const std::string page = rd_report::build(r);
  // With no year, the spaces around the spliced value remain, leaving two spaces in the title and
  // in the heading.
  EXPECT_TRUE(has(page, "<title>研发费用归集报告  — Quorvix</title>"));
  EXPECT_TRUE(has(page, "<h1>研发费用归集报告 ·  年度"));
}

TEST(ReportPage, SelfContainedWithNoOutsideReference) {
  Result r;
  r.year = "2024";
  const std::string page = rd_report::build(r);
  // Any of these strings would make the page load a file or network resource. Styles must be
  // inline, with no script, image or web font.
  for (const char* bad : {"<link", "@import", "<script", "src=", "href=", "http:", "https:", "url(", "<img",
                          "@font-face"})
    EXPECT_FALSE(has(page, bad)) << bad;
}

TEST(ReportPage, FooterCarriesTheFixedLinesAndTheVendor) {
  Result r;
  const std::string page = rd_report::build(r);
  // given(v) yields only the vendor parts that a settings file actually supplied.
  const auto& v = settings::vendor();
  EXPECT_TRUE(has(page, "本报告由「Quorvix」在本机生成，全部数据未离开本机。<br>\n"));
  EXPECT_TRUE(has(page, "<b>不构成税务咨询意见，也不是税收执法或申请享受政策的依据</b>；研发活动的认定权在企业"));
  EXPECT_TRUE(has(page, "主要依据：《2021版研发支出辅助账》填写说明、财税〔2015〕119号、\n国家税务总局公告2017年第40号、"));
  // The vendor line holds what a settings file gave, and is left out without one.
  std::string line;
  // The expected line joins the escaped parts with " · ", as the footer does.
  for (const auto& part : settings::given(v)) line += (line.empty() ? "" : " · ") + rd_report::esc(part);
  // Without any given part, the footer ends right after the policy-guide line.
  if (line.empty())
    EXPECT_TRUE(has(page, "《研发费用加计扣除政策执行指引（2.0版）》。<br>\n</div></footer>"));
  else
    EXPECT_TRUE(has(page, line + "\n</div></footer>"));
  // None of the settings defaults may reach the page.
  for (const auto& placeholder : {settings::defaults().name, settings::defaults().address, settings::defaults().phone})
    EXPECT_FALSE(has(page, placeholder)) << placeholder;
}

TEST(ReportPage, HostileDataIsEscapedEverywhere) {
  // The same markup-laden text goes into every field that reaches the page. No script tag or
  // onload attribute may survive, and the document must keep one body.
  const std::string evil = "<script>x&\"'</script><body onload=1>";
  const std::string safe = rd_report::esc(evil);
  Result r;
  r.year = evil;
  r.vendor = evil;
  r.warnings.push_back({Level::Red, evil});
  r.warnings.push_back({Level::Info, evil});
  r.findings.push_back(rd_check::Finding(Level::Red, "R01", evil, evil, evil, evil));
  rd_project::ProjectKey key{"P1", rd_project::EXPENSED};
  r.projects.push_back(project("P1", evil));
  auto* e = add_entry(r, {evil, 100.0, std::string("labor"), 0.98, key});
  e->set_warn(evil);
  e->set_reason(evil);
  e->vno = evil;
  // Grouping runs after the entry gets its key, so the projects fragment sees it.
  regroup(r);
  rd_io::Sheet sheet;
  sheet.name = evil;
  sheet.src = evil;
  r.sheets.push_back(sheet);
  rd_adapters::Detection det;
  det.kind = rd_adapters::SheetKind::Voucher;
  det.why = evil;
  // detected stores a pointer into sheets, so it is taken only after the last push_back into
  // sheets.
  r.detected.push_back({&r.sheets.back(), det});
  rd_hitech::Indicator ind;
  ind.name = evil;
  ind.note = evil;
  r.hitech.push_back(ind);
  rd_caliber::BridgeLine line{rd_caliber::LineKind::Base, evil, 1.0, evil};
  r.caliber.push_back(line);
  rd_alloc::AllocResult a;
  a.projects = {evil};
  rd_alloc::AllocRow row;
  row.person = evil;
  row.dept = evil;
  row.hours = {{evil, 8.0}};
  row.ratio = {{evil, 1.0}};
  row.total_hours = 8.0;
  a.rows.push_back(row);
  r.alloc = a;

  const std::string page = rd_report::build(r);
  EXPECT_FALSE(has(page, "<script"));
  EXPECT_FALSE(has(page, "onload=1>"));
  EXPECT_EQ(count(page, "<body"), 1u);
  // The escaped form must appear at least 14 times across all these fields.
  EXPECT_GE(count(page, safe), 14u);
}

TEST(ReportKpis, WithoutFormCountsEntriesLedgersAndUnassigned) {
  // Without a form there are four cards. The total is the classified amounts only, 1,000 + 234.5 =
  // 1,234.50, leaving out the unclassified 50. The ledger count is 2, from keys that differ only
  // in expense type; the keyless group is not counted.
  Result r;
  r.year = "2024";
  rd_project::ProjectKey k1{"P1", rd_project::EXPENSED}, k2{"P1", rd_project::CAPITALISED};
  add_entry(r, {"工资", 1000.0, std::string("labor"), 0.98, k1});
  add_entry(r, {"材料", 234.5, std::string("material"), 0.98, k2});
  add_entry(r, {"杂项", 50.0, std::nullopt});
  regroup(r);
  const std::string html = rd_report::detail::kpis(r);
  EXPECT_EQ(count(html, "<div class=\"card kpi\">"), 4u);
  EXPECT_TRUE(has(html, "<div class=\"lab\">本年归集研发费用</div><div class=\"val t-gold\">1,234.50</div>"
                        "<div class=\"u\">2024 年度 · 共 3 笔凭证</div>"));
  EXPECT_TRUE(has(html, "<div class=\"val t-blue\">2</div><div class=\"u\">按「项目 × 支出类型」各一套</div>"));
  EXPECT_TRUE(has(html, "<div class=\"lab\">已归类凭证</div><div class=\"val t-teal\">2</div><div class=\"u\">未归类 1 笔</div>"));
  EXPECT_TRUE(has(html, "<div class=\"lab\">未确定项目</div><div class=\"val t-red\">1</div>"));
  // kpis reads unassigned as stored rather than recounting, and zero turns the card teal.
  r.unassigned = 0;
  EXPECT_TRUE(has(rd_report::detail::kpis(r), "<div class=\"lab\">未确定项目</div><div class=\"val t-teal\">0</div>"));
}

TEST(ReportKpis, WithFormShowsRowsRateAndSaving) {
  Result r;
  r.year = "2023";
  add_entry(r, {"工资", 2000.0, std::string("labor"), 0.98, rd_project::ProjectKey{"P1", rd_project::EXPENSED}});
  regroup(r);
  rd_form::Form f;
  f.set(40, 2000.0);
  f.set(50, 100.0);
  f.set(51, 1234567.8);
  // saving is set by hand to 1,234,567.80 × 25% = 308,641.95. kpis only prints it.
  f.saving = 308641.95;
  r.form = f;
  std::string html = rd_report::detail::kpis(r);
  EXPECT_TRUE(has(html, "<div class=\"val t-blue\">2,000.00</div><div class=\"u\">2023 年度 · 1 笔凭证 · 1 套辅助账</div>"));
  EXPECT_TRUE(has(html, "<div class=\"lab\">年度研发费用小计</div><div class=\"val t-gold\">2,000.00</div>"
                        "<div class=\"u\">A107012 第40行</div>"));
  EXPECT_TRUE(has(html, "<div class=\"val t-gold\">1,234,567.80</div><div class=\"u\">A107012 第51行 · 加计比例 100%</div>"));
  EXPECT_TRUE(has(html, "<div class=\"lab\">预计减免税额</div><div class=\"val t-teal\">308,641.95</div>"
                        "<div class=\"u\">按 25% 税率测算，非申报表内容</div>"));
  // The tax_rate in the extra profile replaces the default 25% in the card's label.
  r.extra = rd_extra::Extra::make({{"tax_rate", 15.0}});
  EXPECT_TRUE(has(rd_report::detail::kpis(r), "按 15% 税率测算"));
}

TEST(ReportAlerts, SortedStablyByLevelWithTags) {
  Result r;
  // Levels sort Red, Yellow, Green, Info, and input order holds within a level (r1 before r2, i1
  // before i2). Each piece must be found after the end of the previous one.
  r.warnings = {{Level::Info, "i1"}, {Level::Green, "g1"}, {Level::Red, "r1"},
                {Level::Yellow, "y1"}, {Level::Red, "r2"}, {Level::Info, "i2"}};
  const std::string html = rd_report::detail::alerts(r);
  const std::vector<std::string> order = {
      "<div class=\"alert red\"><b>必须处理</b><span>r1</span></div>",
      "<div class=\"alert red\"><b>必须处理</b><span>r2</span></div>",
      "<div class=\"alert yellow\"><b>建议处理</b><span>y1</span></div>",
      "<div class=\"alert green\"><b>机会</b><span>g1</span></div>",
      "<div class=\"alert info\"><b>提示</b><span>i1</span></div>",
      "<div class=\"alert info\"><b>提示</b><span>i2</span></div>",
  };
  size_t at = 0;
  for (const auto& piece : order) {
    size_t found = html.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found + piece.size();
  }
}

TEST(ReportCatRank, OrderWidthsAndShares) {
  // Only classified totals are ranked: 0.01 + 1,000 + 1,000 − 20 = 1,980.01, so 1,000 is 50.5%.
  // Bar width is relative to the largest total, so both 1,000 bars reach 100%. The 0.01 and −20
  // totals get the 1.5% minimum.
  Result r;
  add_entry(r, {"a", 0.01, std::string("other")});
  add_entry(r, {"b", 1000.0, std::string("material")});
  add_entry(r, {"c", 1000.0, std::string("labor")});
  add_entry(r, {"d", -20.0, std::string("design")});
  add_entry(r, {"e", 500.0, std::nullopt});
  const std::string html = rd_report::detail::cat_rank(r);
  EXPECT_EQ(count(html, "<div class=\"rrow\">"), 4u);
  // Ties keep the ledger-column order: labor before material.
  const size_t labor = html.find("人员人工费用"), material = html.find("直接投入费用"),
               other = html.find("其他相关费用"), design = html.find("新产品设计费等");
  EXPECT_LT(labor, material);
  EXPECT_LT(material, other);
  EXPECT_LT(other, design);
  EXPECT_TRUE(has(html, "width:100.0%;background:linear-gradient(90deg,#E4B75C,#C89A3E)"));
  EXPECT_TRUE(has(html, "width:100.0%;background:#7FB6E0"));
  EXPECT_TRUE(has(html, "width:1.5%;background:#E4B75C"));
  EXPECT_TRUE(has(html, "width:1.5%;background:#9C8FD8"));
  // Shares of the grand total 1,980.01 (the unclassified line is not in it).
  EXPECT_TRUE(has(html, "<div class=\"rv\">1,000.00<span class=\"faint\"> · 50.5%</span></div>"));
  EXPECT_TRUE(has(html, "<div class=\"rv\">-20.00<span class=\"faint\"> · -1.0%</span></div>"));
}

TEST(ReportCatRank, OnlyReversalsKeepTheMinimumBar) {
  Result r;
  add_entry(r, {"a", -10.0, std::string("labor")});
  add_entry(r, {"b", -30.0, std::string("material")});
  const std::string html = rd_report::detail::cat_rank(r);
  // With every total negative, each bar takes the minimum instead of a ratio to the largest: −30
  // against −10 would be 300%.
  EXPECT_EQ(count(html, "width:1.5%"), 2u);
  EXPECT_FALSE(has(html, "width:300"));
}

TEST(ReportCatRank, TotalsCompareAsCents) {
  // A booking and its reversal leave a binary residue (0.1 + 0.2 − 0.3); it is no amount and gets
  // no bar. 0.1 + 0.2 and 0.3 are the same amount, so the ledger-column order breaks the tie.
  Result r;
  for (double v : {0.1, 0.2, -0.3}) add_entry(r, {"x", v, std::string("other")});
  for (double v : {0.1, 0.2}) add_entry(r, {"x", v, std::string("material")});
  add_entry(r, {"x", 0.3, std::string("labor")});
  const std::string html = rd_report::detail::cat_rank(r);
  // other sums to a residue that rounds to zero cents, so it gets no row. labor and material both
  // total 0.30, each 50% of 0.60.
  EXPECT_EQ(count(html, "<div class=\"rrow\">"), 2u);
  EXPECT_FALSE(has(html, "其他相关费用"));
  EXPECT_LT(html.find("人员人工费用"), html.find("直接投入费用"));
  EXPECT_EQ(count(html, "width:100.0%"), 2u);
  EXPECT_EQ(count(html, "0.30<span class=\"faint\"> · 50.0%</span>"), 2u);
}

TEST(ReportCatRank, CancellingAmountsDivideByOne) {
  Result r;
  add_entry(r, {"a", 100.0, std::string("labor")});
  add_entry(r, {"b", -100.0, std::string("material")});
  const std::string html = rd_report::detail::cat_rank(r);
  // The totals cancel to zero, so the share divides by one: 100 / 1 × 100 = 10000.0%.
  EXPECT_TRUE(has(html, "100.00<span class=\"faint\"> · 10000.0%</span>"));
}

TEST(ReportLimit, StepValuesByKindRatiosSixDecimalsMoneyTwo) {
  // The value format follows the step. "ratio" steps show six decimals, whole steps show an
  // integer, and all others are money with two decimals, zero and negatives included. Labels are
  // escaped and set in bold.
  Result r;
  rd_limit::LimitResult lim;
  lim.add("人员 <A>", "a × 10%", 1234.5, "财税〔2015〕119号");
  lim.add("比例", "x ÷ y", 0.714285714, "公告", "ratio");
  lim.add("零", "0", 0.0, "");
  lim.add("负小数", "-", -0.5, "");
  lim.add("负金额", "-", -12345.678, "");
  lim.add("项目数", "n", 3.0, "");
  // whole is set after add, on the step just added.
  lim.steps.back().whole = true;
  r.limit = lim;
  const std::string html = rd_report::detail::limit_steps(r);
  EXPECT_TRUE(has(html, "<th>步骤</th><th>算式</th><th>金额</th><th>政策依据</th>"));
  EXPECT_EQ(body_rows(html), 6u);
  EXPECT_TRUE(has(html, "<tr><td><b>人员 &lt;A&gt;</b></td><td class=\"mono2\">a × 10%</td><td class=\"n\">1,234.50</td>"
                        "<td class=\"faint\">财税〔2015〕119号</td></tr>"));
  for (const char* v : {">0.714286<", ">0.00<", ">-0.50<", ">-12,345.68<", ">3<"})
    EXPECT_TRUE(has(html, v)) << v;
  EXPECT_FALSE(has(html, "0.000000")) << "a zero amount is money, not a ratio";
  r.limit->steps.clear();
  // An empty step list gives an empty fragment.
  EXPECT_EQ(rd_report::detail::limit_steps(r), "");
}

TEST(ReportCaliber, RowClassesAndMinusSign) {
  Result r;
  // Each line kind maps to a row class: Base cb-b, Minus cb-m, Subtotal cb-s, Result cb-r, Memo
  // cb-o.
  r.caliber = {{rd_caliber::LineKind::Base, "账面研发支出", 1000.0, "科目余额"},
               {rd_caliber::LineKind::Minus, "减：不予加计", 200.0, "依据 <x>"},
               {rd_caliber::LineKind::Subtotal, "小计", 800.0, ""},
               {rd_caliber::LineKind::Result, "加计扣除额", 800.0, ""},
               {rd_caliber::LineKind::Memo, "备注", 0.0, ""},
               {rd_caliber::LineKind::Minus, "减：冲回", -1000.0, ""},
               {rd_caliber::LineKind::Minus, "减：无", 0.0, ""}};
  const std::string html = rd_report::detail::caliber(r);
  EXPECT_TRUE(has(html, "<th>项目</th><th>金额</th><th>说明 / 政策依据</th>"));
  EXPECT_TRUE(has(html, "<tr class=\"cb-b\"><td>账面研发支出</td><td class=\"n\">1,000.00</td><td class=\"faint\">科目余额</td></tr>"));
  EXPECT_TRUE(has(html, "<tr class=\"cb-m\"><td>减：不予加计</td><td class=\"n\">-200.00</td><td class=\"faint\">依据 &lt;x&gt;</td></tr>"));
  for (const char* c : {"<tr class=\"cb-s\">", "<tr class=\"cb-r\">", "<tr class=\"cb-o\">"})
    EXPECT_TRUE(has(html, c)) << c;
  // One sign only: a negative deduction adds back, a zero one is plain zero.
  EXPECT_TRUE(has(html, "<td>减：冲回</td><td class=\"n\">1,000.00</td>"));
  EXPECT_TRUE(has(html, "<td>减：无</td><td class=\"n\">0.00</td>"));
  EXPECT_FALSE(has(html, "--"));
  // Without a limit result the bridge has no checks to fail.
  EXPECT_TRUE(has(html, "<div style=\"margin-top:14px\">\n<div class=\"alert info\"><b>校验</b><span>差异桥 0 项校验全部通过，"
                        "每一步减了多少都对得上。</span></div>"));
}

TEST(ReportForm, KeyRowsHighlightsAndChecks) {
  Result r;
  rd_form::Form f;
  // Row 1 takes an integer value, which shows that form cells hold more than doubles.
  f.set(1, 3LL);
  f.set(2, 1000.0, "第3+7行");
  // monostate leaves row 28 blank, so it is left out of the table.
  f.set(28, std::monostate{});
  f.set(40, 1500.0, "<合计>");
  f.set(51, 1500.0);
  f.checks = {{true, "表内1", ""}, {true, "表内2", ""}};
  r.form = f;
  std::string html = rd_report::detail::form_summary(r);
  EXPECT_TRUE(has(html, "<th>行次</th><th>项目</th><th>金额</th><th>数据来源 / 计算依据</th>"));
  EXPECT_EQ(body_rows(html), 3u);  // rows 2, 40, 51; 28 is blank, 1 is not a key row
  std::string label2;
  // The label is looked up in ROWS, so the test follows the row table rather than copying its
  // text.
  for (const auto& d : rd_form::ROWS)
    if (d.no == 2) label2 = d.label;
  EXPECT_TRUE(has(html, "<tr><td class=\"n\">2</td><td>" + rd_report::esc(label2) +
                            "</td><td class=\"n\">1,000.00</td><td class=\"faint\">第3+7行</td></tr>"));
  // Rows 40 and 51 get the highlight background, while row 2 shows plain above.
  EXPECT_EQ(count(html, "<tr style=\"background:rgba(228,183,92,.07)\"><td class=\"n\">"), 2u);
  EXPECT_TRUE(has(html, "<td class=\"faint\">&lt;合计&gt;</td>"));
  EXPECT_TRUE(has(html, "<td class=\"n\">51</td>"));
  EXPECT_TRUE(has(html, "<b>校验</b><span>表内关系与辅助账对账共 2 项，全部通过。</span>"));

  r.form->checks.push_back({false, "第36行对账", "差 0.05"});
  html = rd_report::detail::form_summary(r);
  // One failing check turns the alert red and joins its name and detail with a full-width space.
  EXPECT_TRUE(has(html, "<div class=\"alert red\"><b>校验未通过</b><span>第36行对账　差 0.05</span></div>"));
  EXPECT_FALSE(has(html, "全部通过"));
}

TEST(ReportProjects, SortedKeysCountsAmountsAndCategories) {
  // Rows are expected in the order P1, P2, then the project without a code; an entry without a key
  // adds no row.
  Result r;
  rd_project::ProjectKey kb{"P2", rd_project::EXPENSED}, ka{"P1", rd_project::CAPITALISED}, kn{"无编号项目", rd_project::EXPENSED};
  r.projects = {project("P2", "乙项目"), project("P1", "甲项目", true, rd_project::CAPITALISED), project("", "无编号项目")};
  auto* e = add_entry(r, {"工资", 100.0, std::string("labor"), 0.98, kb});
  // amount_tax differs from amount to show which one the table sums. The P2 total is 90 + 50 + 10
  // = 150, and the unclassified 70 is counted as an entry but not summed.
  e->amount_tax = 90.0;
  add_entry(r, {"材料", 50.0, std::string("material"), 0.98, kb});
  add_entry(r, {"工资2", 10.0, std::string("labor"), 0.98, kb});
  add_entry(r, {"杂项", 70.0, std::nullopt, 0.0, kb});
  add_entry(r, {"折旧", 30.0, std::string("depr"), 0.98, ka});
  add_entry(r, {"外协", 5.0, std::string("entrust_cn"), 0.98, kn});
  add_entry(r, {"无主", 1.0, std::string("other")});
  regroup(r);
  const std::string html = rd_report::detail::projects(r);
  EXPECT_TRUE(has(html, "<th>项目编号</th><th>项目名称</th><th>完成情况</th><th>支出类型</th><th>凭证数</th>"
                        "<th>归集金额</th><th>涉及费用类别</th>"));
  EXPECT_EQ(body_rows(html), 3u);
  EXPECT_LT(html.find("<td class=\"c\">P1</td>"), html.find("<td class=\"c\">P2</td>"));
  EXPECT_LT(html.find("<td class=\"c\">P2</td>"), html.find("无编号项目"));
  EXPECT_TRUE(has(html, "<tr><td class=\"c\">P1</td><td>甲项目 <span class=\"pill p-low\">自动生成·待补录</span></td><td>未结束</td>"
                        "<td>资本化</td><td class=\"n\">1</td><td class=\"n\">30.00</td><td class=\"faint\">折旧费用</td></tr>"));
  // Four entries, the unclassified one counted but not summed; categories by code point, once each.
  EXPECT_TRUE(has(html, "<td>乙项目 <span class=\"pill p-ok\">来自立项台账</span></td><td>未结束</td><td>费用化</td>"
                        "<td class=\"n\">4</td><td class=\"n\">150.00</td><td class=\"faint\">人员人工费用、直接投入费用</td>"));
  // A project without a code shows an empty code cell. Its key uses the project name in the code
  // field.
  EXPECT_TRUE(has(html, "<tr><td class=\"c\"></td><td>无编号项目 "));
  EXPECT_TRUE(has(html, "<td class=\"faint\">委托境内研发</td>"));
}

TEST(ReportFindings, CountsAndBlocks) {
  // The count cards come first. Titles pass through rich, so ** turns into bold nested in the
  // title's own bold. Empty detail, basis or action blocks are left out: Y11 has only its head,
  // and G21 adds only its basis.
  Result r;
  r.findings = {rd_check::Finding(Level::Red, "R01", "行业**负面清单**", "细节", "财税〔2015〕119号", "改"),
                rd_check::Finding(Level::Yellow, "Y11", "摘要太短"),
                rd_check::Finding(Level::Green, "G21", "可享", "", "公告", "")};
  const std::string html = rd_report::detail::findings(r);
  EXPECT_TRUE(has(html, "<div class=\"grid k3\" style=\"margin-bottom:18px\">"));
  EXPECT_TRUE(has(html, "<div class=\"lab\">红 · 会被否，必须改</div><div class=\"val t-red\">1</div>"
                        "<div class=\"u\">不解决不建议直接申报</div>"));
  EXPECT_TRUE(has(html, "<div class=\"lab\">黄 · 会被问，建议补</div><div class=\"val t-gold\">1</div>"));
  EXPECT_TRUE(has(html, "<div class=\"val t-teal\">1</div><div class=\"u\">共 24 条规则</div>"));
  EXPECT_TRUE(has(html, "<div class=\"fnd red\"><div class=\"fh\"><span class=\"tag red\">红 · 必须改</span>"
                        "<span class=\"code\">R01</span><b>行业<b>负面清单</b></b></div><div class=\"fd\">细节</div>"
                        "<div class=\"fb\"><i>政策依据</i>财税〔2015〕119号</div><div class=\"fa\"><i>整改动作</i>改</div></div>"));
  EXPECT_TRUE(has(html, "<span class=\"tag yellow\">黄 · 建议补</span><span class=\"code\">Y11</span><b>摘要太短</b></div></div>"));
  EXPECT_TRUE(has(html, "<span class=\"tag green\">绿 · 是机会</span><span class=\"code\">G21</span><b>可享</b></div>"
                        "<div class=\"fb\"><i>政策依据</i>公告</div></div>"));
}

TEST(ReportHeadBadges, FindingCountsAndDossierToPrepare) {
  Result r;
  r.findings = {rd_check::Finding(Level::Red, "R01", "a"), rd_check::Finding(Level::Red, "R02", "b"),
                rd_check::Finding(Level::Green, "G21", "c")};
  r.dossier = {{"A1", "自主研发", "立项决议", "需准备", "", "", ""},
               {"A2", "自主研发", "辅助账", "已生成", "", "", ""}};
  // The badges show the count per level and the dossier items still marked as to be prepared. A
  // zero count gets a plain badge without colour.
  const std::string html = rd_report::detail::head_badges(r);
  EXPECT_TRUE(has(html, "<div style=\"display:flex;flex-wrap:wrap;gap:8px;margin-top:12px\">"));
  EXPECT_TRUE(has(html, "color:#E0645C\">体检 红 2</span>"));
  EXPECT_TRUE(has(html, "<span class=\"badge\">黄 0</span>"));
  EXPECT_TRUE(has(html, "color:#45C592\">绿 1</span>"));
  EXPECT_TRUE(has(html, "<span class=\"badge\">备查待准备 1 项</span>"));
  r.findings.clear();
  r.dossier[0].state = "有依据";
  // With no findings and nothing left to prepare, the whole strip disappears.
  EXPECT_EQ(rd_report::detail::head_badges(r), "");
}

TEST(ReportAlloc, PersonRowsProjectCellsAndSalary) {
  // Columns follow the projects order. A cell shows hours and the rounded share, with the
  // allocated salary below when has_salary is set: 100 / 150 shows 67% and 50 / 150 shows 33%. A
  // project the person has no hours in shows a dash.
  Result r;
  rd_alloc::AllocResult a;
  a.projects = {"甲", "乙", "丙"};
  rd_alloc::AllocRow one;
  one.person = "张三";
  one.dept = "研发部";
  one.hours = {{"乙", 1200.0}};
  one.ratio = {{"乙", 1.0}};
  one.total_hours = 1200.0;
  one.salary = 90000.0;
  one.alloc = {{"乙", 90000.0}};
  rd_alloc::AllocRow two;
  two.person = "李四";
  two.hours = {{"甲", 100.0}, {"丙", 50.0}};
  two.ratio = {{"甲", 100.0 / 150.0}, {"丙", 50.0 / 150.0}};
  two.total_hours = 150.0;
  two.salary = 3000.0;
  two.alloc = {{"甲", 2000.0}, {"丙", 1000.0}};
  a.rows = {one, two};
  a.has_salary = true;
  r.alloc = a;
  std::string html = rd_report::detail::alloc(r);
  EXPECT_TRUE(has(html, "<th>姓名</th><th>部门</th><th>研发总工时</th><th>甲</th><th>乙</th><th>丙</th><th>人工费用合计</th>"));
  EXPECT_TRUE(has(html, "<tr><td>张三</td><td class=\"faint\">研发部</td><td class=\"n\">1,200h</td>"
                        "<td class=\"n faint\">—</td><td class=\"n\">1,200h · 100%<br><span class=\"faint\">90,000.00</span></td>"
                        "<td class=\"n faint\">—</td><td class=\"n\">90,000.00</td></tr>"));
  EXPECT_TRUE(has(html, "<td class=\"n\">100h · 67%<br><span class=\"faint\">2,000.00</span></td>"));
  EXPECT_TRUE(has(html, "<td class=\"n\">50h · 33%<br>"));
  EXPECT_TRUE(has(html, "<p class=\"faint\" style=\"margin-top:10px\">分摊方法：某人某项目分摊金额 = 该人可归集人工费用 × 该人该项目工时占比。"));

  // Without salary, the total column and every amount disappear, leaving hours and share.
  r.alloc->has_salary = false;
  html = rd_report::detail::alloc(r);
  EXPECT_FALSE(has(html, "人工费用合计"));
  EXPECT_FALSE(has(html, "90,000.00"));
  EXPECT_TRUE(has(html, "<td class=\"n\">1,200h · 100%</td>"));

  r.alloc->rows.clear();
  // With no rows, the fragment becomes only the yellow alert for the missing timesheet.
  html = rd_report::detail::alloc(r);
  EXPECT_EQ(html.rfind("<div class=\"alert yellow\"><b>缺件</b><span>未找到考勤/工时表，无法生成《费用分配说明》。", 0), 0u);
  EXPECT_TRUE(has(html, "——这是稽查与高企复审最常见的缺件之一。</span></div>"));
}

TEST(ReportHitech, ThresholdAndVerdictPills) {
  // A threshold prints as a whole percent. The row with no value and a zero threshold shows
  // no-data for both value and verdict and a dash for the threshold. An empty list gives an empty
  // fragment.
  Result r;
  rd_hitech::Indicator met, failed, unknown;
  met.name = "研发费用占比";
  met.value = 5.5;
  met.threshold = 5.0;
  met.ok = true;
  failed.name = "科技人员占比";
  failed.value = 8.0;
  failed.threshold = 10.0;
  failed.ok = false;
  unknown.name = "高新收入占比";
  unknown.threshold = 0.0;
  unknown.note = "缺收入";
  r.hitech = {met, failed, unknown};
  const std::string html = rd_report::detail::hitech(r);
  EXPECT_TRUE(has(html, "<th>指标</th><th>本期</th><th>门槛</th><th>结论</th><th>说明</th>"));
  EXPECT_TRUE(has(html, "<tr><td>研发费用占比</td><td class=\"n\">5.50%</td><td class=\"n\">5%</td>"
                        "<td><span class=\"pill p-ok\">达标</span></td>"));
  EXPECT_TRUE(has(html, "<td class=\"n\">10%</td><td><span class=\"pill p-no\">不达标</span></td>"));
  EXPECT_TRUE(has(html, "<tr><td>高新收入占比</td><td class=\"n\">数据不足</td><td class=\"n\">—</td>"
                        "<td><span class=\"pill p-low\">数据不足</span></td><td class=\"faint\">缺收入</td></tr>"));
  r.hitech.clear();
  EXPECT_EQ(rd_report::detail::hitech(r), "");
}

TEST(ReportDossier, CountsInCodePointOrderAndPills) {
  // The summary counts items per state in code point order, joined by full-width spaces. Pills
  // follow state: 已生成 ok, 有依据 low, 需准备 no, 不适用 plain.
  Result r;
  r.dossier = {{"A1", "自主研发", "立项决议", "已生成", "已写", "", "无需"},
               {"A2", "自主研发", "人员名单", "不适用", "", "", ""},
               {"B1", "委托境外", "合同", "有依据", "", "", ""},
               {"C1", "通用", "说明", "已生成", "", "", ""}};
  std::string html = rd_report::detail::dossier(r);
  EXPECT_EQ(html.rfind("<div class=\"alert info\"><b>备查</b><span>共 4 项：不适用 1　已生成 2　有依据 1。"
                       "留存期自汇算清缴期结束次日起 <b>10 年</b>（国家税务总局公告2018年第23号）。</span></div>", 0),
            0u);
  EXPECT_TRUE(has(html, "<th>编号</th><th>适用情形</th><th>资料名称</th><th>状态</th><th>本次情况</th><th>怎么准备</th>"));
  EXPECT_TRUE(has(html, "<tr><td class=\"n\">A1</td><td class=\"faint\">自主研发</td><td>立项决议</td>"
                        "<td><span class=\"pill p-ok\">已生成</span></td><td class=\"faint\">已写</td><td class=\"faint\">无需</td></tr>"));
  EXPECT_TRUE(has(html, "<span class=\"pill\">不适用</span>"));
  EXPECT_TRUE(has(html, "<span class=\"pill p-low\">有依据</span>"));

  // One item to prepare turns the alert yellow and adds how many remain.
  r.dossier.push_back({"C2", "通用", "资料", "需准备", "", "", ""});
  html = rd_report::detail::dossier(r);
  EXPECT_TRUE(has(html, "<div class=\"alert yellow\"><b>备查</b><span>共 5 项：不适用 1　已生成 2　有依据 1　需准备 1。"
                        "仍需企业自行准备 1 项。留存期"));
  EXPECT_TRUE(has(html, "<span class=\"pill p-no\">需准备</span>"));
  r.dossier.clear();
  EXPECT_EQ(rd_report::detail::dossier(r), "");
}

TEST(ReportDetected, KindPillsAndRowCounts) {
  // There is one row per detection, with the sheet's row count. An unknown kind gets the p-no
  // pill, and voucher and extra kinds get p-ok.
  Result r;
  r.sheets.resize(3);
  r.sheets[0].src = "凭证.xlsx";
  r.sheets[0].name = "Sheet1";
  r.sheets[0].rows.resize(12);
  r.sheets[1].src = "凭证.xlsx";
  r.sheets[1].name = "说明";
  r.sheets[2].src = "其他.xlsx";
  r.sheets[2].name = "信息";
  r.sheets[2].rows.resize(3);
  rd_adapters::Detection voucher, unknown, extra;
  voucher.kind = rd_adapters::SheetKind::Voucher;
  voucher.why = "命中列：日期、摘要";
  extra.kind = rd_adapters::SheetKind::Extra;
  r.detected = {{&r.sheets[0], voucher}, {&r.sheets[1], unknown}, {&r.sheets[2], extra}};
  const std::string html = rd_report::detail::detected(r);
  EXPECT_EQ(body_rows(html), 3u);
  EXPECT_TRUE(has(html, "<tr><td>凭证.xlsx</td><td>Sheet1</td><td><span class=\"pill p-ok\">" +
                            rd_adapters::kind_cn(rd_adapters::SheetKind::Voucher) + "</span></td><td class=\"n\">12</td>"
                            "<td class=\"faint\">命中列：日期、摘要</td></tr>"));
  EXPECT_TRUE(has(html, "<td><span class=\"pill p-no\">" + rd_adapters::kind_cn(rd_adapters::SheetKind::Unknown) + "</span></td><td class=\"n\">0</td>"));
  EXPECT_TRUE(has(html, "<td><span class=\"pill p-ok\">研发加计扣除其他信息表</span></td><td class=\"n\">3</td>"));
  // Three sheets from two distinct sources count as two files read.
  EXPECT_TRUE(has(rd_report::build(r), "读取 2 个文件"));

  // Files that could not be read are listed as 未读取, with their reason.
  r.unread = {{"加密.xlsx", rd_io::ENCRYPTED}, {"大表.csv", rd_io::too_large("一行超过 16384 列")}};
  const std::string listed = rd_report::detail::detected(r);
  EXPECT_EQ(body_rows(listed), 5u);
  EXPECT_TRUE(has(listed, "<tr><td>加密.xlsx</td><td class=\"faint\">—</td><td><span class=\"pill p-no\">未读取</span></td>"
                          "<td class=\"n faint\">—</td><td class=\"faint\">" + std::string(rd_io::ENCRYPTED) + "</td></tr>"));
  EXPECT_TRUE(has(listed, "<td class=\"faint\">超过读取上限（一行超过 16384 列）</td></tr>"));
}

TEST(ReportEntries, CellsPillsAndProjects) {
  // The category pill depends on confidence: 0.9 and up is ok, lower is low, and unclassified is
  // "待确认". The project cell shows the project code, or the key's name for a project without a
  // code. A key that matches no project, or no key, shows the unassigned pill.
  Result r;
  rd_project::ProjectKey coded{"P1", rd_project::EXPENSED}, named{"无编号", rd_project::EXPENSED}, ghost{"P9", rd_project::EXPENSED};
  r.projects = {project("P1", "甲"), project("", "无编号")};
  struct Case {
    double conf;
    std::optional<std::string> cat;
    std::optional<rd_project::ProjectKey> key;
    std::string cat_pill, project_cell;
  };
  const Case cases[] = {
      {0.9, std::string("labor"), coded, "<span class=\"pill p-ok\">人员人工费用</span>", "<td class=\"c\">P1</td>"},
      {0.89, std::string("entrust_os"), named, "<span class=\"pill p-low\">委托境外研发</span>", "<td class=\"c\">无编号</td>"},
      {0.0, std::nullopt, ghost, "<span class=\"pill p-no\">待确认</span>",
       "<td class=\"c\"><span class=\"pill p-no\">未分配</span></td>"},
      {0.98, std::string("depr"), std::nullopt, "<span class=\"pill p-ok\">折旧费用</span>",
       "<td class=\"c\"><span class=\"pill p-no\">未分配</span></td>"},
  };
  for (const auto& c : cases) {
    // Each case uses a fresh Result, so the fragment holds only that entry's row.
    Result one;
    one.projects = r.projects;
    add_entry(one, {"摘要", 12.3, c.cat, c.conf, c.key});
    const std::string html = rd_report::detail::entries(one);
    EXPECT_TRUE(has(html, "<td>" + c.cat_pill + "</td>" + c.project_cell)) << c.conf;
  }
  // An absent confidence counts as zero.
  Result noconf;
  auto* e = add_entry(noconf, {"摘要", 1.0, std::string("labor")});
  // An absent confidence drops a classified entry to the low pill.
  e->conf.reset();
  EXPECT_TRUE(has(rd_report::detail::entries(noconf), "<span class=\"pill p-low\">人员人工费用</span>"));

  Result full;
  full.projects = r.projects;
  auto* w = add_entry(full, {"领料 <A&B>", -1234.5, std::string("material"), 0.92, coded});
  // The warning shows as a red note under the escaped summary.
  w->set_warn("注意：可能是生产领料");
  const std::string html = rd_report::detail::entries(full);
  EXPECT_TRUE(has(html, "<th>日期</th><th>凭证号</th><th>摘要</th><th>金额</th><th>归入类别</th><th>项目</th><th>归类依据</th>"));
  EXPECT_TRUE(has(html, "<tr><td class=\"c\">2024-03-01</td><td class=\"c\">记-001</td><td>领料 &lt;A&amp;B&gt;<div class=\"faint\" "
                        "style=\"color:#E0645C\">注意：可能是生产领料</div></td><td class=\"n\">-1,234.50</td>"));
  EXPECT_TRUE(has(html, "<td class=\"faint\">科目名称命中</td></tr>"));
}

TEST(ReportEntries, CapAtFourHundredWithNote) {
  struct Case {
    size_t n;
    bool note;
  };
  // The list is capped at 400 rows. The note appears only from 401 entries on and states the full
  // count.
  for (const Case c : {Case{399, false}, Case{400, false}, Case{401, true}}) {
    Result r;
    for (size_t i = 0; i < c.n; ++i) add_entry(r, {"x", 1.0, std::string("labor")});
    const std::string html = rd_report::detail::entries(r);
    EXPECT_EQ(body_rows(html), std::min<size_t>(c.n, 400)) << c.n;
    EXPECT_EQ(has(html, "<p class=\"faint\">仅显示前 400 笔，共 " + std::to_string(c.n) + " 笔。完整明细见导出的辅助账。</p>"),
              c.note)
        << c.n;
  }
}

// Loads a full page in a real browser when one is installed: it must parse into one body, with
// the key figures in the rendered text and nothing loaded from elsewhere.
TEST(ReportBrowser, HeadlessChromiumRendersThePage) {
  // When both paths exist, the later one wins.
  std::string browser;
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (std::filesystem::exists(p)) browser = p;
  // A missing browser skips the test rather than failing it.
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed; browser check skipped";

  Result r;
  r.year = "2024";
  rd_project::ProjectKey key{"P1", rd_project::EXPENSED};
  r.projects = {project("P1", "新材料 <研发>")};
  add_entry(r, {"研发人员工资", 123456.78, std::string("labor"), 0.98, key});
  regroup(r);
  r.warnings.push_back({Level::Red, "缺少立项决议"});
  test_support::TempDir dir;
  const auto page = dir / "report.html";
  test_support::write_file(page, rd_report::build(r));

  // A profile directory inside the temp dir keeps the run apart from any existing browser profile.
  const auto profile = dir / "profile";
  // --dump-dom prints the parsed DOM to stdout, which is what the checks read. The other flags
  // turn off background networking, updates and sync.
  const auto run = test_support::run(
      browser, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run",
                "--user-data-dir=" + profile.string(), "--dump-dom", "file://" + page.string()});
  // A browser that fails to start or prints nothing also skips the test.
  if (run.code != 0 || run.out.empty()) GTEST_SKIP() << "chromium could not start: " << run.err.substr(0, 300);
  const std::string& dom = run.out;
  EXPECT_EQ(count(dom, "<body"), 1u);
  EXPECT_EQ(count(dom, "<section>"), 13u);
  EXPECT_TRUE(has(dom, "123,456.78"));
  // The name's angle brackets come back escaped in the DOM, so the browser read them as text, not
  // tags.
  EXPECT_TRUE(has(dom, "新材料 &lt;研发&gt;"));
  EXPECT_TRUE(has(dom, "<b>必须处理</b><span>缺少立项决议</span>"));
  for (const char* bad : {"<script", "<link", "<img", "src=", "href="}) EXPECT_FALSE(has(dom, bad)) << bad;
}
