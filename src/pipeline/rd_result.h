// Everything one analysis produced, and the levelled warnings shown at the top of every report.
// Stages that read a whole result (risk rules, dossier, bridge, report) include this record,
// never the module that runs the pipeline.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ingest/rd_adapters.h"
#include "deduction/rd_alloc.h"
#include "deduction/rd_caliber.h"
#include "deduction/rd_carry.h"
#include "review/rd_check.h"
#include "collect/rd_classify.h"
#include "collect/rd_decide.h"
#include "review/rd_dossier.h"
#include "ingest/rd_erp.h"
#include "deduction/rd_extra.h"
#include "deduction/rd_form.h"
#include "review/rd_hitech.h"
#include "ingest/rd_io.h"
#include "deduction/rd_limit.h"
#include "collect/rd_project.h"
#include "util/level.h"
#include "util/text_store.h"

namespace rd_result {

// The analysis gathers the levelled notes of every stage as its warnings.
using Warning = level::Warning;

struct Result;
// When timesheets were detected but none of their rows could be used: which sheets were read and
// why no row was usable, as one sentence to show the user; "" when no timesheet was detected (or
// some row was used).
std::string unusable_timesheets(const Result& res);

struct Result {
  std::string vendor = "通用格式";
  // Every sheet read, in reading order (owned here, never changed after reading), and each with
  // its detection record (or the other-information record), pointing into `sheets`.
  std::vector<rd_io::Sheet> sheets;
  std::vector<std::pair<const rd_io::Sheet*, rd_adapters::Detection>> detected;
  // The paths the analysis was given, and the files among them it did not read (listed with
  // the sheets as 未读取).
  std::vector<std::string> inputs;
  std::vector<rd_io::Unread> unread;
  // The texts of the entries (labels once, summaries in an arena), freed with the last Result
  // holding them; declared before `entries` so that it outlives them. The analysis writes here.
  std::shared_ptr<text_store::Store> texts = std::make_shared<text_store::Store>();
  // The one stable owner of every voucher entry; every list below points into it.
  std::deque<rd_classify::VoucherEntry> entries;
  rd_classify::EntryList rows;
  std::vector<rd_project::Project> projects;
  // Every project a line may be given: the register's (also those no line went to) and those
  // assignment made.
  std::vector<rd_project::Project> project_choices;
  rd_project::Grouped grouped;
  int unassigned = 0;
  rd_classify::EntryList unknown;
  rd_classify::EntryList lowconf;
  // Lines the user confirmed as not R&D: out of `rows` and every total, kept for the bridge.
  rd_classify::EntryList excluded;
  // The user's decisions: the books folder's file with what a to-confirm list put back adds
  // (`decisions_pending` then: the next export writes them into the file), and what applying did.
  std::string books_folder;
  rd_decide::Decisions decisions;
  bool decisions_pending = false;
  // What the to-confirm lists put back change, laid over the file when it is saved; and why the
  // save failed ("" when it did not or was not tried): then the lists stay where they are.
  rd_decide::Decisions decisions_put_back;
  std::string decisions_unsaved;
  rd_decide::Outcome decided;
  rd_classify::CatCounts cat_stat;
  rd_erp::Stats vstat;
  std::vector<Warning> warnings;
  // The fill-in notes printed under every ledger, one paragraph a row; empty for the built-in ones.
  std::vector<std::string> ledger_notes;
  std::string year;
  // The span claimed for: the whole year, or the first half / three quarters of a prepayment.
  rd_taxyear::Period period = rd_taxyear::Period::Year;
  // Some journal wrote month and day only and no source gave its year: those dates are empty
  // until the user names the year.
  bool year_unknown = false;
  // Then why, without naming a front end's way to give the year (the red warning adds it).
  std::string year_reason;
  std::vector<rd_erp::TimesheetEntry> timesheets;
  std::vector<rd_erp::PayrollEntry> payroll;
  std::optional<rd_extra::Extra> extra;
  std::vector<rd_extra::SpecialIncomeHint> hints;
  // What last year's package carried into this year, and what this year hands on (always set
  // once the limit is computed).
  std::optional<rd_carry::Carry> carry;
  // Carry-forward workbooks that stood among the books (passed over as books).
  std::vector<std::string> carry_found;
  std::optional<rd_limit::LimitResult> limit;
  std::optional<rd_form::Form> form;
  std::optional<rd_alloc::AllocResult> alloc;
  std::vector<rd_check::Finding> findings;
  std::vector<rd_hitech::Indicator> hitech;
  std::vector<rd_dossier::Item> dossier;
  std::vector<rd_caliber::BridgeLine> caliber;

  Result() = default;
  // Entries are referred to by address: a Result is never copied, only moved.
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&&) = default;
  Result& operator=(Result&&) = default;

  // Project key -> project, built anew on every call; a later project with the same key wins.
  std::map<rd_project::ProjectKey, rd_project::Project> projects_by_key() const;
  // One amount per CATS key, in CATS order: amount_tax (else amount) of every categorised row.
  std::vector<std::pair<std::string, double>> totals() const;
  // Sum of totals(), rounded to two decimals.
  double total_amount() const;
  // Adds a voucher entry to the owned store and returns its stable address; texts the entry
  // refers to in another Result's store are copied into this one's.
  rd_classify::VoucherEntry* own(rd_classify::VoucherEntry e);
};

}  // namespace rd_result
