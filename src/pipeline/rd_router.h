// The analysis pipeline and the export package: one call turns the chosen files and folders into
// a Result; another writes that Result out as the package folder.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pipeline/rd_result.h"

namespace rd_router {

// What the user may give an analysis beyond the paths.
struct Options {
  // "YYYY": the year of journals that write month and day only, and the tax year; "" to guess.
  std::string year;
  // The official ledger-style workbook the ledgers' fill-in notes are copied from ("" for the
  // built-in notes); unset: the settings file's "ledger_notes_from".
  std::optional<std::string> ledger_notes_from = std::nullopt;
  // Last year's package (its folder, its zip or its carry-forward workbook); "" to look among the
  // books for it.
  std::string previous = "";
  // The company's name, when the front end knows it: a carry-forward of another company is not used.
  std::string company = "";
  // The span claimed for: the annual settlement, or the July / October prepayment (entries after
  // 30 June / 30 September of the tax year are left out).
  rd_taxyear::Period period = rd_taxyear::Period::Year;
};

// Runs every stage once, in a fixed order, over the given files and folders. Missing or doubtful
// data become warnings; only a failure outside the per-sheet normalisation propagates.
rd_result::Result analyze(const std::vector<std::string>& paths, const Options& opt = {});

// Writes the package into `outdir` (created when missing; other files in it stay) and returns the
// paths written, in writing order, the zip last. Replaces the ledger reconciliation checks of the
// result's form. A file that cannot be written stops the export with std::runtime_error. What the
// package holds is one table of outputs in rd_router.cpp: a new file of the package is a row
// there, with its writer beside its stage.
std::vector<std::string> export_package(rd_result::Result& res, const std::string& outdir);

// The package folder name for a year: "研发费用申报包_{year}"; a prepayment period's package
// names it: "研发费用申报包_2026年前三季度".
std::string package_dir_name(const std::string& year, rd_taxyear::Period period = rd_taxyear::Period::Year);

// Helpers published for the tests.
namespace detail {
// The fiscal year: the most frequent year among the entries' dates, else last calendar year.
std::string guess_year(const rd_classify::EntryList& entries);
// The most frequent year among the entries' dates; "" when no entry has a date.
std::string year_of_dates(const rd_classify::EntryList& entries);
// The lines of the to-confirm list, in entry order (rd_decide::needs_confirmation).
rd_classify::EntryList todo_lines(const rd_result::Result& res);
}  // namespace detail

}  // namespace rd_router
