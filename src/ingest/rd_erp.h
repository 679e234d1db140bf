// Accounting-software recognition and normalisation of detected sheets: voucher journals into
// VoucherEntry records (only lines on R&D expenditure accounts, one signed debit amount each),
// and payroll, timesheet and project-register sheets into plain rows. Nothing here raises on
// sheet content: unreadable cells read as 0 or "" and lead to skipped, counted rows.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ingest/rd_adapters.h"
#include "collect/rd_classify.h"
#include "ingest/rd_io.h"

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

// Whether a line is posted to an R&D account: the code (dots removed) starts with "5301" (unless
// the name says 营业外收入, which 5301 is under the small-enterprise chart), or the account name
// names an R&D expenditure or expense account (研发支出, 开发支出, 研发费用, 研究开发费 ...).
bool account_is_rd(const rd_io::CellValue& acc_code, const rd_io::CellValue& acc_name);
// Same test on texts already trimmed.
bool account_is_rd(std::string_view acc_code, std::string_view acc_name);
// Whether the account is the R&D expenditure account proper (code 5301, or a name with 研发支出,
// 研究开发支出 or 开发支出), as opposed to an expense account such as 管理费用-研发费用.
bool is_expenditure_account(std::string_view acc_code, std::string_view acc_name);
// Whether the account is one of the chart that is never R&D: a code of four or more digits (dots
// removed, not beginning with 0 or 5301), or a name beginning with a first-level account such as
// 银行存款, 应交税费, 管理费用. Asked only of lines that fail account_is_rd.
bool names_other_account(std::string_view acc_code, std::string_view acc_name);

// "资本化" when the account name or the summary contains it, else "费用化".
rd_classify::ExpenseType captype_of(std::string_view acc_name, std::string_view summary = "");

// The ledger's (种类, 号数) pair. A type with a digits-only number gives (type, "type-00n");
// a number alone is kept whole ("记-002"); with neither, a "记-15"-like mark in the summary.
std::pair<std::string, std::string> split_vno(const rd_io::CellValue& vtype, const rd_io::CellValue& vno,
                                              std::string_view summary = "");

// Normalisation counters, in this fixed order: total, skip_notrd, skip_carry, skip_credit,
// skip_zero, skip_transfer; a sheet whose credits came back as reductions (a refund, returned
// material, a corrected invoice) adds credit_refund after them.
using Stats = std::vector<std::pair<std::string, int64_t>>;
// The five counters at 0.
Stats empty_stats();
// The count of a key, 0 when absent.
int64_t stat_of(const Stats& stats, std::string_view key);
// Adds every counter of `more` to the same key of `into` (a new key goes last).
void add_stats(Stats& into, const Stats& more);

// Account names by code, as a chart of accounts or a trial balance names them: the code's digits
// (level dots removed) -> the name written beside it.
using Chart = std::map<std::string, std::string>;

// What the user gives the normalisation beyond the sheet.
struct VoucherOptions {
  std::string year;  // "YYYY" for dates written as month and day only; "" when not given
  // Names of parent accounts found beside the sheet (its own file, a trial balance of the
  // folder); a leaf name under a code whose parents it names reads as the full name.
  const Chart* chart = nullptr;
};

// The (code, name) pairs of a trial balance or chart sheet (kind kmye), or of a journal that heads
// its codes 科目, added to `into` where the code is not named yet.
void add_to_chart(const rd_io::Sheet& sheet, const rd_adapters::Detection& det, Chart& into);
// The full name of an account from the names of its code's parents: "5301.01.01" "人员人工费用"
// with 5301 研发支出 and 5301.01 费用化支出 named gives "研发支出-费用化支出-人员人工费用". A leaf
// that already starts with its top parent's name, or a code without named parents, keeps the
// name as it is (the chart's own name when the leaf is empty).
std::string full_account_name(const Chart& chart, std::string_view code, std::string_view leaf);

// Whether a voucher sheet names its accounts: an account code or name column, or the account
// columns of a debit side and a credit side written on one row.
bool has_account_columns(const rd_io::Sheet& sheet, const rd_adapters::Detection& det);
// Whether the sheet name, the file name or a title row above the header names R&D (研发,
// 研究开发): a sheet without account columns is an R&D detail ledger only then.
bool names_rd_ledger(const rd_io::Sheet& sheet, const rd_adapters::Detection& det);
// What the caller tells the user about one voucher sheet, beside the counters.
struct SheetNotes {
  bool no_rd_account = false;  // a full journal without any R&D line: nothing was collected
  bool year_missing = false;   // month and day columns but no year anywhere: those dates are empty
};

// The R&D voucher lines of a `voucher` sheet as entries (sheet order) and the counters of the
// rows examined and skipped. The voucher is the unit:
// - voucher lines are the data rows less total/carried lines named in the summary cell (本月合计,
//   期初余额 ...) and footer lines that name no summary and no account;
// - a line with neither a date nor a voucher number takes both (and the type) from the nearest
//   line above that has one, as journals write them on a voucher's first line only;
// - lines of one voucher share the date, type text and number text (no number, no voucher);
// - without a date column, the date is built from month and day columns, the year from a period
//   or year column, the header, the sheet name, the file name, then `opt.year`;
// - with one amount column and a 方向 column, 贷 lines are credits.
// Debits on R&D accounts are collected; period-end carry-over credits and other credit-only
// lines are skipped unless their summary marks a reversal, which becomes a negative debit. In a
// transfer voucher (a non-reversal credit on the expenditure account) the debits on R&D expense
// accounts are skipped (`skip_transfer`): that money was collected on the expenditure account.
// A sheet with account columns that names other accounts of the chart but no R&D account yields
// nothing (every line in `skip_notrd`, `notes->no_rd_account`). The vendor name does not change
// the result.
std::pair<std::vector<rd_classify::VoucherEntry>, Stats> normalize_vouchers(
    const rd_io::Sheet& sheet, const rd_adapters::Detection& det, std::string_view vendor = GENERIC_VENDOR,
    const VoucherOptions& opt = {}, SheetNotes* notes = nullptr);
// The same entries appended to `out`, a store whose elements never move (a journal of a million
// lines is never held twice). When it throws, `out` is back to its size before the call.
Stats normalize_vouchers_into(const rd_io::Sheet& sheet, const rd_adapters::Detection& det, std::string_view vendor,
                              std::deque<rd_classify::VoucherEntry>& out, const VoucherOptions& opt = {},
                              SheetNotes* notes = nullptr);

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
  rd_classify::ExpenseType captype = rd_classify::ExpenseType::Expensed;
  std::string begin;    // "YYYY-MM-DD" or ""
  std::string end;      // "YYYY-MM-DD" or ""
  std::string src;      // "{file}:{sheet}"
};

// One entry per named data row with a positive cost. The total column is chosen by name, in
// this order whatever the column order: 应发合计, 应发工资, 应付工资, 工资总额, 税前工资,
// 人工成本合计, 工资合计, 薪酬合计, then a header of just "合计" ("社保合计" is no total). Without
// one, or where the row's total is 0, the wage/benefit detail columns are added up, leaving out
// every header holding 合计, 小计, 总额, 应发, 应付, 实发, 税前 or 税后. Under a grouped header
// ("应发工资" over "基本工资") the lower label decides, and a bare 合计 takes its group's name.
// `why` is the chosen header text or "明细列合计".
std::vector<PayrollEntry> normalize_payroll(const rd_io::Sheet& sheet, const rd_adapters::Detection& det);
// One entry per row with a person, a project and some hours or ratio.
std::vector<TimesheetEntry> normalize_timesheet(const rd_io::Sheet& sheet, const rd_adapters::Detection& det);
// One row per named register line; status mapped to "已结束"/"未结束", type to "资本化"/"费用化".
std::vector<ProjectRegisterRow> normalize_projects(const rd_io::Sheet& sheet, const rd_adapters::Detection& det);

}  // namespace rd_erp
