// The limit engine: from the category totals of each research project it computes the uniform
// limit on other related expenses, the deductible share of entrusted R&D and A107012 rows
// 2, 40, 41 and 42. Every figure comes with an explained Step (formula with the actual numbers,
// value, policy basis), because an error here is an error in the enterprise's tax return.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/level.h"
#include "collect/rd_classify.h"
#include "deduction/rd_extra.h"
#include "collect/rd_project.h"

namespace rd_limit {

inline constexpr double OTHER_RATE = 0.1;
inline constexpr double ENTRUST_RATE = 0.8;
inline constexpr double OS_CAP_RATIO = 0.6666666666666666;  // the double nearest to 2/3

// Category key -> amount, always the eight keys of rd_classify::CATS in that order.
using Totals = std::vector<std::pair<std::string, double>>;

// The amount of `key` in `t`, 0.0 when absent.
double total_of(const Totals& t, std::string_view key);

// One explained computation step.
struct Step {
  std::string name;
  std::string formula;
  double value = 0.0;
  std::string basis;
  std::string kind = "money";  // "money" or "ratio"
  bool whole = false;          // the value is a count: shown without decimals

  // "0.714286" for a ratio step, "1,107,142.86" for money, "1,234" for a whole number.
  std::string text() const;
};

// A note of the computation; info for the out-of-scope note, which carries `unfinished`.
struct Warning {
  level::Level level;
  std::string text;
  // The note on unfinished capitalised projects, which the digest repeats among the warnings.
  bool unfinished = false;
  // A negative category total with its largest reductions, which the digest repeats among the
  // warnings too.
  bool negative = false;
};

// One project with its category totals.
struct ScopeItem {
  rd_project::Project project;
  Totals totals;
};

// Project key -> amount, in scope order.
struct ProjectAmounts {
  std::vector<std::pair<rd_project::ProjectKey, double>> items;

  // The amount of `key`, nullopt when the key is not listed.
  std::optional<double> get(const rd_project::ProjectKey& key) const;
  // Replaces the amount of `key`, or appends it.
  void set(const rd_project::ProjectKey& key, double v);
  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
};

struct LimitResult {
  std::vector<ScopeItem> scope;         // expensed + finished capitalised projects, grouped order
  std::vector<ScopeItem> out_of_scope;  // capitalised projects not yet finished
  // Research projects with an in-scope ledger this year (a group holding a categorised entry),
  // each counted once by its code (or name): an expensed and a finished capitalised ledger of one
  // project are one project. A107012 row 1.
  long long projects = 0;
  double base_five = 0.0;
  double other_actual = 0.0;
  double other_limit = 0.0;
  double other_allowed = 0.0;  // A107012 row 34
  double other_ratio = 1.0;    // unrounded
  double other_legacy = 0.0;   // the repealed per-project method, for comparison only
  ProjectAmounts per_project_other;
  double entrust_cn = 0.0;     // row 36
  double entrust_cn_allowed = 0.0;
  double entrust_os = 0.0;     // row 37
  double entrust_os_x80 = 0.0;
  double entrust_os_cap = 0.0;
  double entrust_os_allowed = 0.0;  // row 38
  double domestic_qualified = 0.0;
  double row2 = 0.0;
  double row40 = 0.0;
  double row41 = 0.0;
  double row42 = 0.0;
  ProjectAmounts per_project_total;
  std::vector<Step> steps;
  std::vector<Warning> warnings;

  // Appends a Step.
  void add(std::string name, std::string formula, double value, std::string basis = "",
           std::string kind = "money");
};

// True unless the project is capitalised ("资本化") and not finished ("已结束").
bool in_scope(const rd_project::Project& project);

// r2(base_five × 0.1 ÷ (1 − 0.1)): multiplication first, then the division, then rounding; never
// below 0 (a negative base allows nothing, it does not take away).
double other_limit(double base_five);

// r2 of the sum over (five-item sum, actual other) pairs of min(actual other, other_limit(five)).
double legacy_other_limit(const std::vector<std::pair<double, double>>& pairs);

// Per-category r2 totals of `entries` in CATS order: entries with a category add amount_tax
// (amount when it is unset); entries without a category add nothing.
Totals category_totals(const rd_classify::EntryList& entries);

// Sum of the FIVE categories of `t`, unrounded.
double five_sum(const Totals& t);

// The whole computation over the grouped entries (the null key is skipped). Every non-null key
// of `grouped` must be in `projects_by_key` (std::out_of_range otherwise). `extra` is accepted
// for symmetry with the form; the limit itself needs none of its values.
LimitResult compute(const rd_project::Grouped& grouped,
                    const std::map<rd_project::ProjectKey, rd_project::Project>& projects_by_key,
                    const std::optional<rd_extra::Extra>& extra = std::nullopt);

}  // namespace rd_limit
