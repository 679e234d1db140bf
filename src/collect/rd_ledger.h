// The auxiliary ledger workbooks in the official 2021 layout ("2021版研发支出辅助账"), one per
// ledger (project × expenditure type), and the summary workbook over all written ledgers.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "collect/rd_classify.h"
#include "collect/rd_ledger_notes.h"
#include "collect/rd_project.h"

namespace rd_ledger {

// The package's folder of ledgers, and the summary workbook's name beside that folder.
inline constexpr const char* LEDGER_DIR = "辅助账";
inline constexpr const char* SUMMARY_FILE = "2021版研发支出辅助账汇总表.xlsx";
// The line above this year's entries that holds a finishing capitalised project's earlier years.
inline constexpr const char* EARLIER_LINE = "以前年度累计（来自结转信息）";

// Per-category sums in CATS order, always all eight categories.
using Totals = std::vector<std::pair<std::string, double>>;

// One written ledger: where it went, whose it is, and its category sums.
struct LedgerFile {
  std::string path;
  rd_project::Project project;
  Totals totals;   // the ledger's total row: earlier years included
  Totals earlier;  // its earlier-years line, empty when it has none
};

// Ledger key -> the earlier years' amounts of that ledger's project.
using Earlier = std::map<rd_project::ProjectKey, Totals>;

// Summary columns with their widths, in column order.
struct SumCol {
  const char* title;
  double width;
};
extern const SumCol SUM_COLS[13];

// Writes one ledger workbook for `project` with `entries` (already in ledger order), the fill-in
// `notes` under it one paragraph a row, and returns the per-category sums of the rounded tax
// amounts (not rounded again). Creates missing folders, replaces an existing file; throws
// std::runtime_error when the file cannot be written.
// With `earlier`, a line EARLIER_LINE above the entries holds those amounts and the sums include them.
Totals write_ledger(const std::string& path, const rd_project::Project& project,
                    const rd_classify::EntryList& entries,
                    const std::vector<std::string>& notes = rd_ledger_notes::builtin(),
                    const Totals* earlier = nullptr);

// Writes the summary workbook: one row per (project, totals) pair of the year's deduction
// (rd_project::in_scope), the total row, then the unfinished capitalised projects in a block of
// their own headed "未结束的资本化项目（不计入本年加计扣除）" with their subtotal, and the note.
// The total row is thus the sum of the in-scope ledgers that A107012 collects. `earlier_note`
// adds a line saying that ledgers with an earlier-years line are summed without it.
void write_summary(const std::string& path,
                   const std::vector<std::pair<rd_project::Project, Totals>>& rows, bool earlier_note = false);

// Writes every assigned group that has classified entries into "{outdir}/辅助账/{code}_{name}_{captype}.xlsx"
// and, when at least one was written, "{outdir}/2021版研发支出辅助账汇总表.xlsx". Unassigned and
// unclassified entries are left out. A file name already used in this call gets a suffix "(2)", "(3)"...
// Returns the written ledgers in writing order (the summary is not in the list). `before_each`,
// when given, is told the file name of each ledger (then of the summary) before it is written,
// with its count from 0, so a front end can show which workbook is being written. Every ledger
// carries `notes`. A ledger whose key is in `earlier` gets its earlier-years line; the summary
// shows this year's amounts of every ledger.
using BeforeEach = std::function<void(size_t k, const std::string& file_name)>;
std::vector<LedgerFile> export_all(const std::string& outdir, const rd_project::Grouped& groups,
                                   const std::map<rd_project::ProjectKey, rd_project::Project>& projects_by_key,
                                   const BeforeEach& before_each = {},
                                   const std::vector<std::string>& notes = rd_ledger_notes::builtin(),
                                   const Earlier& earlier = {});

namespace detail {

// Text usable in a file name: \ / : * ? " < > | CR LF TAB become "_", trimmed, "未命名" when
// empty, then cut to `limit` characters.
std::string safe_name(const std::string& value, size_t limit = 60);

}  // namespace detail

}  // namespace rd_ledger
