// The A107012 form ("研发费用加计扣除优惠明细表"): every row's value and the reason shown beside
// it, the estimated tax saving, the eleven in-form checks, the reconciliation with the ledger
// totals that each export adds, and the one-sheet working-paper workbook.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "deduction/rd_carry.h"
#include "deduction/rd_extra.h"
#include "deduction/rd_limit.h"
#include "deduction/rd_taxyear.h"

namespace rd_form {

// One row of the form: its number, its label exactly as published, and whether it is a sum row.
struct RowDef {
  int no;
  const char* label;
  bool sum;
};

// The 52 rows, in order.
extern const std::array<RowDef, 52> ROWS;
// The detail rows left blank (4-6, 8-15, 17-18, 20-22, 24-27, 29-33), ascending.
extern const std::array<int, 25> DETAIL_ROWS;
bool is_detail_row(int row);

// A row value: blank, a whole number (row 1) or an amount.
using FormValue = std::variant<std::monostate, long long, double>;

struct FormCheck {
  bool passed = false;
  std::string name;
  std::string detail;
};

struct Form {
  std::map<int, FormValue> vals;
  std::map<int, std::string> why;
  std::vector<FormCheck> checks;
  double saving = 0.0;  // estimated tax saving in yuan; not a form row
  // The tax year's version and rate the form was filled with, and the span it covers.
  rd_taxyear::Choice taxyear;
  rd_taxyear::Period period = rd_taxyear::Period::Year;

  // The row's value as a number; `def` when the row is absent or blank.
  double v(int row, double def = 0.0) const;
  // True when the row is absent or blank.
  bool blank(int row) const;
  // Stores the value and, only when `reason` is not empty, the reason.
  void set(int row, FormValue value, const std::string& reason = "");
};

// Computes every row from the limit result and the other information (a default Extra when
// absent), on the version and at the rate `taxyear` chose, the saving, and the eleven form checks.
// Row 50 holds the rate in percent (the code the form shows is `taxyear.row50_text()`), so row 51
// is always computed with the rate.
// With a carry-forward, rows 43, 44 and 49 come from it unless the other information gives them.
Form build(const rd_limit::LimitResult& lim, const std::optional<rd_extra::Extra>& extra,
           const rd_taxyear::Choice& taxyear, const rd_carry::Carry* carry = nullptr);
// The same, choosing the rate for the tax year `year` ("YYYY"; "" for the table's last year) from
// the other information; the choice's warnings stay in `form.taxyear.warnings`.
Form build(const rd_limit::LimitResult& lim, const std::optional<rd_extra::Extra>& extra = std::nullopt,
           std::string_view year = "", const rd_carry::Carry* carry = nullptr);

// The label of a row on the form's version (row 50 changed its label in 2024).
std::string label(const Form& form, const RowDef& row);
// Row 50 as the form shows it: "110 全年100%" on the version that takes a code, "100" before.
std::string row50_text(const Form& form);

// Where the figures go when filing, in order: row 51's destination; on the version that has it,
// the A000000 item on the ledger style; for a prepayment period, the row of the prepayment return
// and that the annual settlement recomputes the whole year. Read by the summary, the report and
// the workbook footer.
std::vector<std::string> filing_guidance(const Form& form);

// Category key -> ledger column total, over the in-scope ledgers written by an export.
using LedgerTotals = std::vector<std::pair<std::string, double>>;

// Appends the eight ledger checks (rows 3, 7, 16, 19, 23, 28, 36, 37 against the ledger totals,
// a missing category counting 0), first removing the ledger checks of any earlier call.
void cross_check_ledger(Form& form, const LedgerTotals& ledger_totals);
void cross_check_ledger(Form& form, const std::map<std::string, double>& ledger_totals);

// The ledgers' earlier-years lines against what the carry-forward brought for the projects
// finishing this year; replaces the check of any earlier call.
inline constexpr const char* EARLIER_CHECK = "辅助账「以前年度累计（来自结转信息）」行合计 = 结转信息累计金额";
void cross_check_earlier(Form& form, double in_ledgers, double carried);

// The workbook's file name for `year` (a period's tag such as "2026年前三季度" for a prepayment
// run): "A107012_研发费用加计扣除优惠明细表_{year}.xlsx".
std::string file_name(const std::string& year);

// Writes the one-sheet workbook "A107012" (rows, reasons, checks, note). Creates folders,
// replaces the file, returns `path`. Throws std::runtime_error when it cannot be written.
std::string write(const std::string& path, const Form& form, const std::string& year);

}  // namespace rd_form
