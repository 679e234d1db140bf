// Accounting-software recognition and normalisation of detected sheets: voucher journals into
// VoucherEntry records (only lines on R&D expenditure accounts, one signed debit amount each),
// and payroll, timesheet and project-register sheets into plain rows. Nothing here raises on
// sheet content: unreadable cells read as 0 or "" and lead to skipped, counted rows.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rd_adapters.h"
#include "rd_classify.h"
#include "rd_io.h"

namespace rd_erp {

// ---------------------------------------------------------------------------------------------
// Vendor recognition

struct Vendor {
  std::string_view name;
  std::string_view pattern;  // searched ignoring letter case
};
// Accounting-software signatures; the first that matches wins, so the order decides.
extern const std::vector<Vendor> VENDORS;
// The name used when no signature matches.
inline constexpr std::string_view GENERIC_VENDOR = "通用格式";

// The vendor whose signature occurs in the names, sources and first 8 rows of all sheets,
// or "通用格式".
std::string detect_vendor(const std::vector<rd_io::Sheet>& sheets);

// ---------------------------------------------------------------------------------------------
// Vouchers

// Whether a line is posted to an R&D expenditure account: the code (dots removed) starts with
// "5301", or the account name names an R&D expenditure account.
bool account_is_rd(const rd_io::CellValue& acc_code, const rd_io::CellValue& acc_name);
// Same test on texts already trimmed.
bool account_is_rd(std::string_view acc_code, std::string_view acc_name);

// "资本化" when the account name or the summary contains it, else "费用化".
std::string captype_of(std::string_view acc_name, std::string_view summary = "");

// The ledger's (种类, 号数) pair. A type with a digits-only number gives (type, "type-00n");
// a number alone is kept whole ("记-002"); with neither, a "记-15"-like mark in the summary.
std::pair<std::string, std::string> split_vno(const rd_io::CellValue& vtype, const rd_io::CellValue& vno,
                                              std::string_view summary = "");

// Normalisation counters, in this fixed order: total, skip_notrd, skip_carry, skip_credit,
// skip_zero.
using Stats = std::vector<std::pair<std::string, int64_t>>;
// The five counters at 0.
Stats empty_stats();
// The count of a key, 0 when absent.
int64_t stat_of(const Stats& stats, std::string_view key);
// Adds every counter of `more` to the same key of `into` (a new key goes last).
void add_stats(Stats& into, const Stats& more);

// The R&D voucher lines of a `voucher` sheet as entries (sheet order) and the counters of the
// rows examined and skipped. Debits are collected; period-end carry-over credits and other
// credit-only lines are skipped unless their summary marks a reversal, which becomes a negative
// debit. The vendor name does not change the result.
std::pair<std::vector<rd_classify::VoucherEntry>, Stats> normalize_vouchers(
    const rd_io::Sheet& sheet, const rd_adapters::Detection& det, std::string_view vendor = GENERIC_VENDOR);
// The same entries appended to `out`, a store whose elements never move (a journal of a million
// lines is never held twice). When it throws, `out` is back to its size before the call.
Stats normalize_vouchers_into(const rd_io::Sheet& sheet, const rd_adapters::Detection& det, std::string_view vendor,
                              std::deque<rd_classify::VoucherEntry>& out);

// ---------------------------------------------------------------------------------------------
// Payroll, timesheets, project register

// One person's personnel cost on one payroll row.
struct PayrollEntry {
  std::string person;  // trimmed, never empty
  std::string dept;    // trimmed, or ""
  double amount = 0;   // two decimals, always > 0
  std::string why;     // header of the total column used, or "明细列合计"
  std::string src;     // "{file}:{sheet}"
};

// Working time of one person on one project.
struct TimesheetEntry {
  std::string person;   // trimmed, never empty
  std::string project;  // name or code as written, trimmed, never empty
  double hours = 0;     // may be 0
  double ratio = 0;     // as written ("30%" reads 30, 0.3 reads 0.3); not both hours and ratio 0
  std::string src;      // "{file}:{sheet}"
};

// One row of the R&D project register.
struct ProjectRegisterRow {
  std::string code;     // project number or ""
  std::string name;     // never empty
  std::string done;     // "已结束", "未结束" or another status as written
  std::string captype;  // "资本化" or "费用化"
  std::string begin;    // "YYYY-MM-DD" or ""
  std::string end;      // "YYYY-MM-DD" or ""
  std::string src;      // "{file}:{sheet}"
};

// One entry per named data row with a positive cost: the first total column of the header
// ("应发合计", "…合计"), else the sum of the wage/benefit detail columns.
std::vector<PayrollEntry> normalize_payroll(const rd_io::Sheet& sheet, const rd_adapters::Detection& det);
// One entry per row with a person, a project and some hours or ratio.
std::vector<TimesheetEntry> normalize_timesheet(const rd_io::Sheet& sheet, const rd_adapters::Detection& det);
// One row per named register line; status mapped to "已结束"/"未结束", type to "资本化"/"费用化".
std::vector<ProjectRegisterRow> normalize_projects(const rd_io::Sheet& sheet, const rd_adapters::Detection& det);

}  // namespace rd_erp
