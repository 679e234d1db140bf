// What changes with the tax year being filed: the A107012 version, how its row 50 is written,
// where row 51 goes, which deduction rates exist (and for whom, on which document), the multiple
// at which R&D intangible assets are amortised, and the prepayment periods in which the
// deduction may be claimed. One table of data; the form, its workbook, the rules, the summary,
// the report and the other-information template read it instead of branching on the year.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/level.h"

namespace rd_taxyear {

// How the form's row 50 is written: a percentage (the older forms) or the code the e-tax screen
// offers for the rate and its method (the form revised from tax year 2024 on).
enum class Row50 { Percent, Code };

// One deduction rate of a tax year.
struct Rate {
  double pct;             // 100 means the expense is deducted once more at 100%
  const char* code;       // row-50 code on forms that take one ("110"); "" on the older forms
  const char* words;      // what the code or the percentage stands for: "全年100%"
  const char* who;        // the enterprises it applies to, short: "一般企业"
  const char* basis;      // the document that grants it
  double ia_multiple;     // intangible assets formed by the R&D amortise at this % of cost
  const char* item;       // the preference item's name where row 51 is carried (A100000 22.x); "" before 2024
  int first_year;         // the tax years in which the rate exists
  int last_year;
  bool special;           // needs the enterprise to be listed (integrated circuits, 工业母机)
};

// One tax year of the table.
struct YearEntry {
  int year;
  const char* form_version;  // "A107012（2025年修订版）"
  const char* form_source;   // the announcement that published the version
  Row50 row50;
  const char* row50_label;   // the label of row 50 on that version
  const char* row51_to;      // where the amount of row 51 is carried
  std::vector<Rate> rates;   // the rates that exist; the first is the one used when nothing says otherwise
  // Said in a yellow line when no rate was given and the rate depends on the enterprise ("" when
  // it does not).
  const char* rate_depends;
  // The technology-SME finding (G23) for the year: what the registration number still changes.
  const char* sme_detail;
  const char* sme_basis;
  // The A000000 item that names the ledger style ("" when the version has none to mention).
  const char* ledger_style_item;
};

// The table, ascending by year.
extern const std::vector<YearEntry> YEARS;

// The entry whose form a tax year is filled on: the year's own; the last one for a year past the
// table; the first for a year before it. `verified` is false in the last two cases.
struct Lookup {
  const YearEntry* entry;
  bool verified;
};
Lookup lookup(int year);

// The rate chosen for one enterprise in one year, with what was said on the way.
struct Choice {
  int year = 0;                      // the tax year asked for
  const YearEntry* entry = nullptr;  // the version filled in (see lookup)
  bool verified = true;
  Rate rate{};                       // the rate in force
  bool rate_given = false;           // the other-information sheet's rate was used
  std::vector<level::Warning> warnings;

  // Row 50 as the form shows it: "110 全年100%" on forms that take a code, "100" (the percentage,
  // no decimals) on the others.
  std::string row50_text() const;
  // Row 50's reason: the rate the code stands for and its basis.
  std::string row50_basis() const;
  // Where row 51 goes, in one sentence for the summary, the report and the workbook footer.
  std::string row51_destination() const;
  bool uses_code() const { return entry && entry->row50 == Row50::Code; }
};

// Chooses the rate for `year` (0 when unknown: treated as the table's last year). `given_rate`
// is the other-information sheet's explicit rate (percent), `listed` its "是否集成电路或工业母机
// 企业（按120%加计）" item. Never throws.
Choice choose(int year, std::optional<double> given_rate, bool listed);
// The same from a "YYYY" text (anything else counts as unknown).
Choice choose(std::string_view year, std::optional<double> given_rate, bool listed);

// The rates that exist in `year` on the version it is filled on (never empty).
std::vector<Rate> rates_of(int year);

// ---- prepayment periods ------------------------------------------------------------------------

// The span of the books a run claims for: the whole year (annual settlement), the first half
// (the July prepayment) or the first three quarters (the October prepayment).
enum class Period { Year, H1, Q3 };

struct PeriodDef {
  Period period;
  const char* key;         // on the command line: "year", "h1", "q3"
  const char* choice;      // on the window's home page: "7月预缴（上半年）"
  const char* span;        // in titles: "上半年"
  const char* end_mmdd;    // last day included: "06-30"; "12-31" for the year
  const char* claim;       // how the claim is made: "7月预缴享受，留存备查"
  int first_year;          // the first tax year the claim exists for
  const char* basis;       // the document that allows it
};
extern const std::vector<PeriodDef> PERIODS;
const PeriodDef& period_def(Period p);
// The period a command-line key names; nullopt for any other text.
std::optional<Period> parse_period(std::string_view key);

// "2026 年前三季度（10月预缴享受，留存备查）"; "2026 年度" for the year.
std::string period_title(std::string_view year, Period p);
// The tag file and folder names carry: "2026" for the year, "2026年前三季度" for a period.
std::string period_tag(std::string_view year, Period p);
// "YYYY-MM-DD" of the period's last day.
std::string period_end(std::string_view year, Period p);

}  // namespace rd_taxyear
