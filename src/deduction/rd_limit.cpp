/*
 * Turns each research project's categorised voucher entries into per-category totals and from them
 * computes the uniform limit on other related expenses, the entrustment allowances and A107012
 * rows 2, 40, 41 and 42, recording each figure as a Step on the LimitResult. compute drives the
 * path: it splits projects into in-scope and out-of-scope lists, notes unfinished capitalised
 * projects and negative category totals, pools every in-scope project for the limit, then spreads
 * the allowed amounts back to projects through a ratio. Per-project amounts are appended in scope
 * order, and the rounding fix-up indexes both lists by the same position.
 */
#include "deduction/rd_limit.h"

#include <algorithm>
#include <set>

#include "util/money.h"

using level::Level;

namespace rd_limit {

using money::fmt;
using money::r2;

namespace {

// Only the capitalisation type is tested; whether the project has finished is already settled by
// the scope split.
bool is_capitalised(const rd_project::Project& p) { return p.captype == rd_project::CAPITALISED; }

// Unrounded sum over every category, entrustment and other expenses included; used for the amount
// in the unfinished-projects note.
double sum_all(const Totals& t) {
  double s = 0.0;
  for (const auto& [k, v] : t) s += v;
  return s;
}

// The tax-basis amount when set, else the book amount: the same choice category_totals makes, so
// the named lines match the totals they produced.
double amount_of(const rd_classify::VoucherEntry& e) { return e.amount_tax ? *e.amount_tax : e.amount; }

// The red note on a negative category total: its name, its amount and the largest reductions
// among its lines (at most three, most negative first), each as date, number, summary
// and amount, so the accountant can open those vouchers.
void negative_warning(LimitResult& L, const std::string& name, double amount,
                      const std::vector<const rd_classify::VoucherEntry*>& entries, std::string_view cat) {
  // Keeps only this category's negative lines; null entries and uncategorised entries are skipped.
  std::vector<const rd_classify::VoucherEntry*> lines;
  for (const rd_classify::VoucherEntry* e : entries) {
    if (!e || !e->cat || amount_of(*e) >= 0) continue;
    if (std::string_view(*e->cat) == cat) lines.push_back(e);
  }
  // Ascending order puts the most negative first; the stable sort keeps entry order among equal
  // amounts.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto* a, const auto* b) { return amount_of(*a) < amount_of(*b); });
  std::string named;
  for (size_t i = 0; i < lines.size() && i < 3; ++i) {
    const rd_classify::VoucherEntry& e = *lines[i];
    std::string one;
    // Date and voucher number are each written only when present, each followed by a space.
    for (std::string_view part : {std::string_view(e.date), std::string_view(e.vno)})
      if (!part.empty()) one += std::string(part) + " ";
    one += "「" + std::string(std::string_view(e.summary)) + "」" + fmt(amount_of(e));
    named += (i ? "；" : "") + one;
  }
  // With more than three negative lines, the three largest are named and the full count follows,
  // e.g. five lines give three names then "等 5 笔".
  if (lines.size() > 3) named += "等 " + std::to_string(lines.size()) + " 笔";
  if (named.empty()) named = "（没有找到负数凭证行）";
  Warning w{Level::Red, name + " 合计为负数（" + fmt(amount) + "），通常是冲销或退款大于本年发生额，请核对这些凭证：" + named};
  w.negative = true;
  L.warnings.push_back(std::move(w));
}

}  // namespace

// First matching key wins; an absent key counts as 0.0.
double total_of(const Totals& t, std::string_view key) {
  for (const auto& [k, v] : t)
    if (k == key) return v;
  return 0.0;
}

// Missing FIVE keys count 0 through total_of; the sum is left unrounded for the caller to round.
double five_sum(const Totals& t) {
  double s = 0.0;
  for (auto k : rd_classify::FIVE) s += total_of(t, k);
  return s;
}

// The kind decides the format first, so a ratio step shows six decimals even when `whole` is set.
std::string Step::text() const {
  if (kind == "ratio") return money::fmt_grouped(value, 6);
  if (whole) return money::fmt_grouped(value, 0);
  return money::fmt(value);
}

std::optional<double> ProjectAmounts::get(const rd_project::ProjectKey& key) const {
  for (const auto& [k, v] : items)
    if (k == key) return v;
  return std::nullopt;
}

// Replacing in place keeps a key at its first position; a new key goes to the end, which keeps
// items in the order keys were first set.
void ProjectAmounts::set(const rd_project::ProjectKey& key, double v) {
  for (auto& [k, old] : items)
    if (k == key) {
      old = v;
      return;
    }
  items.emplace_back(key, v);
}

void LimitResult::add(std::string name, std::string formula, double value, std::string basis, std::string kind) {
  Step s;
  s.name = std::move(name);
  s.formula = std::move(formula);
  s.value = value;
  s.basis = std::move(basis);
  s.kind = std::move(kind);
  steps.push_back(std::move(s));
}

bool in_scope(const rd_project::Project& project) { return rd_project::in_scope(project); }

// Worked example: base 900,000 × 0.1 = 90,000, ÷ 0.9 = 100,000. A negative base yields 0, not a
// negative limit.
double other_limit(double base_five) { return std::max(0.0, r2(base_five * OTHER_RATE / (1 - OTHER_RATE))); }

// Each project is capped by its own limit, e.g. (900,000, 120,000) and (90,000, 5,000) give
// min(120,000, 100,000) + min(5,000, 10,000) = 105,000.
double legacy_other_limit(const std::vector<std::pair<double, double>>& pairs) {
  double s = 0.0;
  for (const auto& [five, other] : pairs) s += std::min(other, other_limit(five));
  return r2(s);
}

// Seeding all CATS keys at 0 keeps the eight keys in CATS order even for an empty list; cat_index
// is used as a position into that order, unknown categories are skipped, and rounding happens only
// after all entries are added.
Totals category_totals(const rd_classify::EntryList& entries) {
  Totals t;
  for (auto k : rd_classify::CATS) t.emplace_back(std::string(k), 0.0);
  for (const rd_classify::VoucherEntry* e : entries) {
    if (!e || !e->cat || e->cat->empty()) continue;
    auto idx = rd_classify::cat_index(*e->cat);
    if (!idx) continue;
    t[*idx].second += e->amount_tax ? *e->amount_tax : e->amount;
  }
  for (auto& [k, v] : t) v = r2(v);
  return t;
}

LimitResult compute(const rd_project::Grouped& grouped,
                    const std::map<rd_project::ProjectKey, rd_project::Project>& projects_by_key,
                    const std::optional<rd_extra::Extra>& /*extra*/) {
  LimitResult L;

  // 1. Projects of the year: expensed ones and capitalised ones finished this year.
  std::set<std::string> counted;
  std::vector<const rd_classify::VoucherEntry*> scoped;
  for (const auto& [key, entries] : grouped) {
    if (!key) continue;
    // .at throws std::out_of_range for a key missing from projects_by_key.
    const rd_project::Project& p = projects_by_key.at(*key);
    ScopeItem item{p, category_totals(entries)};
    (rd_project::in_scope(p) ? L.scope : L.out_of_scope).push_back(std::move(item));
    // A project is counted for row 1 only when it has at least one categorised entry; counting by
    // key->id makes an expensed and a finished capitalised ledger sharing an id one project.
    const bool has_ledger = std::any_of(entries.begin(), entries.end(),
                                        [](const rd_classify::VoucherEntry* e) { return e && e->cat && !e->cat->empty(); });
    if (rd_project::in_scope(p) && has_ledger) counted.insert(key->id);
    // All in-scope entries, uncategorised ones too, are kept for negative_warning to search.
    if (rd_project::in_scope(p)) scoped.insert(scoped.end(), entries.begin(), entries.end());
  }
  L.projects = static_cast<long long>(counted.size());

  // 2. Unfinished capitalised projects wait for their amortisation.
  if (!L.out_of_scope.empty()) {
    double amount = 0.0;
    for (const auto& it : L.out_of_scope) amount += sum_all(it.totals);
    // The trailing true marks the note as the unfinished-projects note.
    L.warnings.push_back(
        {Level::Info, std::to_string(L.out_of_scope.size()) + " 个**未结束的资本化项目**（合计 " + fmt(r2(amount)) +
                     " 元）未参与本年计算。依据 2017年40号公告，其他相关费用限额按「当年全部费用化项目 + "
                     "当年已结束的资本化项目」统一计算；未结束的资本化项目待结转无形资产后，通过摊销进入申报表。",
         true});
  }

  // A negative total reaches the user with the lines that made it so. The five-item base and the
  // domestic amount are only negative through a negative category, which is named here.
  for (auto k : rd_classify::CATS) {
    // Rounding before the test means a sum such as -0.004 raises no warning.
    double t = 0.0;
    for (const auto& it : L.scope) t += total_of(it.totals, k);
    if (r2(t) < 0) negative_warning(L, std::string(rd_classify::CAT_CN[k]), r2(t), scoped, k);
  }

  // 3-4. One limit over all projects together.
  double five = 0.0, other = 0.0;
  // Five-item and other totals are pooled over all in-scope projects, so one limit covers them
  // together.
  for (const auto& it : L.scope) {
    five += five_sum(it.totals);
    other += total_of(it.totals, "other");
  }
  L.base_five = r2(five);
  L.other_actual = r2(other);
  L.other_limit = other_limit(L.base_five);
  L.other_allowed = r2(std::min(L.other_actual, L.other_limit));
  L.add("五项费用之和（限额分母）", "人员人工 + 直接投入 + 折旧 + 无形资产摊销 + 新产品设计费等", L.base_five,
        "2021年28号公告：「人员人工等五项费用之和」，不含其他相关费用与委托研发");
  L.add("其他相关费用限额", fmt(L.base_five) + " × 10% / (1 - 10%)", L.other_limit,
        "国家税务总局公告2021年第28号：全部研发项目统一计算");
  L.add("其他相关费用实际发生额", "各项目「其他相关费用」栏合计", L.other_actual);
  L.add("可加计的其他相关费用", "min(实际 " + fmt(L.other_actual) + "，限额 " + fmt(L.other_limit) + ")",
        L.other_allowed, "实际发生数小于限额按实际计算，大于限额按限额计算");

  // 5. The repealed per-project method, for comparison only.
  std::vector<std::pair<double, double>> pairs;
  // Five-item sums are rounded per project and other totals are not; the legacy figure feeds no
  // form row.
  for (const auto& it : L.scope) pairs.emplace_back(r2(five_sum(it.totals)), total_of(it.totals, "other"));
  L.other_legacy = legacy_other_limit(pairs);

  // 6-7. The deductible share of other expenses, applied to each project.
  L.other_ratio = L.other_actual <= 0 ? 1.0 : L.other_allowed / L.other_actual;
  L.add("其他相关费用可加计扣除比例",
        L.other_actual != 0.0 ? fmt(L.other_allowed) + " ÷ " + fmt(L.other_actual) : "实际发生额为 0，比例记为 1",
        money::round_to(L.other_ratio, 6), "2017年40号公告四步法第三步：可加计金额 ÷ 全部项目实际发生额", "ratio");
  // Each project's deductible other expense is its own total times the unrounded ratio, e.g.
  // 70,000 × (100,000 ÷ 140,000) = 50,000; with actual at or below 0 the ratio is 1 and amounts
  // pass unchanged.
  for (const auto& it : L.scope)
    L.per_project_other.set(it.project.key(), r2(total_of(it.totals, "other") * L.other_ratio));

  // 8-10. Entrusted R&D and row 2.
  double cn = 0.0, os = 0.0;
  for (const auto& it : L.scope) {
    cn += total_of(it.totals, "entrust_cn");
    os += total_of(it.totals, "entrust_os");
  }
  L.entrust_cn = r2(cn);
  L.entrust_os = r2(os);
  L.entrust_cn_allowed = r2(L.entrust_cn * ENTRUST_RATE);
  L.entrust_os_x80 = r2(L.entrust_os * ENTRUST_RATE);
  L.row2 = r2(L.base_five + L.other_allowed);
  L.add("A107012 第2行 自主/合作/集中研发",
        "五项 " + fmt(L.base_five) + " + 经限额调整后的其他相关费用 " + fmt(L.other_allowed), L.row2,
        "A107012 表内关系：第2行 = 第3+7+16+19+23+34行");
  // Example: domestic qualified 300,000 gives a cap of 200,000; foreign entrustment 300,000 × 80%
  // = 240,000, so 200,000 is allowed.
  L.domestic_qualified = r2(L.row2 + L.entrust_cn_allowed);
  // A cap is never negative, and without foreign entrustment there is nothing to allow.
  L.entrust_os_cap = std::max(0.0, r2(L.domestic_qualified * OS_CAP_RATIO));
  // Zero or negative foreign entrustment allows 0, so it never lowers row 38.
  L.entrust_os_allowed = L.entrust_os > 0 ? r2(std::min(L.entrust_os_x80, L.entrust_os_cap)) : 0.0;

  // 11-12. Entrustment steps only when there is entrustment.
  if (L.entrust_cn != 0.0)
    L.add("委托境内研发可计入金额", fmt(L.entrust_cn) + " × 80%", L.entrust_cn_allowed,
          "财税〔2015〕119号：委托境内外部机构或个人，按实际发生额的80%计入");
  if (L.entrust_os != 0.0) {
    L.add("委托境外研发 ×80%", fmt(L.entrust_os) + " × 80%", L.entrust_os_x80, "财税〔2018〕64号");
    L.add("委托境外可加计上限", "境内符合条件的研发费用 " + fmt(L.domestic_qualified) + " × 2/3", L.entrust_os_cap,
          "财税〔2018〕64号：不超过境内符合条件的研发费用三分之二的部分可加计");
    L.add("委托境外允许加计金额", "min(" + fmt(L.entrust_os_x80) + "，" + fmt(L.entrust_os_cap) + ")",
          L.entrust_os_allowed, "A107012 第38行");
  }

  // 13. Row 40.
  L.row40 = r2(L.row2 + L.entrust_cn_allowed + L.entrust_os_allowed);
  L.add("A107012 第40行 年度研发费用小计",
        "第2行 " + fmt(L.row2) + " + 第36行×80% " + fmt(L.entrust_cn_allowed) + " + 第38行 " +
            fmt(L.entrust_os_allowed),
        L.row40, "A107012 表内关系：第40行 = 第2行 + 第36行×80% + 第38行");

  // 14-16. Each project's deductible expense, split into expensed and capitalised.
  const double os_share = L.entrust_os <= 0 ? 0.0 : L.entrust_os_allowed / L.entrust_os;
  double expensed = 0.0, capitalised = 0.0;
  // Each project gets its five items, its allocated other expense, 80% of domestic entrustment and
  // its foreign entrustment scaled by allowed ÷ actual (e.g. 200,000 ÷ 300,000). Rounding per
  // project can leave rows 41 + 42 a few cents from row 40.
  for (const auto& it : L.scope) {
    const rd_project::ProjectKey key = it.project.key();
    double amount = r2(five_sum(it.totals) + L.per_project_other.get(key).value_or(0.0) +
                       total_of(it.totals, "entrust_cn") * ENTRUST_RATE + total_of(it.totals, "entrust_os") * os_share);
    L.per_project_total.set(key, amount);
    (is_capitalised(it.project) ? capitalised : expensed) += amount;
  }
  L.row41 = r2(expensed);
  L.row42 = r2(capitalised);

  // 17. Rounding remainder goes to the largest project (first among equals), so 41 + 42 = 40.
  const double drift = r2(L.row40 - r2(L.row41 + L.row42));
  // Example: row 40 is 100.01 and rows 41 + 42 sum to 100.00, so 0.01 goes to the largest project
  // and to its row. Strict > keeps the first among equals, and index best is read in both
  // per_project_total and L.scope.
  if (drift != 0.0 && !L.per_project_total.empty()) {
    size_t best = 0;
    for (size_t i = 1; i < L.per_project_total.items.size(); ++i)
      if (L.per_project_total.items[i].second > L.per_project_total.items[best].second) best = i;
    double& amount = L.per_project_total.items[best].second;
    amount = r2(amount + drift);
    double& row = is_capitalised(L.scope[best].project) ? L.row42 : L.row41;
    row = r2(row + drift);
  }

  // 18.
  L.add("A107012 第41行 本年费用化金额", "各费用化项目可加计研发费用之和", L.row41, "A107012：研发活动本年费用化部分金额");
  L.add("A107012 第42行 本年资本化金额", "各已结束资本化项目可加计研发费用之和", L.row42,
        "A107012：研发活动本年结转无形资产的金额");
  return L;
}

}  // namespace rd_limit
