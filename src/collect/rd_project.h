// Research projects and the assignment of voucher entries to ledgers.
// The unit of an auxiliary ledger is project × expenditure type: expensed and capitalised
// spending of one project go to separate ledgers, so a ProjectKey is (code or name, captype).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/rd_classify.h"

namespace rd_erp {
struct ProjectRegisterRow;
}

namespace rd_project {

// The key lives with the entry record (an entry carries its project_key), so it is declared
// there and only named here: (code if non-empty else name, expenditure type), ordered as a pair.
using ProjectKey = rd_classify::ProjectKey;
using rd_classify::EntryList;
using rd_classify::VoucherEntry;

using rd_classify::ExpenseType;
inline constexpr ExpenseType EXPENSED = ExpenseType::Expensed;
inline constexpr ExpenseType CAPITALISED = ExpenseType::Capitalised;

// One research project under one expenditure type.
struct Project {
  std::string code;               // project number, from the register or generated
  std::string name;               // project name
  std::string done = "未结束";    // "已结束" / "未结束" or a register text kept verbatim
  ExpenseType captype = EXPENSED;
  std::string begin;              // "YYYY-MM-DD" or ""
  std::string end;                // "YYYY-MM-DD" or ""
  std::string src;                // "{file}:{sheet}", "凭证项目列" or "软件自动生成"
  bool auto_ = false;             // the record's `auto` flag: created by the system, the user should check it

  // The ledger this project writes to: (code, or name when the code is empty; captype).
  ProjectKey key() const;
  // "P2023-01 新材料研发项目（费用化）"; without code: "新材料研发项目（费用化）".
  std::string label() const;
};

// True when the project's ledger counts in this year's deduction: every expensed one, and a
// capitalised one only once finished ("已结束"); an unfinished capitalised project waits for its
// amortisation.
bool in_scope(const Project& project);

// Entries per ledger, keys in order of their first entry; std::nullopt holds the unassigned entries.
using Grouped = std::vector<std::pair<std::optional<ProjectKey>, EntryList>>;

// The entry list of `key` in `groups`, or nullptr when the key has no group.
const EntryList* find(const Grouped& groups, const std::optional<ProjectKey>& key);
EntryList* find(Grouped& groups, const std::optional<ProjectKey>& key);

// One Project per register row, in row order. A row without a code gets "P{y}-{i:02}", y the
// first four characters of its begin date (else `year`), i its 1-based position among all rows.
std::vector<Project> build_projects(const std::vector<rd_erp::ProjectRegisterRow>& rows,
                                    const std::string& year);

// The placeholder used when there is no register: "P{year}-01", "未命名研发项目（待补录）",
// src "软件自动生成", auto_ true.
Project fallback_project(const std::string& year, ExpenseType captype = EXPENSED);

struct Assignment {
  std::vector<Project> projects;  // pool projects that received at least one entry (all of them when none did)
  int unassigned = 0;             // entries that got no project
};

// Sets project_key and project_by on every entry: voucher project column (creating automatic
// projects for unknown hints), then project name (>= 3 chars) or code (>= 4 chars) in the summary,
// then the single-project rule. An entry whose captype differs from its project's lands in a copy
// of the project with that captype. Never throws on content.
Assignment assign(const EntryList& entries, const std::vector<Project>& projects, const std::string& year);

// Groups entries by project_key (first-occurrence key order, nullopt for unassigned), each list
// stably sorted by date text, then voucher number text.
Grouped group_by_project(const EntryList& entries);

namespace detail {

// Comparison form of a project name, code, hint or summary: every whitespace character and
// - _ （ ） ( ) 【 】 [ ] " “ ” removed, then one trailing "项目" or "课题" dropped.
// "【新材料 研发】项目" -> "新材料研发", "RD-2023-01" -> "RD202301".
std::string norm(std::string_view value);
// A voucher's project hint written like a project number (RD2024-01, P-03): ASCII letters,
// digits and - _ . / only, at least one digit, 2 to 24 characters.
bool looks_like_code(std::string_view hint);

}  // namespace detail

}  // namespace rd_project
