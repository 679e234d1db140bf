/*
 * Runs a fixed set of tax-policy and ledger-quality rules over one analysis Result and writes
 * their findings to a workbook. Each rule is a function from a read-only Context to an optional
 * Finding. It adds itself to a process-wide registry during static initialisation through
 * rule(code, level)(fn), so this file's rules are listed in the order they are defined. run_rules
 * builds one Context from the Result and calls each listed rule once. A rule that throws becomes a
 * yellow failure finding instead of stopping the run, and the findings are stably sorted by level
 * rank and then code. write_workbook lays those findings out as one sheet, one row per finding,
 * below a title, a count line and a header row.
 */
#include "review/rd_check.h"
#include "deduction/rd_taxyear.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "util/failure.h"
#include "util/money.h"
#include "pipeline/rd_result.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/xlsx_style.h"

using level::Level;

namespace rd_check {

// The flattened, read-only view of one Result that every rule reads. Built once per run.
struct Context {
  using R = rd_result::Result;
  // Most members are references or pointers into the Result, so a Context is valid only while that
  // Result lives. projects_by_key, extra, totals and taxyear are held by value because they are
  // computed or defaulted in the constructor.
  const decltype(R::rows)& rows;
  const decltype(R::projects)& projects;
  const std::decay_t<decltype(std::declval<const R&>().projects_by_key())> projects_by_key;
  const decltype(R::grouped)& grouped;
  const decltype(R::detected)& detected;
  // Null when the Result has no limit computation; every rule that reads it tests it first.
  const rd_limit::LimitResult* limit;
  const decltype(R::form)& form;
  const rd_extra::Extra extra;  // the defaults stand in when the Result has none
  const decltype(R::timesheets)& timesheets;
  const decltype(R::payroll)& payroll;
  const decltype(R::hints)& hints;
  // Null when the Result has no allocation; y_hours returns nothing in that case.
  const rd_alloc::AllocResult* alloc;
  // The value from r.totals() exists only during the constructor expression, so its pairs are
  // copied into owned strings here.
  const std::vector<std::pair<std::string, double>> totals;
  // Null when no carry-forward was read; r_amort_years then has only the other-information period
  // to go on.
  const rd_carry::Carry* carry;
  // The tax year's version and rate: the form's, else chosen from the year and the other information.
  const rd_taxyear::Choice taxyear;

  // extra must stay declared before taxyear: members are initialised in declaration order, and the
  // taxyear fallback reads extra.
  explicit Context(const R& r)
      : rows(r.rows),
        projects(r.projects),
        projects_by_key(r.projects_by_key()),
        grouped(r.grouped),
        detected(r.detected),
        limit(r.limit ? &*r.limit : nullptr),
        form(r.form),
        extra(r.extra ? *r.extra : rd_extra::Extra::make()),
        timesheets(r.timesheets),
        payroll(r.payroll),
        hints(r.hints),
        alloc(r.alloc ? &*r.alloc : nullptr),
        totals(_copy_totals(r.totals())),
        carry(r.carry ? &*r.carry : nullptr),
        taxyear(r.form ? r.form->taxyear
                       : rd_taxyear::choose(r.year, rd_extra::given_rate(extra), extra.is_ic_or_machine_tool)) {}

  // Works for any iterable of key/value pairs whose key converts to std::string; the order of the
  // source is kept.
  template <class T>
  static std::vector<std::pair<std::string, double>> _copy_totals(const T& t) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [k, v] : t) out.emplace_back(std::string(k), v);
    return out;
  }

  // Category total from `totals`, rounded so that bookings and their reversals net to a true
  // zero (0.1 + 0.2 - 0.3 is not 0 in binary); 0 for a key that is not there.
  double total(std::string_view cat) const {
    // A linear scan, so the first pair with a matching key wins if a key repeats.
    for (const auto& [k, v] : totals)
      if (k == cat) return money::r2(v);
    return 0.0;
  }
  // Sum of every category total, rounded.
  double grand_total() const {
    // Sums the raw values and rounds once at the end, so the result can differ by a cent from
    // adding the already-rounded per-category totals.
    double sum = 0.0;
    for (const auto& [k, v] : totals) sum += v;
    return money::r2(sum);
  }
  // The projects of `grouped`: the Project of every non-null key, in key order.
  std::vector<const rd_project::Project*> grouped_projects() const {
    std::vector<const rd_project::Project*> out;
    for (const auto& [key, entries] : grouped) {
      // The null key holds entries assigned to no project, which have no Project to report. Keys
      // missing from projects_by_key are skipped as well.
      if (!key) continue;
      auto it = projects_by_key.find(*key);
      if (it != projects_by_key.end()) out.push_back(&it->second);
    }
    return out;
  }
  // Entries of one project of `grouped`.
  const rd_classify::EntryList& entries_of(const rd_project::Project& p) const {
    // A static empty list lets the method return a reference even for a project that has no group.
    static const rd_classify::EntryList none;
    const auto* list = rd_project::find(grouped, std::optional<rd_project::ProjectKey>(p.key()));
    return list ? *list : none;
  }
  // Looks at every detected sheet; true as soon as one has the requested kind.
  bool has_sheet_kind(rd_adapters::SheetKind kind) const {
    for (const auto& item : detected)
      if (item.second.kind == kind) return true;
    return false;
  }
};

namespace {

// A function-local static is constructed on first call, so the reg_* initialisers below can append
// to it whatever order static initialisation takes.
std::vector<RuleEntry>& _registry() {
  static std::vector<RuleEntry> entries;
  return entries;
}

// ---------------------------------------------------------------------------------------------
// Text helpers

std::string _money(double x) { return money::fmt(x); }

// Share as a whole percentage ("46%"); `digits` decimals when asked ("1.5%").
std::string _pct(double share, int digits = 0) { return money::fixed(share * 100.0, digits) + "%"; }

std::string _join_first(const std::vector<std::string>& items, size_t n, std::string_view sep) {
  // n is clamped to the list size, so asking for more items than exist just returns them all.
  std::vector<std::string> head(items.begin(), items.begin() + std::min(n, items.size()));
  return text::join(head, sep);
}

// First n items joined, with "　等" appended when the list is longer.
std::string _join_capped(const std::vector<std::string>& items, size_t n, std::string_view sep) {
  std::string out = _join_first(items, n, sep);
  // Example: seven items with n = 5 give the first five joined, then a full-width space and "等".
  if (items.size() > n) out += "　等";
  return out;
}

std::string _n(size_t n) { return std::to_string(n); }

// Falls back to the book amount when no tax-basis amount was recorded.
double _tax_amount(const rd_classify::VoucherEntry& e) { return e.amount_tax.value_or(e.amount); }

// An empty category string counts as unclassified, the same as no category at all.
bool _classified(const rd_classify::VoucherEntry& e) { return e.cat.has_value() && !e.cat->empty(); }

// ---------------------------------------------------------------------------------------------
// Constant tables

struct Activity {
  const char* pattern;
  const char* name;
};

// r_industry matches these by substring against the entered industry. Both umbrella and narrower
// names are listed so that either wording is caught, and the first entry found in table order is
// the one reported.
const char* const BAD_INDUSTRY[] = {
    "烟草制造业", "住宿和餐饮业", "住宿业",         "餐饮业",     "批发和零售业", "批发业",
    "零售业",     "房地产业",     "租赁和商务服务业", "租赁业", "商务服务业",   "娱乐业",
};

// Row order matters: _bad_activity reports the name of the first row whose pattern matches.
const Activity BAD_ACTIVITY[] = {
    {"常规性?升级|例行升级|版本升级", "企业产品（服务）的常规性升级"},
    {"直接应用|成果应用|直接采用.{0,4}(成果|技术)", "对某项科研成果的直接应用"},
    {"售后|技术支持|客户服务|现场服务|安装调试", "商品化后为顾客提供的技术支持活动"},
    {"重复|简单改变|仿制|复制|翻版|套用", "对现存产品、服务、技术、材料或工艺流程的重复或简单改变"},
    {"市场调查|效率调查|管理研究|市场调研", "市场调查研究、效率调查或管理研究"},
    {"质量控制|质检|例行检测|常规检测|维修维护|日常维护",
     "作为工业（服务）流程环节或常规的质量控制、测试分析、维修维护"},
    {"社会科学|人文|艺术类", "社会科学、艺术或人文学方面的研究"},
};

// Searched in account names by r_mixed; a match anywhere in the name counts.
const char* const RD_ACCOUNT = "研发支出|研究开发|开发支出";
// Anchored at both ends with an optional group, so an empty summary also matches. y_summary
// searches trimmed text, so a whitespace-only summary matches too.
const char* const MEANINGLESS = "^(记账|结转|无|/|-|费用|付款|收款|转账|凭证|摘要)?$";
// Searched in payroll department names by y_double.
const char* const NON_RD_DEPT = "生产|车间|制造|装配|加工|仓储|销售|行政|后勤|保洁|保安";
// Characters in this class are deleted from project names by y_similar before comparison, so names
// that differ only in numbering, phase or version markers, brackets, spaces or hyphens fold
// together.
const char* const NAME_FOLD = "[0-9０-９一二三四五六七八九十（）()第期版号\\s-]";

// Activity patterns compiled once, in table order.
const std::vector<std::unique_ptr<regex::Regex>>& _activity_patterns() {
  // Built on first use inside a static initialiser. The vector's index lines up with BAD_ACTIVITY,
  // which _bad_activity relies on to map a hit back to its name.
  static const auto compiled = [] {
    std::vector<std::unique_ptr<regex::Regex>> v;
    for (const auto& a : BAD_ACTIVITY) v.push_back(std::make_unique<regex::Regex>(a.pattern));
    return v;
  }();
  return compiled;
}

// All activity patterns as one alternation: most texts match none, and one search says so.
const regex::Regex& _any_activity() {
  static const regex::Regex any = [] {
    std::string all;
    // Each pattern is wrapped in a non-capturing group so its own alternatives stay together. For
    // example, "a|b" and "c" become "(?:a|b)|(?:c)".
    for (const auto& a : BAD_ACTIVITY) all += std::string(all.empty() ? "" : "|") + "(?:" + a.pattern + ")";
    return regex::Regex(all);
  }();
  return any;
}

// Name of the first negative-list activity whose pattern occurs in `s`.
const char* _bad_activity(std::string_view s) {
  // Texts that match no pattern cost one search; only texts that match something pay for the
  // per-pattern scan that finds which one.
  if (!_any_activity().search(s)) return nullptr;
  const auto& pats = _activity_patterns();
  for (size_t i = 0; i < pats.size(); ++i)
    if (pats[i]->search(s)) return BAD_ACTIVITY[i].name;
  return nullptr;
}

// "YYYY-MM-DD" -> year * 12 + month, for month spans.
int _month_index(const std::string& date) {
  // Throws std::invalid_argument when the text is too short or a read position is not a digit.
  // Only positions 0–3 and 5–6 are read, so the separators are never checked. The exception
  // reaches run_rules, which turns it into a failure finding.
  auto digits = [&](size_t pos, size_t len) {
    if (date.size() < pos + len) throw std::invalid_argument("日期格式不是 YYYY-MM-DD：" + date);
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (date[i] < '0' || date[i] > '9') throw std::invalid_argument("日期格式不是 YYYY-MM-DD：" + date);
      v = v * 10 + (date[i] - '0');
    }
    return v;
  };
  // Example: "2024-03-15" gives 2024 × 12 + 3 = 24291.
  return digits(0, 4) * 12 + digits(5, 2);
}

// ---------------------------------------------------------------------------------------------
// Policy rules

std::optional<Finding> r_industry(const Context& c) {
  // Trimmed, so an industry of only spaces counts as not filled in.
  const std::string industry = text::trim(c.extra.industry);
  if (industry.empty())
    return Finding(Level::Yellow, "R01", "主营行业未填写，无法筛查负面清单",
                   "财税〔2015〕119号列了 6 类不适用加计扣除的行业。未填「国民经济行业」，软件无法替你排除这一条。",
                   "财税〔2015〕119号：不适用税前加计扣除政策的行业",
                   "在《研发加计扣除其他信息表》里填写主营的国民经济行业，并确认不属于：烟草制造业、住宿和餐饮业、批发和零售业、房地产业、租赁和商务服务业、娱乐业。");
  // Returns on the first table entry contained in the industry, so at most one red finding is
  // raised however many entries match.
  for (const char* bad : BAD_INDUSTRY) {
    if (industry.find(bad) == std::string::npos) continue;
    return Finding(Level::Red, "R01", "主营行业「" + industry + "」落入负面清单",
                   std::string("命中「") + bad + "」。负面清单行业的企业整体不适用研发费用加计扣除政策，不是某个项目的问题。",
                   "财税〔2015〕119号：烟草制造业、住宿和餐饮业、批发和零售业、房地产业、租赁和商务服务业、娱乐业",
                   "若主营行业确属上述之一，本年不得享受加计扣除；若行业归类有误，请以《国民经济行业分类》和主营业务收入占比重新确定。");
  }
  return std::nullopt;
}
const RuleFn reg_r01 = rule("R01", Level::Red)(r_industry);

std::optional<Finding> r_activity(const Context& c) {
  // The stop is checked only in the voucher loop, after each row. The title counts the hits
  // gathered before stopping, while the detail shows at most five of them.
  constexpr size_t kStopAt = 8;
  std::vector<std::string> hits;
  for (const auto& p : c.projects)
    if (const char* act = _bad_activity(p.name))
      hits.push_back(p.label() + " → " + act + "（命中「" + p.name + "」）");
  // Journals repeat their summaries: each distinct one is searched once.
  std::unordered_map<std::string_view, const char*> seen;
  for (const auto* e : c.rows) {
    // The key is a view into the entry's own summary, which stays valid because the rows outlive
    // this call. A summary that matched nothing is cached as nullptr, so it is not searched again
    // either.
    auto [it, fresh] = seen.try_emplace(e->summary, nullptr);
    if (fresh) it->second = _bad_activity(e->summary);
    if (const char* act = it->second)
      hits.push_back("凭证 " + e->vno + " → " + act + "（命中「" + text::cut(e->summary, 26) + "」）");
    if (hits.size() >= kStopAt) break;
  }
  if (hits.empty()) return std::nullopt;
  return Finding(Level::Red, "R02", _n(hits.size()) + " 处命中负面清单活动关键词", _join_capped(hits, 5, "；"),
                 "财税〔2015〕119号：七类活动不适用税前加计扣除政策",
                 "**关键词命中只是提请注意，不是认定。**研发活动的判断权在企业（指引2.0 明确「企业可自行判断其项目是否为研发活动」）。请对上述项目逐项自查：是否有明确创新目标、是否有系统组织形式、结果是否具有不确定性。确属常规性活动的，应从研发费用中剔除。");
}
const RuleFn reg_r02 = rule("R02", Level::Red)(r_activity);

std::optional<Finding> r_taxpayer(const Context& c) {
  std::vector<std::string> reasons;
  // Any collection mode containing "核定" counts as assessed collection.
  if (c.extra.collection_mode.find("核定") != std::string::npos) reasons.push_back("企业所得税为核定征收");
  if (!c.extra.is_resident) reasons.push_back("非居民企业");
  if (reasons.empty()) return std::nullopt;
  return Finding(Level::Red, "R03", "纳税人身份不适用加计扣除", text::join(reasons, "、"),
                 "财税〔2015〕119号：本通知适用于会计核算健全、实行查账征收并能够准确归集研发费用的居民企业",
                 "核定征收企业需先改为查账征收并健全会计核算，才能在以后年度享受加计扣除。");
}
const RuleFn reg_r03 = rule("R03", Level::Red)(r_taxpayer);

std::optional<Finding> r_mixed(const Context& c) {
  // Guards the division below against zero rows.
  if (c.rows.empty()) return std::nullopt;
  static const regex::Regex rd_account(RD_ACCOUNT);
  // Entries share their account texts: each stored name is searched once.
  std::unordered_map<const text_store::Rec*, bool> is_rd;
  size_t count = 0;
  for (const auto* e : c.rows) {
    const auto name = e->acc_name();
    // Keyed by the stored text record, so entries that share one record are searched once, however
    // many there are.
    auto [it, fresh] = is_rd.try_emplace(name.rec(), false);
    if (fresh) it->second = rd_account.search(name);
    if (it->second) ++count;
  }
  // Example: 10 rows with 4 under research accounts give 0.4, which raises R04 reading "40%". With
  // 5 of 10 the share is 0.5 and there is no finding.
  const double share = static_cast<double>(count) / static_cast<double>(c.rows.size());
  if (share >= 0.5) return std::nullopt;
  return Finding(Level::Red, "R04", "研发费用可能与生产经营费用划分不清",
                 _n(c.rows.size()) + " 笔归集凭证里，只有 " + _n(count) + " 笔（" + _pct(share) +
                     "）挂在「研发支出」类科目下，其余是靠摘要判断出来的。",
                 "财税〔2015〕119号：企业应对研发费用和生产经营费用分别核算，划分不清的，不得实行加计扣除",
                 "在账套里设「研发支出—费用化支出/资本化支出」二级科目，并启用项目辅助核算，把研发费用与生产经营费用从记账环节就分开。靠摘要事后拆分，经不起核查。");
}
const RuleFn reg_r04 = rule("R04", Level::Red)(r_mixed);

std::optional<Finding> r_contract(const Context& c) {
  if (!c.limit || (c.limit->entrust_cn <= 0 && c.limit->entrust_os <= 0)) return std::nullopt;
  // Any detected contract sheet is enough to silence R05; its rows are not checked against the
  // entrusted amounts.
  if (c.has_sheet_kind(rd_adapters::SheetKind::Contract)) return std::nullopt;
  const auto& l = *c.limit;
  return Finding(Level::Red, "R05", "有委托研发费用，但没有合同登记信息",
                 "本年委托研发 " + _money(money::r2(l.entrust_cn + l.entrust_os)) + " 元（境内 " +
                     _money(l.entrust_cn) + "、境外 " + _money(l.entrust_os) +
                     "），但导入的资料里没有委托研发合同台账，无法确认合同是否已办理技术合同认定登记。",
                 "财税〔2015〕119号：委托、合作研究开发项目的合同，需经科技行政主管部门登记；指引2.0 第六章留存备查资料第（3）项",
                 "把委托研发合同台账（含受托方、境内外、合同金额、**技术合同登记号**）放进账套文件夹。未登记的合同应尽快到技术合同登记机构补办——未经登记的委托研发费用，稽查时会被直接剔除。");
}
const RuleFn reg_r05 = rule("R05", Level::Red)(r_contract);

std::optional<Finding> r_project_doc(const Context& c) {
  std::vector<std::string> autos;
  for (const auto& p : c.projects)
    if (p.auto_) autos.push_back(p.label());
  const bool register_read = c.has_sheet_kind(rd_adapters::SheetKind::Project);
  // The finding is raised when any project was generated automatically or when no project register
  // sheet was detected. If the register is missing but no project is automatic, the detail names
  // "全部项目".
  if (autos.empty() && register_read) return std::nullopt;
  const std::string who = autos.empty() ? std::string("全部项目") : _join_first(autos, 5, "、");
  return Finding(Level::Red, "R06", "缺少研发项目立项台账或立项决议文件",
                 "以下项目是软件从凭证反推或自动生成的：" + who + "。辅助账表头的项目编号与项目名称必须据实填写。",
                 "《2021版研发支出辅助账》填写说明第（二）（三）条；指引2.0 第六章留存备查资料第（1）项：研究开发项目计划书和企业有权部门关于项目立项的决议文件",
                 "补齐《研发项目计划书》与董事会等有权部门的《立项决议文件》，并整理成项目立项台账（编号/名称/起止/组织形式/支出类型/完成情况）放进账套文件夹。注意：立项无需事先经科技部门鉴定，企业内部有权部门决议即可（指引2.0 第六章第（五）条）。");
}
const RuleFn reg_r06 = rule("R06", Level::Red)(r_project_doc);

std::optional<Finding> r_other_over(const Context& c) {
  // Written as a negated comparison so a NaN in either amount gives no finding. Example: 120000
  // actual against a 100000 limit reports an excess of 20000.
  if (!c.limit || !(c.limit->other_actual > c.limit->other_limit)) return std::nullopt;
  const auto& l = *c.limit;
  const double excess = money::r2(l.other_actual - l.other_limit);
  return Finding(Level::Red, "R07", "其他相关费用超限额 " + _money(excess) + " 元",
                 "实际发生 " + _money(l.other_actual) + " 元，限额 " + _money(l.other_limit) + " 元（＝五项之和 " +
                     _money(l.base_five) + " × 10%/(1-10%)），超出部分不得加计扣除。软件已按限额截断。",
                 "国家税务总局公告2021年第28号：全部研发项目的其他相关费用限额＝全部研发项目的人员人工等五项费用之和×10%/(1-10%)",
                 "两个方向：① 复核这一栏里有没有本该归入前五项的费用（归对了既能全额加计，又能抬高限额分母）；② 确认超限部分的费用是否确与研发活动直接相关。");
}
const RuleFn reg_r07 = rule("R07", Level::Red)(r_other_over);

std::optional<Finding> r_os_over(const Context& c) {
  if (!c.limit || c.limit->entrust_os <= 0) return std::nullopt;
  const auto& l = *c.limit;
  // Same negated form as R07. Entrusted overseas work only counts through its 80% figure, which is
  // compared with the cap.
  if (!(l.entrust_os_x80 > l.entrust_os_cap)) return std::nullopt;
  const double excess = money::r2(l.entrust_os_x80 - l.entrust_os_cap);
  return Finding(Level::Red, "R08", "委托境外研发超 2/3 上限，" + _money(excess) + " 元不得加计",
                 "委托境外 " + _money(l.entrust_os) + " × 80% = " + _money(l.entrust_os_x80) +
                     " 元，上限＝境内符合条件的研发费用 " + _money(l.domestic_qualified) + " × 2/3 = " +
                     _money(l.entrust_os_cap) + " 元。",
                 "财税〔2018〕64号：委托境外研发费用不超过境内符合条件的研发费用三分之二的部分，可以按规定在企业所得税前加计扣除",
                 "上限由境内研发费用决定——提高境内自主研发投入会同步抬高这个上限。另注意：委托境外**个人**进行研发活动的费用一律不得加计扣除。");
}
const RuleFn reg_r08 = rule("R08", Level::Red)(r_os_over);

std::optional<Finding> r_special_income(const Context& c) {
  // Any nonzero special income entered in the other information silences R09, whatever the amount
  // of the hints.
  if (c.hints.empty() || c.extra.special_income != 0) return std::nullopt;
  double sum = 0.0;
  for (const auto& h : c.hints) sum += h.amount;
  std::vector<std::string> sample;
  // The first three hint summaries, each cut to 16, serve as the examples; the sum still covers
  // all hints.
  for (size_t i = 0; i < c.hints.size() && i < 3; ++i) sample.push_back(text::cut(c.hints[i].summary, 16));
  return Finding(Level::Red, "R09", "发现 " + _n(c.hints.size()) + " 条疑似特殊收入，但未做冲减",
                 "凭证摘要里出现：" + text::join(sample, "、") + "（合计约 " + _money(money::r2(sum)) +
                     " 元）。A107012 第46行「特殊收入部分」目前是 0。",
                 "国家税务总局公告2017年第40号：企业取得研发过程中形成的下脚料、残次品、中间试制品等特殊收入，在计算确认收入当年的加计扣除研发费用时，应从已归集研发费用中扣减该特殊收入，不足扣减的，加计扣除研发费用按零计算",
                 "核实上述收入是否属于研发过程形成的特殊收入，把金额填进《研发加计扣除其他信息表》的「特殊收入部分」，放回账套文件夹重新导入。**软件不会替你自动冲减**——冲多少是业务判断，不是关键词匹配。");
}
const RuleFn reg_r09 = rule("R09", Level::Red)(r_special_income);

std::optional<Finding> r_amort_years(const Context& c) {
  // The period entered in the other information, else the shortest one of last year's schedule.
  double years = c.extra.ia_amort_years;
  std::string where;
  // The period from the other information is unusable when it is 0, 10 or more, or NaN (years !=
  // years). In that case the shortest period under 10 in last year's schedule is used, and where
  // it was found is remembered for the detail.
  if (years == 0 || years >= 10 || years != years) {
    years = 0;
    if (c.carry && c.carry->prev)
      for (const auto& [at, y] : c.carry->prev->short_years)
        if (y < 10 && (years == 0 || y < years)) {
          years = y;
          where = at;
        }
  }
  // Checked again because the fallback may also have found nothing under 10.
  if (years == 0 || years >= 10 || years != years) return std::nullopt;
  // The multiple follows the year's rate: 200% for 100%, 220% for listed enterprises at 120%.
  const rd_taxyear::Rate& rate = c.taxyear.rate;
  // The multiple comes from the tax year's rate, formatted with no decimals.
  const std::string multiple = money::fixed(rate.ia_multiple, 0) + "%";
  return Finding(Level::Red, "R10", "研发形成无形资产的摊销年限 " + money::fixed(years, 0) + " 年，低于 10 年",
                 "按现行规定，研发费用形成无形资产的，按无形资产成本的 " + multiple + " 在税前摊销，且摊销年限不得低于 10 年。" +
                     (where.empty() ? "" : "上年结转信息的无形资产摊销表" + where + "写的是 " + money::fixed(years, 0) + " 年，这一行没有使用。"),
                 "《企业所得税法实施条例》第六十七条（摊销年限不得低于 10 年）；" + std::string(rate.basis) + "（按成本 " + multiple + " 摊销）",
                 "调整无形资产的税法摊销年限至不低于 10 年（法律规定或合同约定使用年限的，可按约定年限分期摊销）。已按短年限多摊的部分需做纳税调整。");
}
const RuleFn reg_r10 = rule("R10", Level::Red)(r_amort_years);

// ---------------------------------------------------------------------------------------------
// Ledger quality

std::optional<Finding> y_structure(const Context& c) {
  const double total = c.grand_total();
  const double labour = c.total("labor");
  const double material = c.total("material");
  // Categories missing from totals read as 0, so a result with no labour returns here.
  if (total <= 0 || labour == 0) return std::nullopt;
  const double lshare = labour / total;
  const double mshare = material / total;
  // Both conditions must hold: labour above 90% and material below 2%. Example: a total of 1000000
  // with labour 950000 and material 10000 gives 95% and 1.0%, which raises Y11.
  if (lshare <= 0.9 || mshare >= 0.02) return std::nullopt;
  return Finding(Level::Yellow, "Y11", "人员人工占 " + _pct(lshare) + "，直接投入几乎为零",
                 "人员人工 " + _money(labour) + " 元占 " + _pct(lshare) + "，直接投入仅 " + _money(material) + " 元（" +
                     _pct(mshare, 1) + "）。",
                 "指引2.0 第二章：研发活动应有明确创新目标、系统组织形式，且以项目方式组织，有较为确定的人、财、物支持",
                 "这是稽查最常问的结构：只有人工、没有材料和设备，研发活动的物证在哪？检查是否漏归集了研发领料、设备折旧、样机试制、检验测试等费用——它们通常真实发生了，只是没从生产成本里拆出来。");
}
const RuleFn reg_y11 = rule("Y11", Level::Yellow)(y_structure);

std::optional<Finding> y_hours(const Context& c) {
  if (!c.alloc || c.alloc->rows.empty()) return std::nullopt;
  const std::string* first = nullptr;
  // Only the first allocation warning that contains the working-hours-cap marker is shown as the
  // detail.
  for (const auto& w : c.alloc->warnings)
    if (w.text.find("制度工时上限") != std::string::npos) {
      first = &w.text;
      break;
    }
  if (!first) return std::nullopt;
  return Finding(Level::Yellow, "Y12", "研发工时超过制度工时上限", *first,
                 "证监会《9号指引》：应准确记录员工工时；《2021版研发支出辅助账》填写说明第（九）条：按合理方法在项目间分配",
                 "核对工时统计是否重复计入（同一人同一时段计入多个项目），或在《其他信息表》里修正「制度工时」与「本期月份数」。工时表算不平，整份《费用分配说明》都会被质疑。");
}
const RuleFn reg_y12 = rule("Y12", Level::Yellow)(y_hours);

std::optional<Finding> y_double(const Context& c) {
  if (c.payroll.empty() || c.timesheets.empty()) return std::nullopt;
  static const regex::Regex non_rd(NON_RD_DEPT);
  std::set<std::string> on_timesheet;
  for (const auto& t : c.timesheets) on_timesheet.insert(t.person);
  std::vector<std::string> hits;
  std::set<std::string> seen;
  for (const auto& p : c.payroll) {
    // A person is reported when they appear on any timesheet and any of their payroll rows has a
    // matching department. seen lists each person once, even across several monthly payroll rows.
    if (!on_timesheet.count(p.person) || !non_rd.search(p.dept)) continue;
    if (seen.insert(p.person).second) hits.push_back(p.person);
  }
  if (hits.empty()) return std::nullopt;
  return Finding(Level::Yellow, "Y13", _n(hits.size()) + " 名人员同时挂在非研发部门",
                 "这些人既出现在研发工时表里，工资表上的部门又是生产/销售/行政类：" + _join_capped(hits, 6, "、"),
                 "财税〔2015〕119号：直接从事研发活动人员的人工费用可加计；同时从事非研发活动的，应按实际工时占比等合理方法分配",
                 "不是不能算，而是**必须按工时占比拆分**，且只有研发工时对应的部分可加计。请确认《费用分配说明》里这些人的工时占比有考勤记录支撑。");
}
const RuleFn reg_y13 = rule("Y13", Level::Yellow)(y_double);

std::optional<Finding> y_no_depr(const Context& c) {
  const double labour = c.total("labor");
  // Exact comparisons with zero hold because total() rounds, so bookings and their reversals net
  // to a true 0.
  if (labour == 0 || c.total("depr") != 0 || c.total("amort") != 0) return std::nullopt;
  return Finding(Level::Yellow, "Y14", "有研发人员，但没有任何设备折旧或无形资产摊销",
                 "人员人工 " + _money(labour) + " 元，折旧与摊销均为 0。",
                 "财税〔2015〕119号：用于研发活动的仪器、设备的折旧费，用于研发活动的软件、专利权、非专利技术的摊销费用，属于归集范围",
                 "确认研发是否使用了仪器设备或软件。若使用了共用设备，应按使用工时等合理方法分摊折旧并出具费用分配说明；若确实没有任何研发设备，需要能解释研发活动是怎么开展的。");
}
const RuleFn reg_y14 = rule("Y14", Level::Yellow)(y_no_depr);

std::optional<Finding> y_summary(const Context& c) {
  static const regex::Regex meaningless(MEANINGLESS);
  std::vector<std::string> hits;
  // Every meaningless summary is at most six bytes once trimmed (the pattern is anchored at both
  // ends and its longest word is two CJK characters): longer ones need no search.
  constexpr size_t LONGEST = 6;
  for (const auto* e : c.rows)
    if (_classified(*e) && text::trim_view(e->summary).size() <= LONGEST && meaningless.search(text::trim_view(e->summary)))
      hits.push_back(e->vno + "「" + e->summary + "」");
  if (hits.empty()) return std::nullopt;
  return Finding(Level::Yellow, "Y15", _n(hits.size()) + " 笔凭证摘要为空或无实质内容", "例：" + _join_first(hits, 5, "、"),
                 "《2021版研发支出辅助账》填写说明第（六）条：凭证信息中有关日期、种类、号数、摘要等信息，按照每一张可以加计扣除的研发费用的会计凭证信息填写",
                 "辅助账是备查资料，摘要要能让人看出这笔钱花在哪个研发环节。建议在账务处理时把摘要写成「××项目—研发领料—伺服电机」这种可核查的格式。");
}
const RuleFn reg_y15 = rule("Y15", Level::Yellow)(y_summary);

std::optional<Finding> y_period(const Context& c) {
  std::vector<std::string> hits;
  double sum = 0.0;
  for (const auto* p : c.grouped_projects()) {
    // Projects with neither date are skipped. When only one bound is set, only that side is
    // checked.
    if (p->begin.empty() && p->end.empty()) continue;
    for (const auto* e : c.entries_of(*p)) {
      if (e->date.empty()) continue;
      // Dates are compared as strings, which orders them correctly only when both sides use the
      // same zero-padded "YYYY-MM-DD" form. The sum uses the book amount, not the tax amount.
      const bool before = !p->begin.empty() && e->date < p->begin;
      const bool after = !p->end.empty() && e->date > p->end;
      if (!before && !after) continue;
      hits.push_back(p->label() + " 凭证" + e->vno + " 日期 " + e->date);
      sum += e->amount;
    }
  }
  if (hits.empty()) return std::nullopt;
  return Finding(Level::Yellow, "Y16", _n(hits.size()) + " 笔费用发生在项目起止期之外",
                 "合计 " + _money(money::r2(sum)) + " 元。例：" + _join_first(hits, 4, "；"),
                 "财税〔2015〕119号：研发费用应按研发项目归集；指引2.0 第三章研发项目的流程管理",
                 "核对项目起止日期是否填错，或这些费用是否应归属其他项目/年度。跨年度项目应在立项文件中体现，并在辅助账「完成情况」栏填「未结束」。");
}
const RuleFn reg_y16 = rule("Y16", Level::Yellow)(y_period);

std::optional<Finding> y_similar(const Context& c) {
  static const regex::Regex fold(NAME_FOLD);
  std::set<std::pair<std::string, std::string>> seen;  // (code, name): both ledgers of a project count once
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // folded name -> full names
  for (const auto& p : c.projects) {
    // Nameless projects are skipped, and each (code, name) pair is grouped only once.
    if (p.name.empty() || !seen.insert({p.code, p.name}).second) continue;
    const std::string folded = fold.replace_all(p.name, "");
    // Folded names shorter than four (as text::count measures) are left out, so short generic
    // names do not pair up.
    if (text::count(folded) < 4) continue;
    // A linear search keeps groups in first-appearance order, which fixes which three groups the
    // detail shows.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == folded; });
    if (it == groups.end())
      groups.push_back({folded, {p.name}});
    else
      it->second.push_back(p.name);
  }
  std::vector<std::string> dups;
  for (const auto& [folded, names] : groups)
    if (names.size() > 1) dups.push_back(text::join(names, "、"));
  if (dups.empty()) return std::nullopt;
  return Finding(Level::Yellow, "Y17", _n(dups.size()) + " 组项目名称高度相似", _join_first(dups, 3, "；"),
                 "DOC/高新技术企业研发费用加计扣除填报.pptx 第15页归纳的税务机关否定研发项目的常见原因之一：「申报的各个项目之间内容雷同」",
                 "若确为同一研发方向的不同阶段，建议合并为一个项目分期管理；若确为不同项目，请在项目计划书中写清各自的创新点、技术指标差异。");
}
const RuleFn reg_y17 = rule("Y17", Level::Yellow)(y_similar);

std::optional<Finding> y_scale(const Context& c) {
  if (c.timesheets.empty()) return std::nullopt;
  std::map<std::string, std::set<std::string>> people;
  for (const auto& t : c.timesheets) people[t.project].insert(t.person);
  std::vector<std::string> hits;
  for (const auto* p : c.grouped_projects()) {
    double amount = 0.0;
    // Sums the tax amounts of classified entries only, then rounds before the threshold test.
    for (const auto* e : c.entries_of(*p))
      if (_classified(*e)) amount += _tax_amount(*e);
    amount = money::r2(amount);
    // Timesheet people are keyed by project name. A project whose name does not appear on any
    // timesheet counts 0 people, and 0 never triggers Y18.
    auto it = people.find(p->name);
    const size_t count = it == people.end() ? 0 : it->second.size();
    // Example: a project with 1200000 invested and 2 people on the timesheets is reported; one
    // with 3 people is not.
    if (amount >= 1000000 && (count == 1 || count == 2))
      hits.push_back(p->label() + " 投入 " + _money(amount) + " 元，工时表里只有 " + _n(count) + " 人");
  }
  if (hits.empty()) return std::nullopt;
  return Finding(Level::Yellow, "Y18", "项目投入规模与参与人数不匹配", _join_first(hits, 4, "；"),
                 "DOC/高新技术企业研发费用加计扣除填报.pptx 第15页：「项目的规模与所列科技人员数不匹配」是研发项目被否的常见原因",
                 "补全该项目的研发人员名单与工时记录；若确由少数人完成，需在项目计划书中说明技术路线与人员配置的合理性。");
}
const RuleFn reg_y18 = rule("Y18", Level::Yellow)(y_scale);

std::optional<Finding> y_period_coverage(const Context& c) {
  const rd_classify::VoucherEntry::Text* first_p = nullptr;
  const rd_classify::VoucherEntry::Text* last_p = nullptr;
  // Keeps pointers to the earliest and latest dates rather than copying a string per row; rows
  // without a date are ignored.
  for (const auto* e : c.rows) {
    if (e->date.empty()) continue;
    if (!first_p || e->date < *first_p) first_p = &e->date;
    if (!last_p || *last_p < e->date) last_p = &e->date;
  }
  if (!first_p) return std::nullopt;
  const std::string first = *first_p;
  const std::string last = *last_p;
  // Example: 2024-01-05 to 2024-09-30 gives 24297 − 24289 + 1 = 9 months, which raises Y19;
  // January to November gives 11, which does not. A malformed date throws from _month_index.
  const int span = _month_index(last) - _month_index(first) + 1;
  if (span >= 11) return std::nullopt;
  return Finding(Level::Yellow, "Y19", "账套只覆盖 " + std::to_string(span) + " 个月，属于期中数据",
                 "凭证日期从 " + first + " 到 " + last + "。本次测算的是这段期间的数，不是全年数。",
                 "《研发费用加计扣除政策执行指引（2.0版）》第六章：企业可在当年 7 月份预缴、10 月份预缴以及年度汇算清缴时申报享受",
                 "预缴享受时用前三季度数据没问题，但要注意：**预缴时享受的口径与年度汇缴要一致**。10 月预缴期未选择享受的，汇缴时仍可统一享受。");
}
const RuleFn reg_y19 = rule("Y19", Level::Yellow)(y_period_coverage);

std::optional<Finding> y_captype(const Context& c) {
  std::vector<std::pair<std::string, std::set<rd_classify::ExpenseType>>> by_name;  // first-appearance order
  for (const auto* p : c.grouped_projects()) {
    // The capitalisation types of every grouped project with the same name are collected together.
    // A name seen under two types is reported once.
    auto it = std::find_if(by_name.begin(), by_name.end(), [&](const auto& x) { return x.first == p->name; });
    if (it == by_name.end())
      by_name.push_back({p->name, {p->captype}});
    else
      it->second.insert(p->captype);
  }
  std::vector<std::string> mixed;
  for (const auto& [name, types] : by_name)
    if (types.size() > 1) mixed.push_back(name);
  if (mixed.empty()) return std::nullopt;
  return Finding(Level::Yellow, "Y20", _n(mixed.size()) + " 个项目同时存在费用化与资本化支出", _join_first(mixed, 5, "、"),
                 "《2021版研发支出辅助账》填写说明第（五）条：对于单个研发项目涉及费用化支出和资本化支出两个阶段的，应当按照费用化支出和资本化支出分别设置辅助账",
                 "软件已按「项目 × 支出类型」分别生成了辅助账，这一点没问题。需要你确认的是：费用化转资本化的**时点**是否与会计政策、与专项审计报告披露的一致。进入资本化阶段后，费用化辅助账的「完成情况」应填「已结束」。");
}
const RuleFn reg_y20 = rule("Y20", Level::Yellow)(y_captype);

// ---------------------------------------------------------------------------------------------
// Opportunities

std::optional<Finding> g_other_room(const Context& c) {
  // Reported only when the limit is positive and actual spending is strictly below it; the room is
  // their difference, rounded.
  if (!c.limit || !(c.limit->other_actual < c.limit->other_limit) || c.limit->other_limit <= 0) return std::nullopt;
  const auto& l = *c.limit;
  const double room = money::r2(l.other_limit - l.other_actual);
  return Finding(Level::Green, "G21", "其他相关费用还有 " + _money(room) + " 元限额未用满",
                 "限额 " + _money(l.other_limit) + " 元，实际只归集了 " + _money(l.other_actual) + " 元。",
                 "国家税务总局公告2017年第40号第六条列举的「其他相关费用」范围",
                 "这一栏能装的东西比多数人以为的多：技术图书资料费、资料翻译费、专家咨询费、高新科技研发保险费；研发成果的检索、分析、评议、论证、鉴定、评审、评估、验收费用；知识产权的申请费、注册费、代理费；差旅费、会议费；研发人员的职工福利费、补充养老保险费、补充医疗保险费。翻一遍账，这些常年被漏掉。");
}
const RuleFn reg_g21 = rule("G21", Level::Green)(g_other_room);

std::optional<Finding> g_legacy(const Context& c) {
  // Reported only when the current method allows strictly more than the legacy per-project method.
  if (!c.limit || !(c.limit->other_allowed > c.limit->other_legacy)) return std::nullopt;
  const auto& l = *c.limit;
  const double diff = money::r2(l.other_allowed - l.other_legacy);
  return Finding(Level::Green, "G22", "现行算法比旧算法多加计 " + _money(diff) + " 元",
                 "按 97号公告的逐项目旧算法只能加计 " + _money(l.other_legacy) + " 元，按现行的全部项目统一计算可加计 " +
                     _money(l.other_allowed) + " 元。",
                 "国家税务总局公告2021年第28号已将其他相关费用限额改为「全部研发项目统一计算」，97号公告的逐项目计算规定同时废止",
                 "如果你们的历史申报或代账机构还在用逐项目算法，本年起应改用统一计算——这是白拿的差额。");
}
const RuleFn reg_g22 = rule("G22", Level::Green)(g_legacy);

std::optional<Finding> g_sme(const Context& c) {
  // Either a filled-in SME number or high-tech status silences G23.
  if (!text::trim(c.extra.sme_tech_no).empty() || c.extra.is_hitech) return std::nullopt;
  const double revenue = c.extra.revenue;
  // A revenue of 0 reads as unknown and still raises the finding. Only revenue above 200000000
  // suppresses it.
  if (revenue != 0 && revenue > 200000000) return std::nullopt;
  // What the number still changes depends on the year's form: from 2024 on, no row at all.
  return Finding(Level::Green, "G23", "未填科技型中小企业入库编号", c.taxyear.entry->sme_detail, c.taxyear.entry->sme_basis,
                 "到全国科技型中小企业信息服务平台自评入库，取得编号后填进《其他信息表》。入库本身不收费，且是不少地方科技补贴的前置条件。");
}
const RuleFn reg_g23 = rule("G23", Level::Green)(g_sme);

std::optional<Finding> g_retro(const Context&) {
  // Has no condition, so any run whose rule list includes G24 reports it.
  return Finding(Level::Green, "G24", "往年符合条件但未享受的，最长可追溯 3 年",
                 "如果以前年度发生过符合条件的研发费用但没有及时享受加计扣除，可以追溯享受。",
                 "《研发费用加计扣除政策执行指引（2.0版）》第六章第（五）条：企业符合财税〔2015〕119号规定的研发费用加计扣除条件而在 2016年1月1日以后未及时享受该项税收优惠的，可以追溯享受，追溯期限最长为 3 年",
                 "把以前年度的账套也导进来跑一遍，看是否有漏享受的。追溯申报的具体操作请与主管税务机关沟通。");
}
const RuleFn reg_g24 = rule("G24", Level::Green)(g_retro);

// ---------------------------------------------------------------------------------------------
// Engine helpers

Finding _failed(const std::string& code, const std::string& type, const std::string& message) {
  // Failure findings are yellow and have an empty basis. The type text comes from the failure
  // helpers, and the message is empty for non-std exceptions.
  return Finding(Level::Yellow, code, "规则 " + code + " 执行失败", type + ": " + message, "", "请把这份报告发给我们排查。");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public interface

std::string Finding::str() const {
  // Upper-cases ASCII letters only; any other bytes pass through unchanged.
  std::string up = level::name(level);
  for (char& ch : up)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return "<" + up + " " + code + " " + title + ">";
}

std::ostream& operator<<(std::ostream& os, const Finding& f) { return os << f.str(); }

// The append is the whole effect; fn is returned unchanged so it can initialise a RuleFn constant.
// Registering the same code twice appends two entries, since nothing removes duplicates.
RuleFn Registrar::operator()(RuleFn fn) const {
  _registry().push_back({code, level, fn});
  return fn;
}

Registrar rule(std::string code, Level level) { return Registrar{std::move(code), level}; }

const std::vector<RuleEntry>& registry() { return _registry(); }

// Takes an explicit rule list so a caller can run a subset. Findings follow the sort below, not
// the list order.
std::vector<Finding> run_rules(const rd_result::Result& res, const std::vector<RuleEntry>& rules) {
  const Context ctx(res);
  std::vector<Finding> out;
  for (const auto& entry : rules) {
    std::optional<Finding> hit;
    // Any exception, including non-std ones, becomes a failure finding for that rule only; the
    // remaining rules still run.
    try {
      hit = entry.fn(ctx);
    } catch (const std::exception& e) {
      hit = _failed(entry.code, failure::failure_kind(e), e.what());
    } catch (...) {
      hit = _failed(entry.code, failure::current_failure_kind(), "");
    }
    if (hit) out.push_back(std::move(*hit));
  }
  // Ascending level::rank, then code compared as a string. This orders codes correctly because
  // every code here has two digits. The sort is stable, so findings with equal rank and code keep
  // the order the rules ran in.
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    const int ra = level::rank(a.level), rb = level::rank(b.level);
    return ra != rb ? ra < rb : a.code < b.code;
  });
  return out;
}

std::vector<Finding> run(const rd_result::Result& res) { return run_rules(res, registry()); }

// Tallies each finding's level through Counts::add.
level::Counts summary(const std::vector<Finding>& findings) {
  level::Counts counts;
  for (const auto& f : findings) counts.add(f.level);
  return counts;
}

std::string file_name(const std::string& year) { return "风险体检报告_" + year + ".xlsx"; }

std::string write_workbook(const std::string& path, const std::vector<Finding>& findings, const std::string& year) {
  using xlsx_style::Style;
  xlsx_style::Book book(path);
  auto sh = book.add_sheet("风险体检");
  sh.hide_grid();
  // Six widths for the six columns named in heads below; the title and count rows merge across all
  // of them.
  const double widths[] = {8, 13, 34, 50, 46, 52};
  for (int c = 0; c < 6; ++c) sh.width(c, widths[c]);
  sh.merge(0, 0, 0, 5, "研发费用加计扣除\u3000风险体检报告\u3000" + year + "年度",
           Style().nob().sz(15).b().center().wrapped());
  sh.height(0, 26);
  const level::Counts counts = summary(findings);
  sh.merge(1, 0, 1, 5,
           "共 " + std::to_string(TOTAL_RULES) + " 条规则，命中 " + std::to_string(findings.size()) +
               " 条：红 " + std::to_string(counts.red) + " · 黄 " + std::to_string(counts.yellow) + " · 绿 " +
               std::to_string(counts.green) +
               "。\u3000每条都给出政策依据与整改动作。红项不解决不建议直接申报。\u3000研发活动的认定权在企业，本报告不构成税务咨询意见。",
           Style().default_font().nob().wrapped());
  sh.height(1, 30);
  const char* heads[] = {"编号", "级别", "结论", "具体情况", "政策依据", "整改动作"};
  // Row 2 is the header row, the same row passed to page() at the end; findings start at row 3.
  for (int c = 0; c < 6; ++c) sh.text(2, c, heads[c], Style().sz(10).b().center().wrapped().grey());
  int r = 3;
  for (const auto& f : findings) {
    const level::Look& look = level::look(f.level);
    sh.text(r, 0, f.code, Style().sz(10).b().center().wrapped());
    sh.text(r, 1, look.tag, Style().sz(10).b().center().wrapped().bg(look.fill));
    // Title, detail and action pass through xlsx_style::plain, the fields whose rule texts above
    // carry "**" markers. Basis is written as it stands.
    sh.text(r, 2, xlsx_style::plain(f.title), Style().sz(10).b().wrapped());
    sh.text(r, 3, xlsx_style::plain(f.detail), Style().sz(10).wrapped());
    sh.text(r, 4, f.basis, Style().sz(10).wrapped());
    sh.text(r, 5, xlsx_style::plain(f.action), Style().sz(10).wrapped());
    ++r;
  }
  sh.page({.landscape = true, .head_first = 2, .head_last = 2});
  return book.save();
}

}  // namespace rd_check
