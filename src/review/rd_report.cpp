/*
 * Renders one analysis result as a single HTML page that carries its own styles and print layout.
 * build writes the head from style_sheet (tokens, then rules) and print_pages. It then walks
 * BLOCKS in order, calls each block's detail function on the same result, and wraps each fragment
 * in a section with its heading and subtitle. Data text reaches the markup only through esc, rich
 * (which also turns ** pairs into bold) or clipped. The helpers _tag, _td, _pill, _table and
 * _alert insert their arguments as given, so their callers escape first.
 */
#include "review/rd_report.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <set>
#include <vector>

#include "util/money.h"
#include "ingest/rd_adapters.h"
#include "deduction/rd_caliber.h"
#include "collect/rd_decide.h"
#include "review/rd_check.h"
#include "collect/rd_classify.h"
#include "review/rd_dossier.h"
#include "deduction/rd_form.h"
#include "pipeline/rd_result.h"
#include "util/settings.h"
#include "util/text.h"

using level::Level;

namespace rd_report {

// With an empty year the name still has the underscore before ".html".
std::string file_name(const std::string& year) { return "研发费用归集报告_" + year + ".html"; }

// Written into :root as custom properties, in this order, by style_sheet; the print media rule in
// RULES overrides the colour tokens, and --f and --m are the text and number font stacks the rules
// refer to.
const std::array<Token, 15> TOKENS = {{
    {"--ground", "#0B0F14"},
    {"--surface", "#131B24"},
    {"--surface-2", "#1A2530"},
    {"--line", "#26333F"},
    {"--ink", "#EAF1F8"},
    {"--muted", "#8B99A9"},
    {"--faint", "#5C6A7A"},
    {"--gold", "#E4B75C"},
    {"--gold-deep", "#C89A3E"},
    {"--teal", "#45C592"},
    {"--danger", "#E0645C"},
    {"--blue", "#7FB6E0"},
    {"--violet", "#9C8FD8"},
    {"--f",
     "\"Noto Sans CJK SC\",\"WenQuanYi Micro Hei\",\"WenQuanYi Zen Hei\",\"Source Han Sans SC\","
     "\"Source Han Sans CN\",\"PingFang SC\",\"Microsoft YaHei\",sans-serif"},
    {"--m", "\"DejaVu Sans Mono\",\"Noto Sans Mono CJK SC\",\"SF Mono\",Consolas,ui-monospace,monospace"},
}};

// Bar fill per category code for cat_rank; a code not listed here gets bar_color's default.
const std::array<BarColor, 8> BAR_COLORS = {{
    {"labor", "linear-gradient(90deg,#E4B75C,#C89A3E)"},
    {"material", "#7FB6E0"},
    {"depr", "#45C592"},
    {"amort", "#5C6A7A"},
    {"design", "#9C8FD8"},
    {"other", "#E4B75C"},
    {"entrust_cn", "#9C8FD8"},
    {"entrust_os", "#E0645C"},
}};

namespace {

// Colours with alpha are written as rgba of the token colour: gold 228,183,92; teal 69,197,146;
// danger 224,100,92; blue 127,182,224.
const char* const RULES = R"CSS(
*{box-sizing:border-box}
body{margin:0;background:var(--ground);color:var(--ink);font-family:var(--f);font-size:15px;line-height:1.7}
.wrap{max-width:1180px;margin:0 auto;padding:0 26px}
header{background:linear-gradient(135deg,#16202C,#0E151E);border-bottom:1px solid var(--line);padding:34px 0 30px}
header h1{font-size:26px;margin:0 0 6px;letter-spacing:-.01em}
header .sub{color:var(--muted);font-size:14px}
header .badge{display:inline-block;font-family:var(--f);font-weight:400;white-space:nowrap;margin-left:10px;padding:2px 11px;border-radius:999px;background:rgba(228,183,92,.12);border:1px solid rgba(228,183,92,.3);color:var(--gold);font-size:12.5px}
section{padding:34px 0}
.ct{font-size:17px;font-weight:700;margin-bottom:16px;display:flex;align-items:center;gap:10px}
.ct .bar{width:4px;height:17px;background:var(--gold);border-radius:2px}
.ct small{color:var(--faint);font-weight:400;font-size:13px}
.grid{display:grid;gap:14px}
.k4{grid-template-columns:repeat(4,1fr)}
.k3{grid-template-columns:repeat(3,1fr)}
@media (max-width:1040px){.k4,.k3{grid-template-columns:repeat(2,1fr)}}
.grid>*{min-width:0}
.card{background:var(--surface-2);border:1px solid var(--line);border-radius:12px;padding:18px}
.kpi .lab{font-size:12.5px;color:var(--faint);margin-bottom:5px}
.kpi .val{font-family:var(--m);font-size:25px;line-height:1.15;white-space:nowrap}
.kpi .u{font-size:12px;color:var(--faint);margin-top:4px}
.t-gold{color:var(--gold)}
.t-teal{color:var(--teal)}
.t-red{color:var(--danger)}
.t-blue{color:var(--blue)}
.alert{border-radius:10px;padding:13px 16px;margin-bottom:10px;font-size:14px;border:1px solid;display:flex;gap:11px}
.alert b{flex-shrink:0;font-weight:700}
.alert.red{background:rgba(224,100,92,.09);border-color:rgba(224,100,92,.35);color:#F3B9B5}
.alert.red b{color:var(--danger)}
.alert.yellow{background:rgba(228,183,92,.09);border-color:rgba(228,183,92,.32);color:#EBD4A4}
.alert.yellow b{color:var(--gold)}
.alert.info{background:rgba(127,182,224,.08);border-color:rgba(127,182,224,.28);color:#C2DBEE}
.alert.info b{color:var(--blue)}
.alert.green{background:rgba(69,197,146,.09);border-color:rgba(69,197,146,.32);color:#B6E7D2}
.alert.green b{color:var(--teal)}
.rank{display:flex;flex-direction:column;gap:10px}
.rrow{display:grid;grid-template-columns:150px 1fr 200px;align-items:center;gap:12px;font-size:13.5px}
.rl{color:var(--muted);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.rtrack{height:11px;background:#0E151E;border-radius:6px;overflow:hidden}
.rbar{height:100%;border-radius:6px}
.rv{text-align:right;font-family:var(--m);white-space:nowrap}
table{width:100%;border-collapse:collapse;font-size:13px}
th,td{padding:9px 11px;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
th{color:var(--faint);font-weight:600;font-size:12px;letter-spacing:.04em;background:#0E151E;white-space:nowrap}
td.n{text-align:right;font-family:var(--m);white-space:nowrap}
td.c{white-space:nowrap}
tbody tr:hover td{background:rgba(255,255,255,.02)}
.tw{overflow-x:auto;border:1px solid var(--line);border-radius:12px}
.tw.scroll{max-height:520px;overflow:auto}
.tw.scroll th{position:sticky;top:0}
.pill{display:inline-block;padding:1px 8px;border-radius:5px;font-size:11.5px;white-space:nowrap}
.p-ok{color:var(--teal);background:rgba(69,197,146,.14)}
.p-low{color:var(--gold);background:rgba(228,183,92,.14)}
.p-no{color:var(--danger);background:rgba(224,100,92,.14)}
.muted{color:var(--muted)}
.faint{color:var(--faint);font-size:12.5px}
.mono2{font-family:var(--m);font-size:12px;color:var(--muted)}
.fnd{border:1px solid var(--line);border-left:3px solid var(--line);border-radius:10px;padding:14px 16px;margin-bottom:11px;background:var(--surface-2)}
.fnd.red{border-left-color:var(--danger)}
.fnd.yellow{border-left-color:var(--gold)}
.fnd.green{border-left-color:var(--teal)}
.fnd .fh{display:flex;align-items:center;gap:10px;flex-wrap:wrap;margin-bottom:8px}
.fnd .fh b{font-size:15px}
.fnd .code{font-family:var(--m);font-size:11.5px;color:var(--faint)}
.fnd .fd{color:var(--muted);font-size:13.5px;margin-bottom:8px}
.fnd .fb,.fnd .fa{position:relative;font-size:12.5px;line-height:1.75;color:var(--faint);padding-left:64px;margin-top:5px}
.fnd .fb i,.fnd .fa i{position:absolute;left:0;top:0;font-style:normal;font-size:11.5px;padding:1px 7px;border-radius:4px;background:#0E151E}
.fnd .fa{color:var(--muted)}
.fnd .fa i{color:var(--gold)}
.tag{padding:1px 9px;border-radius:5px;font-size:11.5px;font-weight:700;white-space:nowrap}
.tag.red{color:var(--danger);background:rgba(224,100,92,.14)}
.tag.yellow{color:var(--gold);background:rgba(228,183,92,.14)}
.tag.green{color:var(--teal);background:rgba(69,197,146,.14)}
tr.cb-b td,tr.cb-s td{font-weight:700;background:rgba(255,255,255,.03)}
tr.cb-r td{font-weight:700;color:var(--gold);background:rgba(228,183,92,.07)}
tr.cb-m td.n{color:var(--danger)}
tr.cb-o td{color:var(--faint)}
footer{border-top:1px solid var(--line);padding:30px 0 46px;color:var(--faint);font-size:12.5px;line-height:1.9}
@media print{
:root{--ground:#fff;--surface:#fff;--surface-2:#fff;--line:#B8C0C8;--ink:#111;--muted:#333;--faint:#555;--gold:#8A5A00;--teal:#1B7A52;--danger:#B3261E;--blue:#1F5E8C}
body{font-size:12px;line-height:1.55}
header{background:none;padding:12px 0}
section{padding:12px 0}
.wrap{max-width:none;padding:0}
.tw,.tw.scroll{max-height:none;overflow:visible;border:0;border-radius:0}
.tw>table{border:1px solid var(--line)}
.tw.scroll th{position:static}
th{background:#EEF1F4}
table{break-inside:auto}
thead{display:table-header-group}
tr,td,th{break-inside:avoid;page-break-inside:avoid}
.ct{break-after:avoid;page-break-after:avoid}
.card,.alert,.fnd{break-inside:avoid;page-break-inside:avoid}
.alert.red,.alert.yellow,.alert.info,.alert.green{background:none;color:var(--ink)}
tr.cb-b td,tr.cb-s td,tr.cb-r td,tbody tr:hover td{background:none}
.rtrack{border:1px solid var(--line)}
.rbar{-webkit-print-color-adjust:exact;print-color-adjust:exact}
.fnd .fb i,.fnd .fa i{background:none;border:1px solid var(--line)}
}
)CSS";

// Pill classes of the dossier states; "不适用" takes the plain pill.
struct StatePill {
  const char* state;
  const char* cls;
};
// Looked up by exact state text in dossier; a state missing here gets the plain pill, the same as
// "不适用".
const StatePill STATE_PILLS[] = {
    {"已生成", "p-ok"},
    {"有依据", "p-low"},
    {"需准备", "p-no"},
    {"不适用", ""},
    {"已生成，与辅助账不一致，需说明", "p-low"},
    {"可选", ""},
};

// The key rows of A107012 shown in the report, in this order; 40 and 51 are highlighted.
const int FORM_KEY_ROWS[] = {2, 28, 34, 36, 37, 38, 40, 41, 42, 43, 44, 45, 46, 47, 49, 50, 51, 52};

// Texts shown in the body.
const char* const ALLOC_MISSING =
    "未找到考勤/工时表，无法生成《费用分配说明》。指引2.0 第六章留存备查资料第（4）项明确要求"
    "「从事研发活动的人员和用于研发活动的仪器、设备、无形资产的费用分配说明（包括工作使用情况记录"
    "及费用分配计算证据材料）」——这是稽查与高企复审最常见的缺件之一。";
// Printed under the allocation table in alloc.
const char* const ALLOC_METHOD =
    "分摊方法：某人某项目分摊金额 = 该人可归集人工费用 × 该人该项目工时占比。依据《2021版研发支出辅助账》"
    "填写说明第（九）条「按合理方法在不同研发项目之间分配」。完整表格见导出的《费用分配说明_人员工时》。";

// One block of the page: heading, subtitle and the fragment under it.
struct Block {
  const char* heading;   // nullptr: no heading
  const char* subtitle;  // nullptr: no subtitle
  // Called once per build for every block, even one that is then left out for an empty fragment.
  std::string (*content)(const rd_result::Result&);
  // When false, an empty fragment still gets its section with heading and subtitle.
  bool only_with_content = false;  // left out of the page when its fragment is empty
};
// Page order. The first block has no heading, so the KPI cards sit right under the header; only
// the pending-lines and carry-forward blocks disappear when they have nothing to show.
const Block BLOCKS[] = {
    {nullptr, nullptr, detail::kpis},
    {"需要你处理的事", nullptr, detail::alerts},
    {"待确认的凭证行", "逐笔指定类别、研发项目或税法规定金额；在窗口里可以直接确认并重新计算", detail::todo, true},
    {"七大类费用构成", "依据《2021版研发支出辅助账》填写说明第（九）条", detail::cat_rank},
    {"限额测算过程", "每一步的算式、金额与政策依据都在这里，可逐行核对", detail::limit_steps},
    {"口径差异：从账上的研发支出，走到能加计扣除的金额", "每一步减了什么、依据是什么、减了多少", detail::caliber},
    {"A107012 关键行填报值", "完整 52 行见导出的《A107012 研发费用加计扣除优惠明细表》", detail::form_summary},
    {"上年结转", "读了哪份上年结转信息、改变了什么", detail::carry, true},
    {"研发项目与辅助账套数", "填写说明第（一）（五）条：按项目设账，费用化与资本化分别设账", detail::projects},
    {"风险体检", "哪一条会被查、依据是哪个文件、怎么改", detail::findings},
    {"费用分配说明（人员工时法）", "指引2.0 第六章留存备查资料第（4）项明文要求的文件", detail::alloc},
    {"高新技术企业指标", "用加计扣除口径测算，偏保守；仅作预警，不能当达标证明", detail::hitech},
    {"留存备查资料清单", "指引2.0 第六章第（三）项 · 留存期 10 年", detail::dossier},
    {"读到了哪些表", "判型结果 · 认错了可以改列名后重导", detail::detected},
    {"凭证归集明细", "每一笔的归类依据都写在最后一列", detail::entries},
};

// ---- small markup helpers ----

std::string _tag(const char* name, std::string_view cls, std::string_view inner) {
  // Class and inner text go in verbatim: callers pass escaped text or markup they built.
  std::string out = "<";
  out += name;
  if (!cls.empty()) {
    out += " class=\"";
    out += cls;
    out += '"';
  }
  out += '>';
  out += inner;
  out += "</";
  out += name;
  out += '>';
  return out;
}

std::string _td(std::string_view inner, std::string_view cls = "") { return _tag("td", cls, inner); }

// The class is "pill" plus the given one; an empty cls gives the plain pill.
std::string _pill(std::string_view cls, std::string_view escaped_text) {
  std::string c = "pill";
  if (!cls.empty()) {
    c += ' ';
    c += cls;
  }
  return _tag("span", c, escaped_text);
}

// The standard table frame; `headers` are markup (fixed texts or escaped data). Tables grow to
// their full height; only a long list (`scroll`) gets a box of its own, so no key row is hidden.
std::string _table(const std::vector<std::string>& headers, const std::string& body_rows, bool scroll = false) {
  // A scrolling table gets the "scroll" class, which the rules cap at 520px with sticky column
  // heads.
  std::string out = scroll ? "<div class=\"tw scroll\"><table><thead><tr>" : "<div class=\"tw\"><table><thead><tr>";
  for (const auto& h : headers) out += _tag("th", "", h);
  out += "</tr></thead><tbody>\n";
  out += body_rows;
  out += "</tbody></table></div>";
  return out;
}

// The level's name is both the CSS class (red, yellow, info, green) and part of the style rule
// selector, so a level without a matching ".alert.<name>" rule shows unstyled.
std::string _alert(Level lv, std::string_view tag, std::string_view span_inner) {
  std::string out = "<div class=\"alert ";
  out += level::name(lv);
  out += "\"><b>";
  out += tag;
  out += "</b><span>";
  out += span_inner;
  out += "</span></div>\n";
  return out;
}

// Escapes label, value and note itself; colour becomes the class "t-" + colour, so it must be one
// the rules define: gold, teal, red or blue.
std::string _kpi_card(const std::string& label, const std::string& value, const std::string& note,
                      std::string_view colour) {
  std::string out = "<div class=\"card kpi\"><div class=\"lab\">" + esc(label) + "</div><div class=\"val t-";
  out += colour;
  out += "\">" + esc(value) + "</div><div class=\"u\">" + esc(note) + "</div></div>\n";
  return out;
}

std::string _int(long long n) { return std::to_string(n); }

// Whole number with thousands separators ("1,234").
std::string _whole(double x) { return ::money::fmt_grouped(x, 0); }

// A line counts as classified only when it has a category and that category is not empty.
bool _classified(const rd_classify::VoucherEntry& e) { return e.cat && !e.cat->empty(); }

// The tax-law amount when one is set, otherwise the booked amount.
double _tax_amount(const rd_classify::VoucherEntry& e) { return e.amount_tax ? *e.amount_tax : e.amount; }

// Falls back to the category code itself when no short name is listed.
std::string _short_name(const std::string& cat) {
  std::string_view s = rd_classify::CAT_SHORT[cat];
  return s.empty() ? cat : std::string(s);
}


// Year-month-day hour:minute in local time; empty when the local time cannot be worked out or does
// not fit the buffer.
std::string _local_time() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return "";
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

}  // namespace

// Linear scan of the eight entries; unknown categories get the gold fill.
std::string_view bar_color(std::string_view cat) {
  for (const auto& b : BAR_COLORS)
    if (cat == b.cat) return b.fill;
  return "#E4B75C";
}

const std::string& style_sheet() {
  // Built on the first call and kept for the life of the program, so every page carries the same
  // text.
  static const std::string css = [] {
    std::string s = ":root{";
    for (size_t i = 0; i < TOKENS.size(); ++i) {
      // Semicolons go between tokens only, with none after the last.
      if (i) s += ';';
      s += TOKENS[i].name;
      s += ':';
      s += TOKENS[i].value;
    }
    s += '}';
    s += RULES;
    return s;
  }();
  return css;
}

std::string esc(std::string_view v) {
  // The page declares UTF-8: bytes that are not (a file name in GBK) become U+FFFD.
  std::string repaired;
  // Invalid UTF-8 is decoded and re-encoded first, so the escaping below only ever runs over valid
  // UTF-8.
  if (!text::valid_utf8(v)) {
    repaired = text::encode(text::decode(v));
    v = repaired;
  }
  std::string out;
  // About one eighth extra room for the entity expansions.
  out.reserve(v.size() + v.size() / 8);
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Single quotes are escaped too, so the result is also usable inside a single-quoted
      // attribute.
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

// Example: "a **b** c" gives marks at 2 and 5 and comes out as "a <b>b</b> c". In "x**y" the
// single mark is unpaired: it is dropped without a tag, and "xy" remains. Text between marks is
// escaped piece by piece, so markup inside never survives.
std::string rich(std::string_view v) {
  std::vector<size_t> marks;
  for (size_t at = v.find("**"); at != std::string::npos; at = v.find("**", at + 2)) marks.push_back(at);
  const size_t paired = marks.size() / 2 * 2;  // an odd last mark has no partner: dropped
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    out += esc(v.substr(from, marks[i] - from));
    if (i < paired) out += i % 2 == 0 ? "<b>" : "</b>";
    from = marks[i] + 2;
  }
  out += esc(v.substr(from));
  return out;
}

std::string money(double x) { return ::money::fmt(x); }

// A byte length no greater than shown is short enough without counting characters, since a
// character is at least one byte.
std::string clipped(std::string_view v, size_t shown) {
  if (v.size() <= shown || text::count(v) <= shown) return esc(v);
  // The page stays the size of what it shows; the whole text (up to a cell's 32,767
  // characters, as in the workbooks) waits in the tooltip.
  return "<span title=\"" + esc(text::cut(v, LONG_TEXT_TITLE)) + "\">" + esc(text::cut(v, shown)) + "…</span>";
}

// ---------------------------------------------------------------------------------------------
// Header and summary blocks

std::string detail::head_badges(const rd_result::Result& res) {
  std::string badges;
  // Counts of red, yellow and green findings are shown; the info count is read but unused.
  if (!res.findings.empty()) {
    const auto [red, yellow, green, info] = rd_check::summary(res.findings);
    badges += "<span class=\"badge\" style=\"border-color:rgba(224,100,92,.4);background:rgba(224,100,92,.12);"
              "color:#E0645C\">体检 红 " + _int(red) + "</span>\n";
    badges += "<span class=\"badge\">黄 " + _int(yellow) + "</span>\n";
    badges += "<span class=\"badge\" style=\"border-color:rgba(69,197,146,.4);background:rgba(69,197,146,.12);"
              "color:#45C592\">绿 " + _int(green) + "</span>\n";
  }
  if (!res.dossier.empty()) {
    int todo = rd_dossier::stats(res.dossier).to_prepare;
    // The dossier badge appears only when something is still to prepare.
    if (todo != 0) badges += "<span class=\"badge\">备查待准备 " + _int(todo) + " 项</span>\n";
  }
  // No wrapper at all when there is no badge, so the header keeps no empty flex box.
  if (badges.empty()) return "";
  return "<div style=\"display:flex;flex-wrap:wrap;gap:8px;margin-top:12px\">\n" + badges + "</div>";
}

std::string detail::kpis(const rd_result::Result& res) {
  double total = 0.0;
  // Sums every category total, then rounds once to cents.
  for (const auto& [k, v] : res.totals()) total += v;
  total = ::money::r2(total);
  const long long entries = static_cast<long long>(res.rows.size());
  long long ledgers = 0;
  // Only groups with a key count as ledgers; lines grouped without a project key are left out.
  for (const auto& [key, list] : res.grouped)
    if (key) ++ledgers;

  std::string out = "<div class=\"grid k4\">\n";
  // Two layouts: with a filled form the cards show the form's rows 40, 50 and 51 and the estimated
  // saving; without one they show counts of ledgers, classified lines and lines without a project.
  if (res.form) {
    const rd_form::Form& f = *res.form;
    // Without the enterprise profile the saving note assumes 25%.
    const double tax = res.extra ? res.extra->tax_rate : 25.0;
    out += _kpi_card("本年归集研发费用", money(total),
                     rd_taxyear::period_title(res.year, res.period) + " · " + _int(entries) + " 笔凭证 · " + _int(ledgers) + " 套辅助账", "blue");
    out += _kpi_card("年度研发费用小计", money(f.v(40)), "A107012 第40行", "gold");
    out += _kpi_card("本年加计扣除总额", money(f.v(51)),
                     "A107012 第51行 · 加计比例 " + ::money::fixed(f.v(50), 0) + "%" +
                         (f.taxyear.uses_code() ? "（第50行代码 " + std::string(f.taxyear.rate.code) + "）" : ""),
                     "gold");
    out += _kpi_card("预计减免税额", money(f.saving), "按 " + ::money::fixed(tax, 0) + "% 税率测算，非申报表内容",
                     "teal");
  } else {
    const long long unknown = static_cast<long long>(res.unknown.size());
    out += _kpi_card("本年归集研发费用", money(total), rd_taxyear::period_title(res.year, res.period) + " · 共 " + _int(entries) + " 笔凭证", "gold");
    out += _kpi_card("研发项目 / 辅助账套数", _int(ledgers), "按「项目 × 支出类型」各一套", "blue");
    // Classified lines are all rows minus the unknown ones.
    out += _kpi_card("已归类凭证", _int(entries - unknown), "未归类 " + _int(unknown) + " 笔", "teal");
    // Red only while some lines still have no project.
    out += _kpi_card("未确定项目", _int(res.unassigned), "这些不会进辅助账", res.unassigned != 0 ? "red" : "teal");
  }
  out += "</div>";
  return out;
}

std::string detail::alerts(const rd_result::Result& res) {
  // With no warning the block still shows one info alert, never an empty fragment.
  if (res.warnings.empty()) return "<div class=\"alert info\"><b>提示</b>未发现需要处理的问题。</div>";
  std::string out;
  for (const auto& w : level::sorted(res.warnings))
    out += _alert(w.level, level::caption(w.level), rich(w.text));
  return out;
}

std::string detail::cat_rank(const rd_result::Result& res) {
  // Category totals are compared as cents: a booking and its reversal leave a binary residue
  // that is no amount, and equal amounts must tie so that the ledger-column order decides.
  auto totals = res.totals();
  double grand = 0.0;
  for (auto& [k, v] : totals) {
    v = ::money::r2(v);
    grand += v;
  }
  grand = ::money::r2(grand);
  // Keeps the percentage below from dividing by zero when the category totals cancel out to
  // nothing.
  if (grand == 0.0) grand = 1.0;

  std::vector<std::pair<std::string, double>> items;
  // Categories that round to zero cents are not drawn.
  for (const auto& [k, v] : totals)
    if (v != 0.0) items.emplace_back(k, v);
  if (items.empty()) return "<p class=\"muted\">没有归集到任何费用。</p>";
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  const double top = items.front().second;
  std::string out = "<div class=\"card\"><div class=\"rank\">\n";
  for (const auto& [cat, v] : items) {
    // The largest is 100%; a tiny or negative amount still shows a sliver, and a negative largest
    // amount (only reversals) gives no scale at all, so every bar keeps its minimum.
    double width = top > 0.0 ? v / top * 100.0 : 0.0;
    // Example: with a largest total of 200,000, 50,000 draws 25.0%, and a −3,000 reversal computes
    // −1.5%, raised to the 1.5% minimum.
    width = std::clamp(width, 1.5, 100.0);
    out += "<div class=\"rrow\"><div class=\"rl\">" + esc(_short_name(cat)) + "</div>";
    out += "<div class=\"rtrack\"><div class=\"rbar\" style=\"width:" + ::money::fixed(width, 1) +
           "%;background:" + std::string(bar_color(cat)) + "\"></div></div>";
    // The share shown is of the grand total, not of the largest bar.
    out += "<div class=\"rv\">" + money(v) + "<span class=\"faint\"> · " +
           ::money::fixed(v / grand * 100.0, 1) + "%</span></div></div>\n";
  }
  out += "</div></div>";
  return out;
}

std::string detail::limit_steps(const rd_result::Result& res) {
  // An empty fragment still leaves the heading, since this block is not dropped when empty.
  if (!res.limit || res.limit->steps.empty()) return "";
  std::string rows;
  for (const auto& s : res.limit->steps) {
    rows += "<tr>" + _td("<b>" + rich(s.name) + "</b>") + _td(rich(s.formula), "mono2") +
            _td(esc(s.text()), "n") + _td(rich(s.basis), "faint") + "</tr>\n";
  }
  return _table({"步骤", "算式", "金额", "政策依据"}, rows);
}

std::string detail::caliber(const rd_result::Result& res) {
  if (res.caliber.empty()) return "";
  std::string rows;
  for (const auto& line : res.caliber) {
    // The line's kind picks its row class and whether its amount is shown negated.
    const rd_caliber::LineLook& look = rd_caliber::look(line.kind);
    rows += std::string("<tr class=\"") + look.css + "\">";
    // A "减" line shows its effect on the bridge, as the caliber workbook does: a deduction reads
    // "-1,000.00", a negative deduction (reversals) adds back and reads "1,000.00"; one sign only.
    const double shown = look.negated && line.amount != 0.0 ? -line.amount : line.amount;
    const std::string amount = money(shown);
    rows += _td(rich(line.name)) + _td(amount, "n") +
            _td(rich(line.why), "faint") + "</tr>\n";
  }
  std::string out = _table({"项目", "金额", "说明 / 政策依据"}, rows);

  std::string alerts;
  try {
    // verify may throw; the catch below still renders the block.
    const auto checks = rd_caliber::verify(res);
    for (const auto& c : checks)
      if (!c.passed) alerts += _alert(Level::Red, "差异桥不平", esc(c.name) + "　" + esc(c.detail));
    // All checks passed, or there were none: one info alert with the count.
    if (alerts.empty())
      alerts = _alert(Level::Info, "校验",
                      "差异桥 " + _int(static_cast<long long>(checks.size())) + " 项校验全部通过，每一步减了多少都对得上。");
  } catch (const std::exception& e) {
    // The page must still come out; an unverifiable bridge is shown as unbalanced.
    alerts = _alert(Level::Red, "差异桥不平", "校验未能完成　" + esc(e.what()));
  }
  out += "<div style=\"margin-top:14px\">\n" + alerts + "</div>";
  return out;
}

std::string detail::form_summary(const rd_result::Result& res) {
  if (!res.form) return "";
  const rd_form::Form& f = *res.form;
  std::string rows;
  for (int no : FORM_KEY_ROWS) {
    auto it = f.vals.find(no);
    // Rows with no value in the form, or a value of the empty alternative, are skipped rather than
    // shown blank.
    if (it == f.vals.end() || std::holds_alternative<std::monostate>(it->second)) continue;
    std::string value;
    // Row 50 shows the code text when the tax year uses one; otherwise a double is shown as money
    // and any other value as a whole number.
    if (no == 50 && f.taxyear.uses_code())
      value = esc(rd_form::row50_text(f));  // the code the e-tax screen offers, with its words
    else if (const double* d = std::get_if<double>(&it->second))
      value = money(*d);
    else
      value = _int(std::get<long long>(it->second));
    std::string label;
    // The label comes from the matching row definition; a number absent from ROWS leaves the label
    // empty.
    for (const auto& r : rd_form::ROWS)
      if (r.no == no) label = rd_form::label(f, r);
    auto why = f.why.find(no);
    rows += (no == 40 || no == 51) ? "<tr style=\"background:rgba(228,183,92,.07)\">" : "<tr>";
    rows += _td(_int(no), "n") + _td(esc(label)) + _td(value, "n") +
            _td(why == f.why.end() ? "" : rich(why->second), "faint") + "</tr>\n";
  }
  std::string out = _table({"行次", "项目", "金额", "数据来源 / 计算依据"}, rows);
  std::string alerts;
  for (const auto& c : f.checks)
    if (!c.passed) alerts += _alert(Level::Red, "校验未通过", esc(c.name) + "　" + esc(c.detail));
  if (alerts.empty())
    alerts = _alert(Level::Info, "校验",
                    "表内关系与辅助账对账共 " + _int(static_cast<long long>(f.checks.size())) + " 项，全部通过。");
  out += "<div style=\"margin-top:14px\">\n" + alerts + "</div>";
  // The filing guidance follows the checks inside the same block.
  out += detail::filing_guidance(res);
  return out;
}

std::string detail::carry(const rd_result::Result& res) {
  if (!res.carry) return "";
  const auto lines = rd_carry::summary_lines(*res.carry);
  // No summary lines means the block is dropped even when a carry object exists.
  if (lines.empty()) return "";
  std::string out = "<ul>\n";
  for (const auto& l : lines) out += "<li>" + esc(l) + "</li>\n";
  out += "</ul>\n";
  std::string rows;
  for (const auto& a : res.carry->schedule)
    rows += "<tr>" + _td(esc(a.code)) + _td(esc(a.name)) + _td(esc(a.ready)) + _td(money(a.base), "n") +
            _td(esc(::money::fixed(a.years, 0)), "n") + _td(money(a.before), "n") + _td(money(a.this_year), "n") +
            _td(money(a.remaining()), "n") + "</tr>\n";
  // The schedule table appears only when the schedule has entries.
  if (!rows.empty())
    out += _table({"项目编号", "项目名称", "可使用月份", "计税基础", "年限", "以前年度已摊销", "本年摊销", "尚未摊销"}, rows);
  return out;
}

std::string detail::filing_guidance(const rd_result::Result& res) {
  // Needs both the form and its tax-year entry; without them nothing is shown.
  if (!res.form || !res.form->taxyear.entry) return "";
  const rd_form::Form& f = *res.form;
  std::string lines = "申报表版本：" + esc(f.taxyear.entry->form_version) + "，依据" + esc(f.taxyear.entry->form_source);
  // Each guidance line is escaped and put on its own line under the form version.
  for (const auto& g : rd_form::filing_guidance(f)) lines += "<br>\n" + esc(g);
  return "<div style=\"margin-top:10px\">\n" + _alert(Level::Info, "填报去向", lines) + "</div>";
}

// ---------------------------------------------------------------------------------------------
// Detail blocks

std::string detail::projects(const rd_result::Result& res) {
  if (res.grouped.empty()) return "";
  std::vector<std::pair<rd_project::ProjectKey, const rd_classify::EntryList*>> keyed;
  for (const auto& [key, list] : res.grouped)
    if (key) keyed.emplace_back(*key, &list);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  const auto by_key = res.projects_by_key();
  std::string rows;
  for (const auto& [key, list] : keyed) {
    double amount = 0.0;
    std::set<std::string> cats;  // ordered by code point: UTF-8 byte order is code-point order
    // The amount and category list take classified lines only, while the voucher count below is
    // the size of the whole list.
    for (const auto* e : *list) {
      if (!_classified(*e)) continue;
      amount += _tax_amount(*e);
      cats.insert(_short_name(*e->cat));
    }
    std::string joined;
    for (const auto& c : cats) joined += (joined.empty() ? "" : "、") + c;

    auto it = by_key.find(key);
    // The expense type starts from the key and is replaced by the project's own when the project
    // is found.
    std::string code, name_cell, done, captype = rd_classify::expense_name(key.captype);
    if (it != by_key.end()) {
      const auto& p = it->second;
      code = p.code;
      done = p.done;
      captype = rd_classify::expense_name(p.captype);
      name_cell = esc(p.name) + " " +
                  (p.auto_ ? _pill("p-low", "自动生成·待补录") : _pill("p-ok", "来自立项台账"));
    } else {
      // A ledger whose project record is missing is still listed, under its key, without a source pill.
      code = key.id;
    }
    rows += "<tr>" + _td(esc(code), "c") + _td(name_cell) + _td(esc(done)) + _td(esc(captype)) +
            _td(_int(static_cast<long long>(list->size())), "n") + _td(money(amount), "n") +
            _td(esc(joined), "faint") + "</tr>\n";
  }
  return _table({"项目编号", "项目名称", "完成情况", "支出类型", "凭证数", "归集金额", "涉及费用类别"}, rows);
}

std::string detail::findings(const rd_result::Result& res) {
  if (res.findings.empty()) return "<p class=\"muted\">未命中任何体检规则。</p>";
  // The info count is read but not shown.
  const auto [red, yellow, green, info] = rd_check::summary(res.findings);
  std::string out = "<div class=\"grid k3\" style=\"margin-bottom:18px\">\n";
  out += _kpi_card("红 · 会被否，必须改", _int(red), "不解决不建议直接申报", "red");
  out += _kpi_card("黄 · 会被问，建议补", _int(yellow), "稽查与复审的高频质疑点", "gold");
  out += _kpi_card("绿 · 是机会，别漏领", _int(green), "共 " + _int(rd_check::TOTAL_RULES) + " 条规则", "teal");
  out += "</div>\n";
  for (const auto& f : res.findings) {
    const level::Look& look = level::look(f.level);
    const std::string cls = look.name;
    // The level's look gives both the CSS class of the card and tag and the tag's text.
    out += "<div class=\"fnd " + cls + "\"><div class=\"fh\"><span class=\"tag " + cls + "\">" + look.tag +
           "</span><span class=\"code\">" + esc(f.code) + "</span><b>" + rich(f.title) + "</b></div>";
    // Detail, basis and action rows appear only when their text is not empty.
    if (!f.detail.empty()) out += "<div class=\"fd\">" + rich(f.detail) + "</div>";
    if (!f.basis.empty()) out += "<div class=\"fb\"><i>政策依据</i>" + rich(f.basis) + "</div>";
    if (!f.action.empty()) out += "<div class=\"fa\"><i>整改动作</i>" + rich(f.action) + "</div>";
    out += "</div>\n";
  }
  return out;
}

std::string detail::alloc(const rd_result::Result& res) {
  // No allocation, or one with no rows, gives a yellow alert in place of the table.
  if (!res.alloc || res.alloc->rows.empty()) {
    // A timesheet that was read but gave no usable row is named, not reported as missing.
    const std::string unusable = rd_result::unusable_timesheets(res);
    if (!unusable.empty())
      return _alert(Level::Yellow, "缺件", esc(unusable + "无法生成《费用分配说明》，请按每人每项目一行补齐工时后放回账套文件夹。"));
    return _alert(Level::Yellow, "缺件", ALLOC_MISSING);
  }
  const rd_alloc::AllocResult& a = *res.alloc;
  std::vector<std::string> headers = {"姓名", "部门", "研发总工时"};
  // One column per project in the allocation's order, then a salary total column only when
  // salaries were known.
  for (const auto& p : a.projects) headers.push_back(esc(p));
  if (a.has_salary) headers.push_back("人工费用合计");

  std::string rows;
  for (const auto& r : a.rows) {
    rows += "<tr>" + _td(esc(r.person)) + _td(esc(r.dept), "faint") + _td(_whole(r.total_hours) + "h", "n");
    for (const auto& p : a.projects) {
      const double hours = rd_alloc::AllocRow::get(r.hours, p);
      // Zero hours show a dash rather than "0h · 0%".
      if (hours == 0.0) {
        rows += _td("—", "n faint");
        continue;
      }
      // Hours, then the ratio as a whole percent: a ratio of 0.25 reads "25%"; with salaries the
      // allocated amount goes under it.
      std::string cell = _whole(hours) + "h · " + ::money::fixed(rd_alloc::AllocRow::get(r.ratio, p) * 100.0, 0) + "%";
      if (a.has_salary)
        cell += "<br><span class=\"faint\">" + money(rd_alloc::AllocRow::get(r.alloc, p)) + "</span>";
      rows += _td(cell, "n");
    }
    if (a.has_salary) rows += _td(money(r.salary), "n");
    rows += "</tr>\n";
  }
  std::string out = _table(headers, rows);
  out += "\n<p class=\"faint\" style=\"margin-top:10px\">";
  out += ALLOC_METHOD;
  out += "</p>";
  return out;
}

std::string detail::hitech(const rd_result::Result& res) {
  if (res.hitech.empty()) return "";
  std::string rows;
  for (const auto& ind : res.hitech) {
    // A missing or zero threshold shows a dash.
    const std::string threshold =
        ind.threshold && *ind.threshold != 0.0 ? ::money::fixed(*ind.threshold, 0) + "%" : "—";
    // No ok value means missing data; otherwise the pill follows ok.
    const std::string verdict = !ind.ok ? _pill("p-low", "数据不足")
                                : *ind.ok ? _pill("p-ok", "达标")
                                          : _pill("p-no", "不达标");
    rows += "<tr>" + _td(esc(ind.name)) + _td(esc(ind.text()), "n") + _td(threshold, "n") + _td(verdict) +
            _td(rich(ind.note), "faint") + "</tr>\n";
  }
  return _table({"指标", "本期", "门槛", "结论", "说明"}, rows);
}

std::string detail::dossier(const rd_result::Result& res) {
  if (res.dossier.empty()) return "";
  const rd_dossier::Stats st = rd_dossier::stats(res.dossier);
  auto counts = st.by_state;
  // Listed by state text in byte order, not in the order stats returns them.
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string listed;
  for (const auto& [state, n] : counts) {
    // States with a zero count are left out.
    if (n == 0) continue;
    if (!listed.empty()) listed += "　";
    listed += esc(state) + " " + _int(n);
  }
  std::string span = "共 " + _int(static_cast<long long>(res.dossier.size())) + " 项：" + listed + "。";
  if (st.to_prepare > 0) span += "仍需企业自行准备 " + _int(st.to_prepare) + " 项。";
  span += "留存期自汇算清缴期结束次日起 <b>10 年</b>（国家税务总局公告2018年第23号）。";
  // Yellow while anything is still to prepare, info otherwise.
  std::string out = _alert(st.to_prepare > 0 ? Level::Yellow : Level::Info, "备查", span);

  std::string rows;
  for (const auto& item : res.dossier) {
    const char* cls = "";
    // Scans every entry, so the last match decides; a state not listed keeps no extra class.
    for (const auto& sp : STATE_PILLS)
      if (item.state == sp.state) cls = sp.cls;
    rows += "<tr>" + _td(esc(item.code), "n") + _td(esc(item.group), "faint") + _td(rich(item.name)) +
            _td(_pill(cls, esc(item.state))) + _td(rich(item.note), "faint") + _td(rich(item.how), "faint") +
            "</tr>\n";
  }
  out += _table({"编号", "适用情形", "资料名称", "状态", "本次情况", "怎么准备"}, rows);
  return out;
}

std::string detail::detected(const rd_result::Result& res) {
  std::string rows;
  // A detected sheet without its sheet record still gets a row, with empty file and sheet names
  // and 0 rows.
  for (const auto& [sheet, det] : res.detected) {
    const std::string src = sheet ? sheet->src : "";
    const std::string name = sheet ? sheet->name : "";
    const long long nrows = sheet ? static_cast<long long>(sheet->rows.size()) : 0;
    rows += "<tr>" + _td(esc(src)) + _td(esc(name)) +
            _td(_pill(det.kind == rd_adapters::SheetKind::Unknown ? "p-no" : "p-ok", esc(rd_adapters::kind_cn(det.kind)))) +
            _td(_int(nrows), "n") + _td(esc(det.why), "faint") + "</tr>\n";
  }
  // Files that could not be read follow the detected sheets, marked "未读取" with their reason.
  for (const auto& u : res.unread)
    rows += "<tr>" + _td(esc(u.file)) + _td("—", "faint") + _td(_pill("p-no", "未读取")) + _td("—", "n faint") +
            _td(esc(u.reason), "faint") + "</tr>\n";
  return _table({"文件", "工作表", "识别为", "行数", "判定依据"}, rows);
}

// What the user settled for a line, "" when nothing.
static std::string _decided_text(const rd_classify::VoucherEntry& e, const std::vector<rd_project::Project>& projects) {
  // An exclusion answers the line outright, whatever else was decided.
  if (e.decided & rd_classify::DECIDED_EXCLUDED) return "已确认：不属于研发费用";
  std::vector<std::string> parts;
  if ((e.decided & rd_classify::DECIDED_CAT) && e.cat) parts.push_back("类别 " + rd_decide::category_name(*e.cat));
  if ((e.decided & rd_classify::DECIDED_PROJECT) && e.project_key) {
    std::string label = e.project_key->id;
    // The project label falls back to the key's id when no listed project has that key.
    for (const auto& p : projects)
      if (p.key() == *e.project_key) label = p.label();
    parts.push_back("项目 " + label);
  }
  if ((e.decided & rd_classify::DECIDED_TAX) && e.amount_tax) parts.push_back("税法金额 " + money(*e.amount_tax));
  if (parts.empty()) return "";
  return "已确认：" + text::join(parts, "；");
}

std::string detail::todo(const rd_result::Result& res) {
  // The project choices offered for confirmation take precedence; the plain project list is used
  // only when there are none.
  const auto& projects = res.project_choices.empty() ? res.projects : res.project_choices;
  std::string rows;
  size_t n = 0;
  for (const auto& e : res.entries) {
    // Only lines that still need confirmation are listed; settled ones stay with a green state
    // pill.
    if (!rd_decide::needs_confirmation(e)) continue;
    std::string state = _decided_text(e, projects);
    std::string cls = "p-ok";
    // Nothing settled yet: the state shows what is still open, in red.
    if (state.empty()) {
      state = rd_decide::open_questions(e);
      cls = "p-no";
    }
    std::string cat = _classified(e) ? esc(_short_name(*e.cat))
                                     : (e.decided & rd_classify::DECIDED_EXCLUDED ? "不属于研发费用" : "—");
    std::string project = "—";
    if (e.project_key)
      for (const auto& p : projects)
        if (p.key() == *e.project_key) project = esc(p.code.empty() ? p.name : p.code);
    rows += "<tr data-todo=\"" + std::to_string(n++) + "\">" + _td(esc(e.date), "c") + _td(esc(e.vno), "c") +
            _td(clipped(e.summary)) + _td(money(e.amount), "n") + _td(esc(rd_decide::source_text(e)), "faint") +
            _td(cat) + _td(project, "c") + _td(money(_tax_amount(e)), "n") + _td(_pill(cls, esc(state))) + "</tr>\n";
  }
  // No lines means an empty fragment, which drops the whole block.
  if (n == 0) return "";
  // A scroll box is used only beyond 15 lines.
  return "<div id=\"todo\">" +
         _table({"日期", "凭证号", "摘要", "金额", "来源", "类别", "项目", "税法规定金额", "状态"}, rows, n > 15) +
         "</div>";
}

std::string detail::entries(const rd_result::Result& res) {
  const auto by_key = res.projects_by_key();
  // At most ENTRY_LIMIT lines are drawn; the note below says how many were left out.
  const size_t shown = std::min(res.rows.size(), ENTRY_LIMIT);
  std::string rows;
  for (size_t i = 0; i < shown; ++i) {
    const rd_classify::VoucherEntry& e = *res.rows[i];
    std::string summary = clipped(e.summary);
    if (e.src_row > 0) summary += "<div class=\"faint\">" + esc(rd_decide::source_text(e)) + "</div>";
    if (e.warn() && !e.warn()->empty())
      summary += "<div class=\"faint\" style=\"color:#E0645C\">" + rich(*e.warn()) + "</div>";
    std::string cat;
    if (_classified(e))
      cat = _pill(e.conf.value_or(0.0) >= 0.9 ? "p-ok" : "p-low", esc(_short_name(*e.cat)));
    else
      cat = _pill("p-no", "待确认");
    // Lines the user settled say so.
    if (e.decided & (rd_classify::DECIDED_CAT | rd_classify::DECIDED_PROJECT | rd_classify::DECIDED_TAX))
      cat += " " + _pill("p-ok", "已确认");
    std::string project = _pill("p-no", "未分配");
    // A key with no matching project keeps the unassigned pill.
    if (e.project_key) {
      auto it = by_key.find(*e.project_key);
      if (it != by_key.end()) project = esc(it->second.code.empty() ? it->second.name : it->second.code);
    }
    rows += "<tr>" + _td(esc(e.date), "c") + _td(esc(e.vno), "c") + _td(summary) + _td(money(e.amount), "n") + _td(cat) +
            _td(project, "c") + _td(rich(e.reason().value_or("")), "faint") + "</tr>\n";
  }
  std::string out = _table({"日期", "凭证号", "摘要", "金额", "归入类别", "项目", "归类依据"}, rows, true);
  if (res.rows.size() > ENTRY_LIMIT)
    out += "\n<p class=\"faint\">仅显示前 " + _int(static_cast<long long>(ENTRY_LIMIT)) + " 笔，共 " +
           _int(static_cast<long long>(res.rows.size())) + " 笔。完整明细见导出的辅助账。</p>";
  return out;
}

// ---------------------------------------------------------------------------------------------
// The page

namespace {

// Paper: A4, the report's title at the head and the page number at the foot of every page.
std::string print_pages(const std::string& span) {
  std::string title = "研发费用归集报告 · " + span;
  // Backslashes and double quotes are removed so the title cannot end the CSS string it is put
  // into.
  title = text::replace_all(text::replace_all(title, "\\", ""), "\"", "");
  return "<style>\n@page{size:A4;margin:16mm 12mm 16mm 12mm;"
         "@top-center{content:\"" + title + "\";font-size:9pt;color:#555}"
         "@bottom-center{content:\"第 \" counter(page) \" 页 / 共 \" counter(pages) \" 页\";font-size:9pt;color:#555}}\n"
         "</style>\n";
}

}  // namespace

std::string build(const rd_result::Result& res) {
  const std::string time = _local_time();
  std::set<std::string> sources;
  // Counts distinct source files of the detected sheets, not the sheets themselves.
  for (const auto& [sheet, det] : res.detected)
    if (sheet) sources.insert(sheet->src);
  const std::string year = esc(res.year);
  const std::string span = esc(rd_taxyear::period_title(res.year, res.period));

  std::string out;
  // Room reserved up front for a typical page, to cut down reallocations while appending.
  out.reserve(64 * 1024);
  out += "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  out += "<title>研发费用归集报告 " + esc(rd_taxyear::period_tag(res.year, res.period)) + " — Quorvix</title>\n";
  out += "<style>\n" + style_sheet() + "</style>\n";
  out += print_pages(span);  // escaped: nothing in it can close the style element
  out += "</head>\n";
  out += "<body>\n<header><div class=\"wrap\">\n";
  out += "<h1>研发费用归集报告 · " + span + "<span class=\"badge\">Quorvix</span></h1>\n";
  out += "<div class=\"sub\">读取 " + _int(static_cast<long long>(sources.size())) + " 个文件 · 识别为「" +
         esc(res.vendor) + "」 · 生成时间 " + time + "\n· 本报告在本机生成，数据未上传</div>\n";
  out += detail::head_badges(res);
  out += "\n</div></header>\n";

  for (const auto& b : BLOCKS) {
    // The fragment is built before the empty check, so every detail function runs on each build.
    std::string content = b.content(res);
    if (b.only_with_content && content.empty()) continue;
    out += "<section><div class=\"wrap\">\n";
    if (b.heading) {
      out += "<div class=\"ct\"><span class=\"bar\"></span>";
      out += b.heading;
      if (b.subtitle) {
        out += "<small>";
        out += b.subtitle;
        out += "</small>";
      }
      out += "</div>\n";
    }
    out += content;
    out += "\n</div></section>\n";
  }

  const settings::Vendor& vendor = settings::vendor();
  out += "<footer><div class=\"wrap\">\n";
  out += "本报告由「Quorvix」在本机生成，全部数据未离开本机。<br>\n";
  out += "报告仅为帮助企业理解和执行现行研发费用加计扣除政策的辅助工具，<b>不构成税务咨询意见，也不是税收执法或申请享受政策的依据</b>"
         "；研发活动的认定权在企业，政策执行请以正式文件为准。<br>\n";
  out += "主要依据：《2021版研发支出辅助账》填写说明、财税〔2015〕119号、\n";
  // The rate's basis from the form's tax year when the form has one, otherwise a fixed notice.
  out += "国家税务总局公告2017年第40号、" +
         esc(res.form && res.form->taxyear.entry ? res.form->taxyear.rate.basis : "财政部 税务总局公告2023年第7号") + "、\n";
  out += "《研发费用加计扣除政策执行指引（2.0版）》。<br>\n";
  // Only what a settings file gave: placeholders would read as unfinished paperwork.
  std::string vendor_line;
  // Only the vendor parts that settings report as given are joined; with none the line is left
  // out.
  for (const auto& part : settings::given(vendor)) vendor_line += (vendor_line.empty() ? "" : " · ") + esc(part);
  if (!vendor_line.empty()) out += vendor_line + "\n";
  out += "</div></footer>\n</body>\n</html>\n";
  return out;
}

}  // namespace rd_report
