/*
 * Builds the A107012 deduction form from the limit result, the Extra record and the chosen tax
 * year, checks its internal relations, and writes it to a workbook. build fills Form.vals row by
 * row, each row with a reason in Form.why, in an order where every derived row comes after the
 * rows it uses, and then appends the in-form checks. cross_check_ledger and cross_check_earlier
 * can run afterwards; each first removes its own checks by name, so repeated calls replace results
 * instead of piling them up. label, row50_text and filing_guidance read the tax-year choice stored
 * in the form, and write lays rows, checks, a disclaimer and the guidance onto one sheet.
 */
#include "deduction/rd_form.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "util/money.h"
#include "util/xlsx_style.h"

namespace rd_form {

using money::fmt;
using money::r2;

// The entries are in row order. write places each one on sheet row no + 2, and the sum flag
// selects bold grey styling.
const std::array<RowDef, 52> ROWS = {{
    {1, "本年可享受研发费用加计扣除项目数量", false},
    {2, "一、自主研发、合作研发、集中研发（3+7+16+19+23+34）", true},
    {3, "（一）人员人工费用（4+5+6）", true},
    {4, "1.直接从事研发活动人员工资薪金", false},
    {5, "2.直接从事研发活动人员五险一金", false},
    {6, "3.外聘研发人员的劳务费用", false},
    {7, "（二）直接投入费用（8+9+10+11+12+13+14+15）", true},
    {8, "1.研发活动直接消耗材料费用", false},
    {9, "2.研发活动直接消耗燃料费用", false},
    {10, "3.研发活动直接消耗动力费用", false},
    {11, "4.用于中间试验和产品试制的模具、工艺装备开发及制造费", false},
    {12, "5.用于不构成固定资产的样品、样机及一般测试手段购置费", false},
    {13, "6.用于试制产品的检验费", false},
    {14, "7.用于研发活动的仪器、设备的运行维护、调整、检验、维修等费用", false},
    {15, "8.通过经营租赁方式租入的用于研发活动的仪器、设备租赁费", false},
    {16, "（三）折旧费用（17+18）", true},
    {17, "1.用于研发活动的仪器的折旧费", false},
    {18, "2.用于研发活动的设备的折旧费", false},
    {19, "（四）无形资产摊销（20+21+22）", true},
    {20, "1.用于研发活动的软件的摊销费用", false},
    {21, "2.用于研发活动的专利权的摊销费用", false},
    {22, "3.用于研发活动的非专利技术（包括许可证、专有技术、设计和计算方法等）的摊销费用", false},
    {23, "（五）新产品设计费等（24+25+26+27）", true},
    {24, "1.新产品设计费", false},
    {25, "2.新工艺规程制定费", false},
    {26, "3.新药研制的临床试验费", false},
    {27, "4.勘探开发技术的现场试验费", false},
    {28, "（六）其他相关费用(29+30+31+32+33)", true},
    {29, "1.技术图书资料费、资料翻译费、专家咨询费、高新科技研发保险费", false},
    {30, "2.研发成果的检索、分析、评议、论证、鉴定、评审、评估、验收费用", false},
    {31, "3.知识产权的申请费、注册费、代理费", false},
    {32, "4.职工福利费、补充养老保险费、补充医疗保险费", false},
    {33, "5.差旅费、会议费", false},
    {34, "（七）经限额调整后的其他相关费用", true},
    {35, "二、委托研发 (36+37+39)", true},
    {36, "（一）委托境内机构或个人进行研发活动所发生的费用", false},
    {37, "（二）委托境外机构进行研发活动发生的费用", false},
    {38, "其中：允许加计扣除的委托境外机构进行研发活动发生的费用", false},
    {39, "（三）委托境外个人进行研发活动发生的费用", false},
    {40, "三、年度研发费用小计(2+36×80%+38)", true},
    {41, "（一）本年费用化金额", false},
    {42, "（二）本年资本化金额", false},
    {43, "四、本年形成无形资产摊销额", false},
    {44, "五、以前年度形成无形资产本年摊销额", false},
    {45, "六、允许扣除的研发费用合计（41+43+44）", true},
    {46, "减：特殊收入部分", false},
    {47, "七、允许扣除的研发费用抵减特殊收入后的金额(45-46)", true},
    {48, "减：当年销售研发活动直接形成产品（包括组成部分）对应的材料部分", false},
    {49, "减：以前年度销售研发活动直接形成产品（包括组成部分）对应材料部分结转金额", false},
    {50, "八、加计扣除比例（%）", false},
    {51, "九、本年研发费用加计扣除总额（47-48-49）×50", true},
    {52, "十、销售研发活动直接形成产品（包括组成部分）对应材料部分结转以后年度扣减金额（当47-48-49≥0，本行＝0；当47-48-49＜0，本行＝47-48-49的绝对值)", true},
}};

// Must stay sorted ascending, because is_detail_row uses binary_search on it.
const std::array<int, 25> DETAIL_ROWS = {4,  5,  6,  8,  9,  10, 11, 12, 13, 14, 15, 17, 18,
                                         20, 21, 22, 24, 25, 26, 27, 29, 30, 31, 32, 33};

bool is_detail_row(int row) { return std::binary_search(DETAIL_ROWS.begin(), DETAIL_ROWS.end(), row); }

namespace {

// The eight reconciliation checks: form row, category, ledger column.
struct LedgerCheck {
  int row;
  const char* cat;
  const char* column;
};
// The names built from these entries also identify old results, which cross_check_ledger removes
// before adding new ones.
const LedgerCheck LEDGER_CHECKS[] = {
    {3, "labor", "人员人工费用"},     {7, "material", "直接投入费用"},   {16, "depr", "折旧费用"},
    {19, "amort", "无形资产摊销"},    {23, "design", "新产品设计费等"}, {28, "other", "其他相关费用"},
    {36, "entrust_cn", "委托境内研发"}, {37, "entrust_os", "委托境外研发"},
};

// For example, row 3 gives "第3行 = 辅助账「人员人工费用」栏合计".
std::string _ledger_check_name(const LedgerCheck& c) {
  return "第" + std::to_string(c.row) + "行 = 辅助账「" + c.column + "」栏合计";
}

// How row 1 counts.
const char* const ROW1_RULE =
    "按项目计数：本年写有费用化辅助账或已结束资本化辅助账的研发项目，同一项目的费用化与资本化两套辅助账只计 1 个；"
    "未结束的资本化项目不计";
const char* const PROVIDED = "来自《其他信息表》";
const char* const NOT_PROVIDED = "未提供，按 0 处理";

// left − right in whole cents. Comparing the binary difference with 0.02 would let an exact
// two-cent gap pass or fail depending on the amounts (1.14 − 1.12 < 0.02 in binary).
long long _cents(double left, double right) { return std::llround((r2(left) - r2(right)) * 100); }

// Equal within the two-decimal tolerance: less than two cents apart, both sides rounded first.
FormCheck _eq(const std::string& name, double left, double right) {
  // A gap of zero or one cent passes; for example 100.00 against 100.02 fails.
  return {std::llabs(_cents(left, right)) < 2, name, fmt(left) + " vs " + fmt(right)};
}

// At most the right side plus two cents.
FormCheck _le(const std::string& name, double left, double right) {
  // Unlike _eq, exactly two cents over passes: 10.02 against 10.00 passes, 10.03 fails.
  return {_cents(left, right) <= 2, name, fmt(left) + " ≤ " + fmt(right)};
}

}  // namespace

// Stored double and long long values are returned as numbers; a missing row or a blank (monostate)
// row gives def.
double Form::v(int row, double def) const {
  auto it = vals.find(row);
  if (it == vals.end()) return def;
  if (const double* d = std::get_if<double>(&it->second)) return *d;
  if (const long long* n = std::get_if<long long>(&it->second)) return static_cast<double>(*n);
  return def;
}

bool Form::blank(int row) const {
  auto it = vals.find(row);
  return it == vals.end() || std::holds_alternative<std::monostate>(it->second);
}

// An empty reason keeps whatever reason the row already had.
void Form::set(int row, FormValue value, const std::string& reason) {
  vals[row] = value;
  if (!reason.empty()) why[row] = reason;
}

Form build(const rd_limit::LimitResult& lim, const std::optional<rd_extra::Extra>& extra_in, std::string_view year,
           const rd_carry::Carry* carry) {
  // With no record, a default Extra is used. The year's rate is chosen from the sheet's explicit
  // rate and the listed-enterprise flag, then the work passes to the Choice overload.
  const rd_extra::Extra extra = extra_in ? *extra_in : rd_extra::Extra::make();
  return build(lim, extra, rd_taxyear::choose(year, rd_extra::given_rate(extra), extra.is_ic_or_machine_tool), carry);
}

Form build(const rd_limit::LimitResult& lim, const std::optional<rd_extra::Extra>& extra_in,
           const rd_taxyear::Choice& taxyear, const rd_carry::Carry* carry) {
  const rd_extra::Extra extra = extra_in ? *extra_in : rd_extra::Extra::make();
  Form f;
  f.taxyear = taxyear;

  // Row 1 holds the project count from the limit result, not an amount.
  f.set(1, lim.projects, ROW1_RULE);

  // Scope totals per category, plain sums.
  auto scope_total = [&](std::string_view cat) {
    // Each category is summed over every scope item and rounded only after the sum.
    double s = 0.0;
    for (const auto& it : lim.scope) s += rd_limit::total_of(it.totals, cat);
    return s;
  };
  f.set(3, r2(scope_total("labor")), "辅助账「人员人工费用」栏合计");
  f.set(7, r2(scope_total("material")), "辅助账「直接投入费用」栏合计");
  f.set(16, r2(scope_total("depr")), "辅助账「折旧费用」栏合计");
  f.set(19, r2(scope_total("amort")), "辅助账「无形资产摊销」栏合计");
  f.set(23, r2(scope_total("design")), "辅助账「新产品设计费等」栏合计");
  f.set(28, lim.other_actual, "辅助账「其他相关费用」栏合计（实际发生额）");
  f.set(34, lim.other_allowed,
        "min(实际 " + fmt(lim.other_actual) + "，限额 " + fmt(lim.other_limit) + ")　限额=五项之和 " +
            fmt(lim.base_five) + "×10%/(1-10%)　[2021年28号公告]");
  // Row 2 is taken from the limit result as it stands. The first check recomputes it from rows 3
  // to 34, so any disagreement shows up there.
  f.set(2, lim.row2, "第3+7+16+19+23+34行");
  for (int r : DETAIL_ROWS) f.set(r, std::monostate{}, "明细行留空：归集口径到七大类为止；使用2021版辅助账样式时无需填报");

  f.set(36, lim.entrust_cn, "辅助账「委托境内机构或个人」栏合计");
  f.set(37, lim.entrust_os, "辅助账「委托境外机构」栏合计");
  f.set(38, lim.entrust_os_allowed,
        "min(" + fmt(lim.entrust_os) + "×80% = " + fmt(lim.entrust_os_x80) + "，境内符合条件研发费用 " +
            fmt(lim.domestic_qualified) + "×2/3 = " + fmt(lim.entrust_os_cap) + ")　[财税〔2018〕64号]");
  f.set(39, r2(extra.entrust_os_individual), "委托境外个人：不参与加计扣除计算，仅如实列示");
  // This must come after rows 36, 37 and 39, because it reads their stored values.
  f.set(35, r2(f.v(36) + f.v(37) + f.v(39)), "第36+37+39行");

  f.set(40, lim.row40, "第2行 + 第36行×80% + 第38行");
  f.set(41, lim.row41, "各费用化项目可加计研发费用之和");
  f.set(42, lim.row42, "各已结束资本化项目可加计研发费用之和（本年结转无形资产）");

  auto from_sheet = [&](int row, const char* key) {
    f.set(row, r2(extra.number(key)), extra.is_provided(key) ? PROVIDED : NOT_PROVIDED);
  };
  // Rows 43, 44 and 49 follow the carry-forward unless the sheet gives them; a sheet figure that
  // differs from the computed one says both.
  auto carried = [&](int row, const char* key, std::optional<double> computed, const std::string& why) {
    if (!computed || extra.is_provided(key)) {
      from_sheet(row, key);
      if (computed && r2(*computed) != r2(extra.number(key)))
        f.why[row] = std::string(PROVIDED) + "（结转信息算得 " + fmt(*computed) + "，按《其他信息表》的 " + fmt(extra.number(key)) + " 填写）";
      return;
    }
    f.set(row, r2(*computed), why);
  };
  // Without carry information nothing is computed, so rows 43, 44 and 49 fall back to the sheet.
  auto computed = [&](const char* key) { return carry ? rd_carry::computed(*carry, key) : std::nullopt; };
  carried(43, "amort_new", computed("amort_new"),
          carry && !carry->why_new.empty() ? carry->why_new : "本年没有研发形成的无形资产");
  carried(44, "amort_prev", computed("amort_prev"),
          carry && !carry->why_prev.empty() ? carry->why_prev : "上年结转信息的摊销表里没有本年摊销的无形资产");
  // Row 42 stays out: capitalised amounts come back through amortisation.
  f.set(45, r2(f.v(41) + f.v(43) + f.v(44)), "第41+43+44行");
  from_sheet(46, "special_income");
  f.set(47, r2(f.v(45) - f.v(46)), "第45-46行");
  from_sheet(48, "material_sold");
  carried(49, "material_carry", computed("material_carry"), "上年 A107012 第52行结转");
  // The rate the year allows (the sheet's own when it is one of them), never a code.
  f.set(50, r2(taxyear.rate.pct), taxyear.row50_basis());

  // For example 47 = 500, 48 = 200 and 49 = 400 give net −100, so row 51 is 0 and row 52 is 100.
  const double net = r2(f.v(47) - f.v(48) - f.v(49));
  std::string why51 = "（第47-48-49行 = " + fmt(net) + "）× " + money::fixed(f.v(50), 0) + "%，为负时填 0";
  if (taxyear.uses_code()) why51 += "；第50行代码 " + std::string(taxyear.rate.code) + " 按 " + money::fixed(f.v(50), 0) + "% 计算";
  f.set(51, r2(std::max(net, 0.0) * f.v(50) / 100), why51);
  f.set(52, net < 0 ? r2(std::fabs(net)) : 0.0, "当第47-48-49行＜0时，填其绝对值，结转以后年度继续冲减");

  // The estimated tax saving. For example row 51 of 100000 at a 15% tax rate gives 15000.
  f.saving = r2(f.v(51) * extra.tax_rate / 100);

  // In-form relations: any failure is an internal fault, since all rows come from one source.
  f.checks.push_back(_eq("第2行 = 3+7+16+19+23+34", f.v(2), f.v(3) + f.v(7) + f.v(16) + f.v(19) + f.v(23) + f.v(34)));
  f.checks.push_back(_eq("第35行 = 36+37+39", f.v(35), f.v(36) + f.v(37) + f.v(39)));
  f.checks.push_back(_eq("第40行 = 2 + 36×80% + 38", f.v(40), f.v(2) + f.v(36) * 0.8 + f.v(38)));
  f.checks.push_back(_eq("第40行 = 41 + 42（费用化＋资本化拆分不丢钱）", f.v(40), f.v(41) + f.v(42)));
  f.checks.push_back(_eq("第45行 = 41+43+44", f.v(45), f.v(41) + f.v(43) + f.v(44)));
  f.checks.push_back(_eq("第47行 = 45-46", f.v(47), f.v(45) - f.v(46)));
  // Recomputed from the stored rows rather than reusing net, so the checks test what was actually
  // stored.
  const double net_chk = r2(f.v(47) - f.v(48) - f.v(49));
  f.checks.push_back(_eq("第51行 =（47-48-49）×50，负数取 0", f.v(51), std::max(net_chk, 0.0) * f.v(50) / 100));
  f.checks.push_back(_eq("第52行 = |47-48-49|（仅当为负）", f.v(52), net_chk < 0 ? std::fabs(net_chk) : 0.0));
  f.checks.push_back(_le("第34行 ≤ 第28行（限额调整后不得大于实际发生额）", f.v(34), f.v(28)));
  // The right side is rounded first, so the two-cent margin applies to the amount as it appears on
  // the form.
  f.checks.push_back(_le("第38行 ≤ 第37行×80%", f.v(38), r2(f.v(37) * 0.8)));
  f.checks.push_back(_le("第38行 ≤ 境内符合条件研发费用×2/3", f.v(38), lim.entrust_os_cap));
  return f;
}

void cross_check_ledger(Form& form, const LedgerTotals& ledger_totals) {
  // A second export replaces the reconciliation of the first instead of adding another set.
  std::vector<std::string> names;
  // Every ledger check is removed even if the new totals leave some category out; each category is
  // then re-added.
  for (const auto& c : LEDGER_CHECKS) names.push_back(_ledger_check_name(c));
  std::erase_if(form.checks, [&](const FormCheck& c) {
    return std::find(names.begin(), names.end(), c.name) != names.end();
  });
  for (const auto& c : LEDGER_CHECKS) {
    double total = 0.0;
    // If a category appears more than once, the last entry wins; if it is absent, the total is 0.
    for (const auto& [k, v] : ledger_totals)
      if (k == c.cat) total = v;
    const double a = form.v(c.row);
    const double b = r2(total);
    form.checks.push_back({std::llabs(_cents(a, b)) < 2, _ledger_check_name(c), fmt(a) + " vs " + fmt(b)});
  }
}

void cross_check_earlier(Form& form, double in_ledgers, double carried) {
  // EARLIER_CHECK is both the displayed name and the key used to remove the previous result.
  std::erase_if(form.checks, [&](const FormCheck& c) { return c.name == EARLIER_CHECK; });
  form.checks.push_back({std::llabs(_cents(in_ledgers, carried)) < 2, EARLIER_CHECK, fmt(in_ledgers) + " vs " + fmt(carried)});
}

void cross_check_ledger(Form& form, const std::map<std::string, double>& ledger_totals) {
  cross_check_ledger(form, LedgerTotals(ledger_totals.begin(), ledger_totals.end()));
}

std::string label(const Form& form, const RowDef& row) {
  // Only row 50 has a year-specific label, and only when a year entry was chosen.
  if (row.no == 50 && form.taxyear.entry) return form.taxyear.entry->row50_label;
  return row.label;
}

std::string row50_text(const Form& form) {
  // Without a year entry the row shows the bare percentage, with no decimals.
  if (form.taxyear.entry) return form.taxyear.row50_text();
  return money::fixed(form.v(50), 0);
}

std::vector<std::string> filing_guidance(const Form& form) {
  std::vector<std::string> out;
  const rd_taxyear::Choice& ty = form.taxyear;
  // With no year entry the list is empty, and write adds no guidance lines.
  if (!ty.entry) return out;
  const std::string to_annual = ty.row51_destination() + "。";
  // An empty style item, tested by its first character, adds nothing.
  const std::string style = *ty.entry->ledger_style_item ? std::string(ty.entry->ledger_style_item) + "。" : "";
  if (form.period == rd_taxyear::Period::Year) {
    out.push_back(to_annual);
    if (!style.empty()) out.push_back(style);
    return out;
  }
  // A prepayment: the prepayment return first; the annual form only when the year is settled.
  const rd_taxyear::PeriodDef& d = rd_taxyear::period_def(form.period);
  // If the rate gives no item name, this fixed item text is used.
  const std::string item = *ty.rate.item ? ty.rate.item : "企业开发新技术、新产品、新工艺发生的研究开发费用加计扣除";
  out.push_back(std::string("本表是") + d.span + "的测算（" + d.claim + "）：第51行金额填入《企业所得税月（季）度预缴纳税申报表（A类）》"
                "（A200000）第7行「减：免税收入、减计收入、加计扣除」下的明细行「" + item +
                "」；A107012 留存备查，不随预缴申报报送［" + d.basis + "］。");
  out.push_back("年度汇算清缴时按全年数据重新计算，届时" + to_annual + (style.empty() ? "" : "年度申报时" + style));
  return out;
}

std::string file_name(const std::string& year) { return "A107012_研发费用加计扣除优惠明细表_" + year + ".xlsx"; }

std::string write(const std::string& path, const Form& form, const std::string& year) {
  using xlsx_style::Style;
  // Background colour for the rows of failed checks.
  constexpr uint32_t FAIL_FILL = 0xFFD9D6;
  const Style title = Style().sz(15).b().center().wrapped().nob();
  const Style subtitle = Style().right().nob();
  const Style head = Style().sz(10).b().center().wrapped();
  const Style section = Style().sz(10).b().nob();
  const Style check_head = Style().sz(10).b();
  const Style body = Style().sz(10);
  const Style sum = Style().sz(10).b();
  const Style note = Style().sz(9).fg(0x808080);

  xlsx_style::Book book(path);
  xlsx_style::Sheet ws = book.add_sheet("A107012");
  ws.hide_grid();
  ws.width(0, 7);
  ws.width(1, 62);
  ws.width(2, 18);
  ws.width(3, 62);

  // True for any prepayment period. It changes the title and shows the period span instead of the
  // year.
  const bool period = form.period != rd_taxyear::Period::Year;
  ws.merge(0, 0, 0, 3,
           std::string("A107012　研发费用加计扣除优惠明细表") + (period ? "　" + rd_taxyear::period_title(year, form.period) : ""),
           title);
  ws.height(0, 28);
  const std::string version = form.taxyear.entry ? std::string("　　表样：") + form.taxyear.entry->form_version : "";
  ws.merge(1, 0, 1, 3,
           (period ? "　　所属期间：" + year + "-01-01 至 " + rd_taxyear::period_end(year, form.period) : "　　所属年度：" + year) +
               version + "　　金额单位：元（列至角分）",
           subtitle);
  const char* const header[] = {"行次", "项　　目", "金额（数量）", "数据来源 / 计算依据"};
  for (int c = 0; c < 4; ++c) ws.text(2, c, header[c], head);

  for (const RowDef& def : ROWS) {
    const int r = def.no + 2;  // form row n sits on sheet row n + 3 (1-based)
    // Sum rows use bold grey text for the whole row, reason included.
    Style font = def.sum ? sum : body;
    Style d = note;
    if (def.sum) {
      font.grey();
      d.grey();
    }
    ws.number(r, 0, def.no, Style(font).center().wrapped());
    ws.text(r, 1, label(form, def), Style(font).wrapped());
    Style c = Style(font).right();
    auto it = form.vals.find(def.no);
    // Blank rows get an empty cell. Counts are written as plain numbers, and amounts use the money
    // format.
    if (def.no == 50 && form.taxyear.uses_code())
      ws.text(r, 2, row50_text(form), c.wrapped());  // the code and its words, as the e-tax screen offers them
    else if (it == form.vals.end() || std::holds_alternative<std::monostate>(it->second))
      ws.blank(r, 2, c);
    else if (const long long* n = std::get_if<long long>(&it->second))
      ws.number(r, 2, static_cast<double>(*n), c);
    else
      ws.number(r, 2, std::get<double>(it->second), c.fmt(xlsx_style::MONEY));
    auto w = form.why.find(def.no);
    ws.text(r, 3, w == form.why.end() ? std::string() : xlsx_style::plain(w->second), d.wrapped());
  }

  // Fixed position: the form rows end at sheet row 54, so row 55 stays empty.
  ws.merge(56, 0, 56, 3, "表内关系与对账校验", section);
  const char* const check_header[] = {"", "校验项", "结果", "数值"};
  for (int c = 0; c < 4; ++c) ws.text(57, c, check_header[c], check_head);
  int r = 58;
  for (const FormCheck& chk : form.checks) {
    Style st = Style(body).wrapped();
    if (!chk.passed) st.bg(FAIL_FILL);
    ws.text(r, 0, "", st);
    ws.text(r, 1, xlsx_style::plain(chk.name), st);
    ws.text(r, 2, chk.passed ? "通过" : "不通过", st);
    ws.text(r, 3, xlsx_style::plain(chk.detail), st);
    ++r;
  }
  ++r;  // one empty row before the note
  ws.merge(r, 0, r, 3,
           "说明：本表由「Quorvix」根据辅助账归集结果自动测算，明细行（4~6、8~15、17~18、20~22、24~27、29~33）留空——"
           "归集口径到七大类为止，使用2021版研发支出辅助账样式时上述明细行无需填报。本表不构成税务咨询意见，也不是申报依据，"
           "申报前请与主管税务机关或专业机构确认。",
           Style(note).wrapped().nob());
  // Where the figures go: what a preparer needs beside the form when filing.
  const std::vector<std::string> guidance = filing_guidance(form);
  // The first guidance line is labelled "填报去向：" and every later line "另：".
  for (size_t i = 0; i < guidance.size(); ++i) {
    ++r;
    ws.merge(r, 0, r, 3, (i == 0 ? "填报去向：" : "另：") + guidance[i], Style().sz(10).wrapped().nob());
  }
  // Portrait like the printed form; one page wide keeps label, amount and reason of a row together.
  ws.page({.landscape = false, .head_first = 0, .head_last = 2});
  // Returns whatever book.save() returns once the sheet is complete.
  return book.save();
}

}  // namespace rd_form
