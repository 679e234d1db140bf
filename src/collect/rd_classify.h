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
#include <bit>
#include <ostream>
#include <vector>

#include "util/text_store.h"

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

// Whether spending is expensed or capitalised: one project's two stages go to separate ledgers.
enum class ExpenseType : std::uint8_t { Expensed, Capitalised };
// "费用化" or "资本化": the words of ledgers, labels and file names.
const char* expense_name(ExpenseType t);
// The type a text names: capitalised when it holds "资本化", else expensed.
ExpenseType expense_of(std::string_view text);

// The key of one auxiliary ledger: (project code, or name when there is no code; expenditure
// type). Compared and hashed as a pair; rd_project re-exports it.
struct ProjectKey {
  std::string id;
  ExpenseType captype = ExpenseType::Expensed;
  auto operator<=>(const ProjectKey&) const = default;
  bool operator==(const ProjectKey&) const = default;
};

// A number or none, read as std::optional<double> reads, in the size of a double: "none" is one
// NaN bit pattern that no computation produces.
class OptNum {
 public:
  constexpr OptNum() = default;
  constexpr OptNum(std::nullopt_t) {}
  constexpr OptNum(double v) : v_(v) {}
  OptNum(const std::optional<double>& v) : v_(v ? *v : none()) {}

  bool has_value() const { return std::bit_cast<uint64_t>(v_) != NONE; }
  explicit operator bool() const { return has_value(); }
  double operator*() const { return v_; }
  double value() const {
    if (!has_value()) throw std::bad_optional_access();
    return v_;
  }
  double value_or(double d) const { return has_value() ? v_ : d; }
  void reset() { v_ = none(); }
  operator std::optional<double>() const { return has_value() ? std::optional<double>(v_) : std::nullopt; }

  friend bool operator==(const OptNum& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OptNum& a, double b) { return a.has_value() && a.v_ == b; }
  friend bool operator==(const OptNum& a, const OptNum& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.v_ == b.v_);
  }
  friend bool operator==(const OptNum& a, const std::optional<double>& b) { return a == OptNum(b); }
  friend std::ostream& operator<<(std::ostream& os, const OptNum& n) {
    return n ? os << n.v_ : os << "(nullopt)";
  }

 private:
  static constexpr uint64_t NONE = 0x7ff4'0000'0000'0badULL;  // a signalling NaN
  static constexpr double none() { return std::bit_cast<double>(NONE); }
  double v_ = none();
};

// A project key kept once per text store, or none; reads as std::optional<ProjectKey>.
class KeyRef {
 public:
  constexpr KeyRef() = default;
  constexpr KeyRef(std::nullopt_t) {}
  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const ProjectKey& operator*() const { return *p_; }
  const ProjectKey* operator->() const { return p_; }
  const ProjectKey& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  ProjectKey value_or(const ProjectKey& d) const { return p_ ? *p_ : d; }
  operator std::optional<ProjectKey>() const { return p_ ? std::optional<ProjectKey>(*p_) : std::nullopt; }
  const ProjectKey* get() const { return p_; }

  KeyRef& operator=(std::nullopt_t) {
    p_ = nullptr;
    return *this;
  }
  void reset() { p_ = nullptr; }
  KeyRef& operator=(const ProjectKey& k);
  KeyRef& operator=(const std::optional<ProjectKey>& k) { return k ? (*this = *k) : (*this = std::nullopt); }
  // Makes the key one of `s` (a copy when it is another store's).
  void adopt(text_store::Store& s);

  friend bool operator==(const KeyRef& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const KeyRef& a, const KeyRef& b) { return a.p_ == b.p_ || (a.p_ && b.p_ && *a.p_ == *b.p_); }
  friend bool operator==(const KeyRef& a, const ProjectKey& b) { return a.p_ && *a.p_ == b; }
  friend bool operator==(const KeyRef& a, const std::optional<ProjectKey>& b) {
    return b ? a == *b : !a.p_;
  }

 private:
  const ProjectKey* p_ = nullptr;
};

// One voucher line posted to an R&D expenditure account. Normalisation fills the first block;
// classification, the tax-amount step and project assignment fill the optional fields, in that
// order, through the shared entry (entries are never copied once the Result owns them).
//
// Texts are handles into a text store (text_store.h): repeated labels interned, the summary in
// an arena; texts that rarely differ from line to line (account, source and own columns, the
// classification's wording) are kept as one tuple each and read through accessors. Handles read
// on their own; writes go to the thread's current store, which the analysis sets to its Result's.
struct VoucherEntry {
  using Text = text_store::Text;
  using View = text_store::View;
  using OptText = text_store::OptText;

  // Set by voucher normalisation.
  Text date;                     // "YYYY-MM-DD", or "" when the source date was not recognised
  Text vtype;                    // voucher type word such as "记", or ""
  Text vno;                      // number as in the ledger's "号数" column ("记-002", "002") or ""
  text_store::ArenaText summary;  // 摘要, trimmed
  double amount = 0.0;           // booked debit, two decimals, never 0; negative for a reversal
  ExpenseType captype = ExpenseType::Expensed;
  View acc_code() const { return View(account_ ? account_->r[0] : nullptr); }  // as in the source, trimmed
  View acc_name() const { return View(account_ ? account_->r[1] : nullptr); }  // as in the source, trimmed
  View project_hint() const { return View(where_ ? where_->r[2] : nullptr); }  // the voucher's own project column, trimmed, or ""
  View dept() const { return View(where_ ? where_->r[3] : nullptr); }          // department column, trimmed, or ""
  View src() const { return View(where_ ? where_->r[0] : nullptr); }           // "{file}:{sheet}"
  View origin() const;                                                        // "凭证" unless set
  // Where the line stands in the export, so an accountant can find it and a decision can name
  // it: the file is the first `src_file_len()` bytes of `src`, the sheet what follows the ":";
  // the row is numbered as the spreadsheet program shows it (1 for the top row), 0 when unknown.
  uint32_t src_file_len() const { return where_ ? where_->extra : 0; }
  int64_t src_row = 0;
  std::string_view src_file() const {
    const std::string_view s = src();
    return s.substr(0, std::min<size_t>(src_file_len(), s.size()));
  }
  std::string_view src_sheet() const {
    const std::string_view s = src();
    return src_file_len() < s.size() ? s.substr(src_file_len() + 1) : std::string_view();
  }

  void set_account(std::string_view code, std::string_view name);
  void set_acc_code(std::string_view code) { set_account(code, acc_code()); }
  void set_acc_name(std::string_view name) { set_account(acc_code(), name); }
  // All the line's own source texts at once (what normalisation knows of each line).
  void set_where(std::string_view src, uint32_t file_len, std::string_view project_hint, std::string_view dept,
                 std::string_view origin = "凭证");
  // The account, or all the source texts, of another entry of the same store: for lines that
  // repeat them, without looking the texts up again.
  void set_account_as(const VoucherEntry& o) { account_ = o.account_; }
  void set_where_as(const VoucherEntry& o) { where_ = o.where_; }
  void set_src(std::string_view src, uint32_t file_len) { set_where(src, file_len, project_hint(), dept(), origin()); }
  void set_src(std::string_view src) { set_src(src, src_file_len()); }
  void set_origin(std::string_view origin) { set_where(src(), src_file_len(), project_hint(), dept(), origin); }
  void set_project_hint(std::string_view hint) { set_where(src(), src_file_len(), hint, dept(), origin()); }
  void set_dept(std::string_view dept) { set_where(src(), src_file_len(), project_hint(), dept, origin()); }

  // Set by classification. After it ran, `conf` is set, and `cat` is null exactly when conf is 0.
  OptText cat;  // one of CATS, or null when no rule placed the line
  OptNum conf;  // 1.0 user rule, 0.98 account name, 0.92 summary, 0.45 caution, 0.0
  OptText reason() const { return OptText(why_ ? why_->r[0] : nullptr); }
  OptText basis() const { return OptText(why_ ? why_->r[1] : nullptr); }
  OptText warn() const { return OptText(why_ ? why_->r[2] : nullptr); }  // "" when the line raised no caution
  void set_why(std::optional<std::string_view> reason, std::optional<std::string_view> basis,
               std::optional<std::string_view> warn);
  void set_why_as(const VoucherEntry& o) { why_ = o.why_; }
  void set_reason(std::optional<std::string_view> v) { set_why(v, opt(basis()), opt(warn())); }
  void set_basis(std::optional<std::string_view> v) { set_why(opt(reason()), v, opt(warn())); }
  void set_warn(std::optional<std::string_view> v) { set_why(opt(reason()), opt(basis()), v); }

  // Set by the pipeline: the amount tax law allows to collect (equal to `amount`).
  OptNum amount_tax;

  // Set by project assignment. After it ran, `project_by` is set, and `project_key` is null
  // exactly when `project_by` is "".
  KeyRef project_key;
  OptText project_by;

  // What the user settled for this line (DECIDED_* bits), 0 when nothing; an excluded line has
  // no category and leaves the collection.
  uint8_t decided = 0;

  // Makes every text of the entry one of `s` (or never freed): for an entry that moves into a
  // Result whose store must keep it readable.
  void adopt(text_store::Store& s);

 private:
  static std::optional<std::string_view> opt(const OptText& t) {
    return t ? std::optional<std::string_view>(t->sv()) : std::nullopt;
  }
  const text_store::Tuple<2>* account_ = nullptr;  // code, name
  const text_store::Tuple<4>* where_ = nullptr;    // src, origin, project hint, dept; extra: file length
  const text_store::Tuple<3>* why_ = nullptr;      // reason, basis, warn
};
static_assert(sizeof(VoucherEntry) <= 128, "a voucher entry is one of a million in memory");

// Bits of VoucherEntry::decided.
inline constexpr uint8_t DECIDED_CAT = 1, DECIDED_PROJECT = 2, DECIDED_TAX = 4, DECIDED_EXCLUDED = 8,
                         DECIDED_BY_RULE = 16;
// What the user settled on the line itself (a remembered keyword rule is not by hand).
inline constexpr uint8_t DECIDED_BY_HAND = DECIDED_CAT | DECIDED_PROJECT | DECIDED_TAX | DECIDED_EXCLUDED;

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

// Why a keyword cannot be remembered as a rule ("" when it can): shorter than two characters,
// or one word so common in summaries that it would catch lines of every kind ("费用", "报销").
std::string keyword_refusal(std::string_view keyword);

// Path of the store file; creates the folder. nullopt when no folder can be worked out or made.
std::optional<std::string> user_rules_path();

// The stored rules, in file order. Any failure gives an empty list; members whose key is empty,
// whose value is not text, or whose value is not a category key are left out, and so are
// keywords keyword_refusal refuses (they stay in the file). `notes`, when given, receives what
// the user should know: a file that cannot be read (left as it is), keywords not used.
// A file that cannot be read goes into `damaged` instead (it is kept as it is).
UserRules load_user_rules(std::vector<std::string>* notes = nullptr, std::string* damaged = nullptr);

// Sets the trimmed keyword to `cat` (an existing keyword keeps its place, a new one goes last)
// in a read-modify-write of the file under a lock file, so that saves at the same time keep each
// other's rules; writes UTF-8, two-space indent, non-ASCII unescaped; returns the rules as
// updated in memory, also when the file could not be written. An empty keyword, a keyword
// keyword_refusal refuses or a `cat` that is not a category key changes nothing. Members of the
// file that load ignores are kept; a file that cannot be parsed is set aside as
// "rules_user.json.bad-{time}" first, never overwritten. `notes` as for load_user_rules, also
// for a refused keyword and a failed write.
UserRules save_user_rule(std::string_view keyword, std::string_view cat, std::vector<std::string>* notes = nullptr);

}  // namespace rd_classify

template <>
struct std::hash<rd_classify::ProjectKey> {
  std::size_t operator()(const rd_classify::ProjectKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.id);
    return h ^ (static_cast<std::size_t>(k.captype) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
