// Personnel cost split over research projects by working hours, and the statement that keeps
// the split on file beside the auxiliary ledgers (the ledgers themselves are never changed).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "util/level.h"

namespace rd_erp {
struct TimesheetEntry;
struct PayrollEntry;
}  // namespace rd_erp
namespace rd_project {
struct Project;
}
namespace rd_extra {
struct Extra;
}

namespace rd_alloc {

// The notes of the allocation (yellow or info); the pipeline appends them to the analysis warnings in order.
using Warning = level::Warning;

// Project text (as written in the timesheet) -> figure, in the person's first-appearance order.
using PerProject = std::vector<std::pair<std::string, double>>;

// One person with hours.
struct AllocRow {
  std::string person;
  std::string dept;        // department of the person's last payroll record, "" without one
  PerProject hours;        // r2(hours on the project)
  double total_hours = 0;  // r2(sum of the person's hours)
  PerProject ratio;        // hours on the project / total_hours, unrounded
  double salary = 0;       // r2(sum of the person's payroll amounts), 0 without payroll
  PerProject alloc;        // allocated cost; adds up to salary (remainder to the largest share)

  // Value for a project text, 0 when the person has none on it.
  static double get(const PerProject& m, const std::string& project);
};

// One project's personnel cost as the statement splits it beside what its ledgers hold.
struct LedgerGap {
  std::string project;     // the project's label in the ledgers
  double statement = 0;    // allocated by hours in the statement
  double ledgers = 0;      // the ledgers' personnel column, by voucher
  bool differs = false;    // by more than 1% or more than 1,000 yuan
};

// A project's personnel cost as booked in its ledgers (both expenditure types summed by the caller
// or listed apart: the comparison adds the lines of one project).
struct Booked {
  std::string code;
  std::string name;
  std::string label;
  double labor = 0;
};

struct AllocResult {
  std::vector<AllocRow> rows;          // by total_hours, largest first (stable)
  std::vector<std::string> projects;   // timesheet project texts with hours, first-appearance order
  double total_hours = 0;              // sum of the rows' total_hours
  bool has_salary = false;             // any payroll record was given
  std::vector<Warning> warnings;       // the five checks, in order
  std::vector<std::string> unmatched;  // timesheet project texts found in no project name or code
  // The statement's amounts per project beside the ledgers' (empty without payroll or rows).
  std::vector<LedgerGap> vs_ledgers;

  // Some project's two figures differ beyond the tolerance.
  bool disagrees() const;

  // The statement is written only when someone was allocated.
  bool covered() const { return !rows.empty(); }
};

// Splits each person's payroll sum over the projects of their timesheet records by hours
// (the ratio column when hours are zero). Without timesheets: an empty result, no warnings.
// `extra` gives work_hours_per_month, months and staff_total (zero falls back to 176, 12, 0).
AllocResult allocate(const std::vector<rd_erp::TimesheetEntry>& timesheets,
                     const std::vector<rd_erp::PayrollEntry>& payroll,
                     const std::vector<rd_project::Project>& projects, const rd_extra::Extra& extra);

// Compares, per project, the personnel cost the statement allocates with the ledgers' personnel
// column (`booked`, one line per ledger), fills `vs_ledgers`, and adds a yellow warning naming the
// projects that differ by more than 1% or more than 1,000 yuan. The ledgers are never changed.
// Timesheet project texts that match no project are left to the unmatched check.
void compare_with_ledgers(AllocResult& res, const std::vector<Booked>& booked);

// Writes the statement workbook "费用分配说明" to `path` (folders created, file replaced);
// returns the path. The export puts it under "备查" as file_name(year).
std::string file_name(const std::string& year);
std::string write_explanation(const std::string& path, const AllocResult& result, const std::string& year);

}  // namespace rd_alloc
