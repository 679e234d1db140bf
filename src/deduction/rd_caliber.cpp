/*
 * Walks an analysis result from the amount booked on the R&D accounts down to the deduction total,
 * and checks that the walk balances. _figures derives one shared set of totals from the result's
 * rows, its excluded lines and its limit result. bridge() turns those totals into ordered,
 * labelled lines and adds the form's rows when a form exists. verify() recomputes two balances
 * from the same totals instead of reading the lines. look() maps each line kind to its display
 * attributes, and write() puts the lines, the checks and the fixed HITECH_DIFF table on one sheet.
 * Both bridge() and verify() return nothing when the result has no limit.
 */
#include "deduction/rd_caliber.h"

#include <algorithm>
#include <cmath>

#include "util/money.h"
#include "pipeline/rd_result.h"
#include "util/xlsx_style.h"

namespace rd_caliber {

// The five entries match the header's extern size. write() lists them in this order as description
// rows, and no figure is derived from them.
const HitechDiff HITECH_DIFF[5] = {
    {"人员范围", "加计扣除：直接从事研发活动的人员 + 外聘研发人员；高企：科技人员口径更宽，含累计实际工作 183 天以上的相关人员"},
    {"其他费用限额", "加计扣除：其他相关费用 ≤ 五项之和 × 10%/(1-10%)；高企：其他费用一般不超过研究开发总费用的 20%"},
    {"委托研发",
     "加计扣除：委托境内按 80% 计入，委托境外按 80% 且不超过境内 2/3；高企：委托外部研究开发费用按实际发生额的 80% 计入，"
     "且境内发生的研发费用总额占比不低于 60%"},
    {"费用明细",
     "加计扣除：七大类，负面清单排除若干活动与行业；高企：含「其他费用」中的技术图书资料费、专家咨询费等，"
     "范围与加计扣除口径不完全一致"},
    {"归集期间", "加计扣除：按纳税年度；高企：按近三年合计测算研发费用占比"},
};

namespace {

// The figures both the bridge and its checks start from.
struct Figures {
  // The number of voucher lines, counting both the kept rows and the excluded ones.
  size_t count = 0;
  double book = 0;
  // The book amount of lines whose category is absent or empty.
  double unclassified = 0;
  double excluded = 0;
  // For classified lines, the book amount minus the tax-law amount.
  double tax_cut = 0;
  // The tax-law amount of classified lines that have no project key.
  double unassigned = 0;
  // The sum of res.totals(), taken apart from the row loop so that verify() compares two
  // independently made sums.
  double collected = 0;
  double out_of_scope = 0;
  // Equals collected − out_of_scope − unassigned, which is the amount that actually enters this
  // year's computation.
  double in_scope = 0;
  double other_cut = 0;
  double domestic_cut = 0;
  double foreign_cut = 0;
};

// Sums the raw amounts and rounds each total to cents only once, at the end. Example: a classified
// line of 1,000 with amount_tax 800 adds 1,000 to book and 200 to tax_cut, and 800 to unassigned
// if it has no project. An unclassified line adds only to book and unclassified.
Figures _figures(const rd_result::Result& res, const rd_limit::LimitResult& lim) {
  Figures f;
  double book = 0, unclassified = 0, excluded = 0, tax_cut = 0, unassigned = 0, collected = 0, out = 0;
  for (const auto* e : res.rows) {
    book += e->amount;
    // A line without amount_tax cuts nothing, because value_or falls back to the book amount and
    // the difference is 0.
    if (!e->cat || e->cat->empty())
      unclassified += e->amount;
    else
      tax_cut += e->amount - e->amount_tax.value_or(e->amount);
    // A classified line without a project is in no ledger, so in no row of the form.
    if (e->cat && !e->cat->empty() && !e->project_key) unassigned += e->amount_tax.value_or(e->amount);
  }
  // Lines the user confirmed as not R&D stand in the books all the same.
  for (const auto* e : res.excluded) {
    // Excluded lines count in book as well as in excluded, so book covers every imported line.
    book += e->amount;
    excluded += e->amount;
  }
  for (const auto& [cat, amount] : res.totals()) collected += amount;
  // Each capitalised project still unfinished contributes the sum of all its category totals.
  for (const auto& item : lim.out_of_scope)
    for (const auto& [cat, amount] : item.totals) out += amount;
  f.count = res.rows.size() + res.excluded.size();
  f.book = money::r2(book);
  f.unclassified = money::r2(unclassified);
  f.excluded = money::r2(excluded);
  f.tax_cut = money::r2(tax_cut);
  f.collected = money::r2(collected);
  f.out_of_scope = money::r2(out);
  f.unassigned = money::r2(unassigned);
  // Unassigned lines are subtracted here too: they reach no ledger, so they reach no form row.
  f.in_scope = money::r2(f.collected - f.out_of_scope - f.unassigned);
  // Only the excess over the limit counts, and it is floored at zero when other expenses stay
  // under the limit.
  f.other_cut = money::r2(std::max(lim.other_actual - lim.other_allowed, 0.0));
  // Both entrustment cuts are actual minus allowed, rounded, with no floor.
  f.domestic_cut = money::r2(lim.entrust_cn - lim.entrust_cn_allowed);
  f.foreign_cut = money::r2(lim.entrust_os - lim.entrust_os_allowed);
  return f;
}

// Compared as two-decimal figures: 100.02 − 100.00 is 0.0199999… in binary, but two cents.
bool _balanced(double a, double b) { return std::fabs(money::r2(a - b)) < 0.02; }

// Money text for the explanation strings.
std::string _m(double x) { return money::fmt(x); }

}  // namespace

std::vector<BridgeLine> bridge(const rd_result::Result& res) {
  std::vector<BridgeLine> out;
  // Without a limit result there is nothing to walk, and the bridge is empty.
  if (!res.limit) return out;
  const rd_limit::LimitResult& lim = *res.limit;
  const Figures f = _figures(res, lim);

  // The base, the collected subtotal and the lines for rows 40–42 are always emitted. Every minus
  // line below is emitted only when its amount is nonzero.
  out.push_back({LineKind::Base, "一、会计口径：导入凭证中「研发支出」类科目发生额合计", f.book,
                 "共 " + std::to_string(f.count) + " 笔凭证。这是账上的数，不是税上的数。"});
  if (f.excluded != 0)
    out.push_back({LineKind::Minus, "减：经确认不属于研发费用", f.excluded,
                   "你逐笔确认不属于研发费用的凭证行，已移出归集。"});
  if (f.unclassified != 0)
    out.push_back({LineKind::Minus, "减：未能归入七大类的费用（待确认）", f.unclassified,
                   "软件不敢替你归类的部分，见《待确认凭证清单》。确认后可能进入、也可能本就不属于研发费用。"});
  if (f.tax_cut != 0)
    out.push_back({LineKind::Minus, "减：税法不允许加计的部分", f.tax_cut,
                   "你确认的税法规定归集金额低于账面金额的差额（辅助账「税法规定的归集金额」栏）。"});
  out.push_back({LineKind::Subtotal, "二、加计扣除口径归集额（七大类合计）", f.collected,
                 "按《2021版研发支出辅助账》填写说明第（九）条归集。"});
  if (f.unassigned != 0)
    out.push_back({LineKind::Minus, "减：未确定研发项目的费用（待确认）", f.unassigned,
                   "已归类但没有所属研发项目的凭证行不进任何一套辅助账，也就不进申报表，见《待确认凭证清单》。"});
  if (f.out_of_scope != 0) {
    out.push_back({LineKind::Minus, "减：未结束的资本化项目（本年不进申报表）", f.out_of_scope,
                   "2017年40号公告：限额按「当年全部费用化项目 + 当年已结束的资本化项目」计算。"
                   "未结束的待结转无形资产后通过摊销进表。"});
  }
  // in_scope differs from collected only through these two subtractions, so when both are zero
  // this subtotal would repeat the collected figure and is left out.
  if (f.out_of_scope != 0 || f.unassigned != 0) out.push_back({LineKind::Subtotal, "三、参与本年计算的归集额", f.in_scope, ""});
  if (f.other_cut != 0)
    out.push_back({LineKind::Minus, "减：其他相关费用超限额部分", f.other_cut,
                   "实际 " + _m(lim.other_actual) + "，限额 " + _m(lim.other_limit) + "（＝五项之和 " +
                       _m(lim.base_five) + "×10%/(1-10%)）。［国家税务总局公告2021年第28号］"});
  if (f.domestic_cut != 0)
    out.push_back({LineKind::Minus, "减：委托境内研发不计入的 20%", f.domestic_cut,
                   "委托境内 " + _m(lim.entrust_cn) + " × 20%。［财税〔2015〕119号：按实际发生额的 80% 计入］"});
  if (f.foreign_cut != 0) {
    std::string why = "委托境外 " + _m(lim.entrust_os) + "，允许加计 " + _m(lim.entrust_os_allowed) + "。";
    // The foreign reduction is split into two parts when the 80% figure exceeds the 2/3 cap.
    // Example: with 300 abroad, 240 at 80% and a cap of 200, the text shows 60 for the 80% part
    // and 40 for the cap.
    if (lim.entrust_os_x80 > lim.entrust_os_cap)
      why += "其中 80% 折减 " + _m(money::r2(lim.entrust_os - lim.entrust_os_x80)) + "，超 2/3 上限折减 " +
             _m(money::r2(lim.entrust_os_x80 - lim.entrust_os_cap)) + "。";
    else
      why += "仅 80% 折减，未触及 2/3 上限。";
    out.push_back({LineKind::Minus, "减：委托境外研发不可加计部分", f.foreign_cut, why + "［财税〔2018〕64号］"});
  }
  // The amounts for rows 40–42 come straight from the limit result, not from the Figures.
  out.push_back({LineKind::Result, "四、年度研发费用小计（A107012 第40行）", lim.row40, "＝第2行 + 第36行×80% + 第38行"});
  out.push_back({LineKind::Memo, "　　其中：本年费用化金额（第41行）", lim.row41, ""});
  out.push_back({LineKind::Memo, "　　其中：本年资本化金额（第42行）", lim.row42, "通过无形资产摊销在以后年度扣除，不直接进第45行"});

  // The lines from row 45 onward need a computed form and are absent when the result has none.
  if (res.form) {
    const rd_form::Form& fm = *res.form;
    out.push_back({LineKind::Subtotal, "五、允许扣除的研发费用合计（第45行＝41+43+44）", fm.v(45),
                   "加回本年及以前年度形成无形资产的本年摊销额"});
    // The amortisation that brings capitalised R&D back, with the assets and months behind it.
    for (const auto& [row, label] : {std::pair<int, const char*>{43, "　　其中：本年形成无形资产摊销额（第43行）"},
                                     std::pair<int, const char*>{44, "　　其中：以前年度形成无形资产本年摊销额（第44行）"}})
      if (fm.v(row) != 0) {
        // The explanation for rows 43 and 44 comes from the form's per-row notes, and is empty
        // when a row has none.
        const auto why = fm.why.find(row);
        out.push_back({LineKind::Memo, label, fm.v(row), why == fm.why.end() ? "" : why->second});
      }
    if (fm.v(46) != 0)
      out.push_back({LineKind::Minus, "减：特殊收入部分（第46行）", fm.v(46), "下脚料、残次品、中间试制品等。［2017年40号公告］"});
    // Rows 48 and 49 are shown together as one minus line with their rounded sum.
    if (fm.v(48) != 0 || fm.v(49) != 0)
      out.push_back({LineKind::Minus, "减：销售研发产品对应材料部分（第48+49行）", money::r2(fm.v(48) + fm.v(49)),
                     "研发活动直接形成产品对外销售的，对应材料费用不得加计。"});
    // Line six is recomputed as 47 − 48 − 49 rather than read from a single row.
    out.push_back({LineKind::Result, "六、允许扣除的研发费用（第47-48-49行）", money::r2(fm.v(47) - fm.v(48) - fm.v(49)), ""});
    // The rate in the label is v(50) with no decimals. The basis text comes from the tax-year
    // entry when there is one, and otherwise is a fixed reference.
    out.push_back({LineKind::Result, "七、本年研发费用加计扣除总额（第51行，比例 " + money::fixed(fm.v(50), 0) + "%）", fm.v(51),
                   fm.taxyear.entry ? "［" + std::string(fm.taxyear.rate.basis) + "：费用化 " + money::fixed(fm.v(50), 0) + "% 加计］"
                                    : std::string("［财政部 税务总局公告2023年第7号：费用化 100% 加计］")});
  }
  return out;
}

// Each check compares a figure derived from the books with one derived independently, and reports
// the passed flag, a formula name and the numbers used.
std::vector<BridgeCheck> verify(const rd_result::Result& res) {
  std::vector<BridgeCheck> out;
  if (!res.limit) return out;
  const rd_limit::LimitResult& lim = *res.limit;
  const Figures f = _figures(res, lim);

  // The user's exclusions and tax amounts join the check only where there are any.
  const bool decided = f.excluded != 0 || f.tax_cut != 0;
  const double off = money::r2(f.excluded + f.unclassified + f.tax_cut);
  // Example: book 10,000, excluded 500, unclassified 1,000 and tax cut 200 give 8,300, which must
  // match collected within two cents. decided only changes the wording of the check's name.
  out.push_back({_balanced(money::r2(f.book - off), f.collected),
                 decided ? "会计口径 − 排除 − 未归类 − 税法调减 = 七大类合计" : "会计口径 − 未归类 = 七大类合计",
                 _m(f.book) + " − " + _m(off) + " vs " + _m(f.collected)});
  // The three cuts are added unrounded, and the difference is rounded inside the comparison.
  const double cut = f.other_cut + f.domestic_cut + f.foreign_cut;
  // The second check ties the in-scope amount, after the limit cuts, to row 40 as the limit result
  // computed it.
  out.push_back({_balanced(money::r2(f.in_scope - cut), lim.row40), "参与计算的归集额 − 各项折减 = 第40行",
                 _m(f.in_scope) + " − " + _m(cut) + " vs " + _m(lim.row40)});
  return out;
}

// Looked up by the enum's numeric value, so LOOKS must stay in the order Base, Minus, Subtotal,
// Result, Memo, and a new kind needs a row here in the same position.
const LineLook& look(LineKind kind) {
  static constexpr LineLook LOOKS[] = {
      {LineKind::Base, "base", "cb-b", "   ", true, false},
      {LineKind::Minus, "minus", "cb-m", "  -", false, true},
      {LineKind::Subtotal, "subtotal", "cb-s", "  =", true, false},
      {LineKind::Result, "result", "cb-r", "  =", true, false},
      {LineKind::Memo, "memo", "cb-o", "   ", false, false},
  };
  return LOOKS[static_cast<size_t>(kind)];
}

std::string file_name(const std::string& year) { return "研发费用口径差异说明_" + year + ".xlsx"; }

// Lays out a title, an intro, column headings, one row per bridge line, a checks block, the
// HITECH_DIFF table and a closing note, top to bottom on one sheet.
std::string write(const std::string& path, const std::vector<BridgeLine>& lines,
                  const std::vector<BridgeCheck>& checks, const std::string& year) {
  using xlsx_style::Style;
  const Style head = Style().sz(10).b();
  const Style body = Style().sz(10);
  const Style note = Style().sz(9).fg(0x808080);
  constexpr uint32_t RESULT_FILL = 0xFFF2CC, FAILED_FILL = 0xFFD9D6;

  xlsx_style::Book book(path);
  auto sh = book.add_sheet("口径差异");
  sh.hide_grid();
  sh.width(0, 56);
  sh.width(1, 18);
  sh.width(2, 62);

  sh.merge(0, 0, 0, 2, "研发费用口径差异说明　" + year + "年度", Style().sz(15).b().center().wrapped().nob());
  sh.height(0, 26);
  sh.merge(1, 0, 1, 2,
           "　　从会计口径的研发支出，一步步走到 A107012 第51行的加计扣除总额。三套口径的关系：财务会计核算口径 ＞ "
           "高新技术企业认定口径 ＞ 研发费用加计扣除口径。",
           Style().wrapped().nob());
  sh.height(1, 30);
  const char* heads[] = {"项　　目", "金额（元）", "说明 / 政策依据"};
  for (int c = 0; c < 3; ++c) sh.text(2, c, heads[c], Style(head).center().wrapped().grey());

  int r = 3;
  for (const auto& line : lines) {
    const LineLook& lk = look(line.kind);
    // Results and subtotals are filled to stand out. Every other kind gets fill 0, which means
    // none.
    const uint32_t fill = line.kind == LineKind::Result ? RESULT_FILL : line.kind == LineKind::Subtotal ? xlsx_style::GREY : 0;
    const Style font = lk.strong ? head : body;
    sh.text(r, 0, xlsx_style::plain(line.name), Style(font).wrapped().bg(fill));
    // Minus lines keep positive amounts in BridgeLine but are written negated, so the amount
    // column reads as a signed walk.
    sh.number(r, 1, lk.negated ? -line.amount : line.amount,
              Style(font).right().fmt(xlsx_style::MONEY).bg(fill));
    sh.text(r, 2, xlsx_style::plain(line.why), Style(note).wrapped().bg(fill));
    ++r;
  }

  r += 1;
  sh.merge(r, 0, r, 2, "差异桥校验", Style(head).nob());
  ++r;
  for (const auto& check : checks) {
    // Only a failed check gets a fill, which makes a failure stand out among the passes.
    const uint32_t fill = check.passed ? 0 : FAILED_FILL;
    sh.text(r, 0, check.name, Style(body).bg(fill));
    sh.text(r, 1, check.passed ? "通过" : "不通过", Style(body).center().wrapped().bg(fill));
    sh.text(r, 2, check.detail, Style(note).bg(fill));
    ++r;
  }

  r += 2;
  sh.merge(r, 0, r, 2, "加计扣除口径 与 高新技术企业认定口径 的典型差异（仅列举，不做计算）", Style(head).nob());
  ++r;
  for (const auto& d : HITECH_DIFF) {
    sh.text(r, 0, d.topic, body);
    // The description spans the amount and explanation columns, because the table has no amounts.
    sh.merge(r, 1, r, 2, d.description, Style(note).wrapped());
    ++r;
  }

  r += 1;
  sh.merge(r, 0, r, 2,
           "说明：本表右侧的高企口径差异仅供人工判断参考。软件手上只有加计扣除口径的归集结果，不据此推算高企认定口径金额——"
           "高企研发费用应按《高新技术企业认定管理工作指引》（国科发火〔2016〕195号）单独归集，通常由专项审计报告确认。",
           Style(note).wrapped().nob());
  sh.page({.landscape = false, .head_first = 2, .head_last = 2});
  // save() supplies the returned path.
  return book.save();
}

}  // namespace rd_caliber
