// Expense categories, the voucher entry record, and the classification of each voucher line
// into one of the eight expense columns of the R&D auxiliary ledger (or honestly into none).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rd_classify {

// ---------------------------------------------------------------------------------------------
// Categories

// The eight category keys in ledger-column order; every per-category table follows this order.
inline constexpr std::array<std::string_view, 8> CATS = {
    "labor", "material", "depr", "amort", "design", "other", "entrust_cn", "entrust_os"};

// The first five categories: their sum is the base of the other-related-expense limit.
inline constexpr std::array<std::string_view, 5> FIVE = {"labor", "material", "depr", "amort", "design"};

// A constant key -> name table that iterates in CATS order. `at`/`operator[]` give "" for a
// key that is not one of the eight (callers check with `is_cat` when the key is untrusted).
struct CatNames {
  std::array<std::pair<std::string_view, std::string_view>, 8> items;
  constexpr std::string_view operator[](std::string_view key) const {
    for (const auto& [k, v] : items)
      if (k == key) return v;
    return {};
  }
  constexpr std::string_view at(std::string_view key) const { return (*this)[key]; }
  constexpr auto begin() const { return items.begin(); }
  constexpr auto end() const { return items.end(); }
  constexpr std::size_t size() const { return items.size(); }
};

// Full names; also the expense column headers of the ledger.
inline constexpr CatNames CAT_CN = {{{
    {"labor", "人员人工费用"},
    {"material", "直接投入费用"},
    {"depr", "折旧费用"},
    {"amort", "无形资产摊销"},
    {"design", "新产品设计费等"},
    {"other", "其他相关费用"},
    {"entrust_cn", "委托境内机构或个人进行研发活动所发生的费用"},
    {"entrust_os", "委托境外机构进行研发活动所发生的费用"},
}}};

// Short names: the full names, except the two entrustment categories.
inline constexpr CatNames CAT_SHORT = {{{
    {"labor", "人员人工费用"},
    {"material", "直接投入费用"},
    {"depr", "折旧费用"},
    {"amort", "无形资产摊销"},
    {"design", "新产品设计费等"},
    {"other", "其他相关费用"},
    {"entrust_cn", "委托境内研发"},
    {"entrust_os", "委托境外研发"},
}}};

// Position of a key in CATS, or nullopt when it is not a category key.
constexpr std::optional<std::size_t> cat_index(std::string_view key) {
  for (std::size_t i = 0; i < CATS.size(); ++i)
    if (CATS[i] == key) return i;
  return std::nullopt;
}
constexpr bool is_cat(std::string_view key) { return cat_index(key).has_value(); }
constexpr bool in_five(std::string_view key) {
  for (auto k : FIVE)
    if (k == key) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Records

// The key of one auxiliary ledger: (project code, or name when there is no code; expenditure
// type "费用化"/"资本化"). Compared and hashed as a pair; rd_project re-exports it.
struct ProjectKey {
  std::string id;
  std::string captype;
  auto operator<=>(const ProjectKey&) const = default;
  bool operator==(const ProjectKey&) const = default;
};

// One voucher line posted to an R&D expenditure account. Normalisation fills the first block;
// classification, the tax-amount step and project assignment fill the optional fields, in that
// order, through the shared entry (entries are never copied once the Result owns them).
struct VoucherEntry {
  // Set by voucher normalisation.
  std::string date;          // "YYYY-MM-DD", or "" when the source date was not recognised
  std::string vtype;         // voucher type word such as "记", or ""
  std::string vno;           // number as in the ledger's "号数" column ("记-002", "002") or ""
  std::string summary;       // 摘要, trimmed
  std::string acc_code;      // account code as in the source, trimmed
  std::string acc_name;      // account name as in the source, trimmed
  double amount = 0.0;       // booked debit, two decimals, never 0; negative for a reversal
  std::string captype;       // "费用化" or "资本化"
  std::string project_hint;  // the voucher's own project column, trimmed, or ""
  std::string dept;          // department column, trimmed, or ""
  std::string src;           // "{file}:{sheet}"
  std::string origin = "凭证";
  // Where the line stands in the export, so an accountant can find it and a decision can name
  // it: the file is the first `src_file_len` bytes of `src`, the sheet what follows the ":";
  // the row is numbered as the spreadsheet program shows it (1 for the top row), 0 when unknown.
  uint32_t src_file_len = 0;
  int64_t src_row = 0;
  std::string_view src_file() const { return std::string_view(src).substr(0, std::min<size_t>(src_file_len, src.size())); }
  std::string_view src_sheet() const {
    return src_file_len < src.size() ? std::string_view(src).substr(src_file_len + 1) : std::string_view();
  }

  // Set by classification. After it ran, `conf` is set, and `cat` is null exactly when conf is 0.
  std::optional<std::string> cat;  // one of CATS, or null when no rule placed the line
  std::optional<double> conf;      // 1.0 user rule, 0.98 account name, 0.92 summary, 0.45 caution, 0.0
  std::optional<std::string> reason;
  std::optional<std::string> basis;
  std::optional<std::string> warn;  // "" when the line raised no caution

  // Set by the pipeline: the amount tax law allows to collect (equal to `amount`).
  std::optional<double> amount_tax;

  // Set by project assignment. After it ran, `project_by` is set, and `project_key` is null
  // exactly when `project_by` is "".
  std::optional<ProjectKey> project_key;
  std::optional<std::string> project_by;

  // What the user settled for this line (DECIDED_* bits), 0 when nothing; an excluded line has
  // no category and leaves the collection.
  uint8_t decided = 0;
};

// Bits of VoucherEntry::decided.
inline constexpr uint8_t DECIDED_CAT = 1, DECIDED_PROJECT = 2, DECIDED_TAX = 4, DECIDED_EXCLUDED = 8,
                         DECIDED_BY_RULE = 16;

// Every list of entries points into the Result's one stable container of entries.
using EntryList = std::vector<VoucherEntry*>;

// ---------------------------------------------------------------------------------------------
// Classification

// The decision for one line; classify_all copies the five fields into the entry.
struct Classification {
  std::optional<std::string> cat;  // null: no rule placed the line; never substitute a category
  double conf = 0.0;
  std::string reason;
  std::string basis;
  std::string warn;
};

// The user's own keyword -> category decisions, in stored order (first keyword found wins).
using UserRules = std::vector<std::pair<std::string, std::string>>;

// Entry counts per category key in CATS order, followed by the key "unknown".
using CatCounts = std::vector<std::pair<std::string, int>>;

struct ClassifyOutcome {
  CatCounts counts;  // nine pairs: the eight CATS keys, then "unknown"
  EntryList lowconf;  // classified entries with conf below 0.7, in entry order
};

// Classifies one line: user rules (keyword in the summary), then the account name, then the
// weighted summary rules over "summary account-name"; a summary hit may carry a caution.
// Never throws; text no rule covers gives cat null, conf 0.0, reason "未命中任何归集规则".
Classification classify(std::string_view summary, std::string_view acc_name = "",
                        const UserRules& user_rules = {});

// Classifies every entry in order and writes cat/conf/reason/basis/warn into it. The first form
// loads the user rules from the store once; the second uses the rules given (even when empty).
ClassifyOutcome classify_all(const EntryList& rows);
ClassifyOutcome classify_all(const EntryList& rows, const UserRules& user_rules);

// Count of one key ("unknown" included) in a CatCounts, 0 when absent.
int count_of(const CatCounts& counts, std::string_view key);

// ---------------------------------------------------------------------------------------------
// User-rule store: "rules_user.json" in the folder "Quorvix" under the folder named by APPDATA,
// or under the user's home folder when APPDATA is unset or empty.

// Path of the store file; creates the folder. nullopt when no folder can be worked out or made.
std::optional<std::string> user_rules_path();

// The stored rules, in file order. Any failure gives an empty list; members whose key is empty,
// whose value is not text, or whose value is not a category key are left out.
UserRules load_user_rules();

// Sets the trimmed keyword to `cat` (an existing keyword keeps its place, a new one goes last),
// rewrites the file (UTF-8, two-space indent, non-ASCII unescaped) and returns the rules as
// updated in memory, also when the file could not be written. An empty keyword or a `cat` that
// is not a category key changes nothing. Members of the file that load ignores are kept.
UserRules save_user_rule(std::string_view keyword, std::string_view cat);

}  // namespace rd_classify

template <>
struct std::hash<rd_classify::ProjectKey> {
  std::size_t operator()(const rd_classify::ProjectKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.id);
    return h ^ (std::hash<std::string>{}(k.captype) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
