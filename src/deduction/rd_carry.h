// What one year hands the next: the carry-forward workbook "结转下年信息_{year}.xlsx" of every
// package (the amortisation schedule of the intangible assets R&D formed, the capitalised projects
// not finished at year end with their amounts to date, row 52 and the enterprise profile), read
// back the next year into a record that the form, the ledgers and the report read the way they
// read the other information.
//
// Reading followed for A107012 rows 42-44: row 42 stays this year's deductible spending of the
// capitalised projects finished this year (rows 40 = 41 + 42 hold); the intangible asset such a
// project forms has as its deductible base what earlier years carried for it plus this year's
// share; it is amortised straight line by months from the month after it was ready for use over
// at least ten years, never past its base. Row 43 is this year's amortisation of the assets formed
// this year, row 44 that of the assets formed earlier.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/rd_project.h"
#include "deduction/rd_extra.h"
#include "deduction/rd_limit.h"
#include "util/level.h"

namespace rd_carry {

inline constexpr const char* SHEET_ASSETS = "无形资产摊销表";
inline constexpr const char* SHEET_UNFINISHED = "未结束资本化项目";
inline constexpr const char* SHEET_CARRY = "跨年结转";
// The fewest amortisation years the law allows for an intangible asset.
inline constexpr double MIN_YEARS = 10.0;

// "结转下年信息_{year}.xlsx".
std::string file_name(const std::string& year);
// True for a file name of that shape (any year).
bool is_carry_name(const std::string& file_name);

// Per-category amounts in rd_classify::CATS order, always the eight keys.
using Totals = rd_limit::Totals;

// One intangible asset formed from R&D, as one row of the schedule.
struct Asset {
  std::string code;
  std::string name;
  std::string ready;        // "YYYY-MM": the month it was ready for use; amortised from the next
  std::string formed;       // "YYYY": the tax year it was formed in
  double spent = 0.0;       // the capitalised spending behind it (all years), 0 when not known
  double base = 0.0;        // the deductible base: capitalised R&D deducted through amortisation
  double years = MIN_YEARS; // amortisation years
  double multiple = 200.0;  // percent of the base deducted in all, in force when formed
  double before = 0.0;      // amortised before `year` of the record holding it
  double this_year = 0.0;   // amortised in that year
  double remaining() const; // base - before - this_year, never below 0
  std::string where;        // "{sheet}第{n}行" when read from a workbook, else ""
};

// One capitalised project not finished at year end, with its amounts to date.
struct Unfinished {
  std::string code;
  std::string name;
  std::string start_year;
  Totals amounts;           // to date: earlier years plus this year
  double deductible = 0.0;  // to date, counted as the form would count it
  std::string where;
  double total() const;     // the eight amounts together
};

// A carry-forward workbook as read back.
struct Previous {
  std::string year;     // the tax year of the package that wrote it
  std::string company;  // "" when the package had no company name
  std::vector<Asset> assets;
  std::vector<Unfinished> unfinished;
  std::optional<double> row52;
  // Profile items of the other-information sheet as they were used: key -> value text.
  std::vector<std::pair<std::string, std::string>> profile;
  std::string src;                  // where it was read from, as the user gave or it was found
  std::vector<std::string> edited;  // rows whose figures were changed by hand, named by sheet and row
  // Rows left out for an amortisation period below the law's (R10 reads them): where, years.
  std::vector<std::pair<std::string, double>> short_years;
};

struct ReadOutcome {
  std::optional<Previous> prev;         // nothing when the workbook could not be used at all
  std::vector<level::Warning> warnings; // one per row left out, naming its cell
};

// Reads a carry-forward workbook, or finds one in a package folder (its top or one level down)
// or a package zip, and reads it. Rows that cannot be used (an unreadable figure, fewer than ten
// years, a negative base, a base above the spending behind it) are left out with a yellow warning
// naming the cell; the rest stands. Never throws.
ReadOutcome read(const std::string& path);

// The carry-forward workbooks among the books: the workbooks themselves, or those inside package
// folders copied into the books folder ("研发费用申报包_*"), in name order.
std::vector<std::string> find_among(const std::vector<std::string>& paths);
// The year in a carry-forward workbook's file name, "" when the name is not of that shape.
std::string year_in_name(const std::string& path);

// The previous workbook checked against this run: a year other than `year` - 1 or another company
// (when both names are given) gives a yellow warning and false.
bool fits(const Previous& prev, const std::string& year, const std::string& company,
          std::vector<level::Warning>& warnings);

// This year's carry: what it read, what it computes, what it hands on.
struct Carry {
  std::optional<Previous> prev;   // the workbook used, when one was
  std::string year;
  std::string company;
  // Every asset after this year, the earlier ones first, each with this year's amortisation.
  std::vector<Asset> schedule;
  double amort_new = 0.0;         // row 43: assets formed this year
  double amort_prev = 0.0;        // row 44: assets formed earlier
  std::string why_new, why_prev;  // the reasons: which assets, how many months
  std::optional<double> material_carry;  // row 49 from the previous row 52
  // Capitalised projects still unfinished at the end of this year, carried on.
  std::vector<Unfinished> unfinished;
  // Finishing projects' earlier years: ledger key -> the amounts to date before this year.
  std::map<rd_project::ProjectKey, Totals> earlier;
  // Finishing projects' deductible amounts of earlier years, and this year's shares (row 42).
  double earlier_deductible = 0.0;
  double formed_share = 0.0;
  std::vector<std::string> changes;  // what the workbook changed, one line each (the report block)
  std::vector<level::Warning> warnings;
  // Profile items carried over, as the user sees them ("国民经济行业（主营）：软件开发").
  std::vector<std::string> profile_taken;
};

// The "上年结转" lines for the summary and the report: what was read, from where, what it
// changed, the profile items taken; empty when no previous workbook was used.
std::vector<std::string> summary_lines(const Carry& carry);

// The value the carry computed for the other-information item `key`, nullopt when it computed
// none: amort_new when an asset was formed this year or last year's workbook was read,
// amort_prev when the workbook was read (without it, earlier assets are unknown), material_carry
// when the workbook gave row 52.
std::optional<double> computed(const Carry& carry, std::string_view key);
// Whether the carry computed `key`: then it is no longer missing.
inline bool fills(const Carry& carry, std::string_view key) { return computed(carry, key).has_value(); }

// The profile items last year's workbook gives for items this year's sheet left out; applied to
// `extra` (the high-tech tax rule follows, as for a filled sheet). Returns the items taken.
std::vector<std::string> apply_profile(const Previous& prev, rd_extra::Extra& extra);

// The carry of this year from the previous workbook (or none), the limit result, every known
// project and the other information. `year` is the tax year "YYYY". A finishing project without
// an end date in the register is taken as ready in the month of its last entry in `grouped`.
// Amortisation runs through month `through` of the year (6 or 9 for a prepayment period).
Carry compute(const std::optional<Previous>& prev, const rd_limit::LimitResult& lim,
              const std::vector<rd_project::Project>& projects, const rd_extra::Extra& extra,
              const std::string& year, const std::string& company = "",
              const rd_project::Grouped* grouped = nullptr, int through = 12);

// Writes the carry-forward workbook (three sheets, printable, editable columns lightly filled,
// role own_files::ROLE_CARRY). `row52` is this year's form row 52. Creates folders, replaces the
// file, returns `path`; throws std::runtime_error when it cannot be written.
std::string write(const std::string& path, const Carry& carry, double row52, const rd_extra::Extra& extra);

namespace detail {
// Months of `year`, up to month `through`, in which an asset ready in `ready` ("YYYY-MM") is
// amortised over `years`.
int months_in_year(const std::string& ready, double years, const std::string& year, int through = 12);
// A row's fingerprint: the hidden check cell that tells a row changed by hand.
std::string fingerprint(const std::vector<std::string>& fields);
}  // namespace detail

}  // namespace rd_carry
