// Other information the vouchers cannot supply: the amounts that feed A107012 rows 39-49, the
// deduction and income-tax rates, and the enterprise profile. They come from the
// "研发加计扣除其他信息表" that the enterprise fills in (a template of it goes into every
// package); every item defaults, and the record remembers which items were actually given.
#pragma once
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ingest/rd_io.h"

namespace rd_extra {

// An amount item of A107012 (yuan, default 0.0).
struct FieldItem {
  const char* key;
  const char* label;
  int row;  // A107012 row it feeds; 0 when it feeds none
  const char* note;
};

// An enterprise-profile item; text items default to `text_default`, number items to `num_default`.
struct ProfileItem {
  const char* key;
  const char* label;
  bool is_text;
  const char* text_default;
  double num_default;
  const char* note;
  int row = 0;  // A107012 row it decides; 0 for the items that feed no row
};

// The six amounts, in form order (rows 39, 43, 44, 46, 48, 49).
extern const std::array<FieldItem, 6> FIELDS;
// Deduction rate in percent (row 50), default 100.0.
extern const FieldItem RATE_FIELD;
// Income-tax rate in percent for the saving estimate (no row), default 25.0 (15.0 for high-tech).
extern const FieldItem TAX_FIELD;
// The thirteen profile items, in template order.
extern const std::array<ProfileItem, 13> PROFILE;

// A value as the sheet gives it: text items hold text, number items numbers.
using Value = std::variant<std::string, double>;

// One FIELDS item still at its default (see Extra::missing).
struct MissingItem {
  std::string key;
  std::string label;
  int row = 0;
  std::string note;
};

struct Extra {
  // FIELDS
  double entrust_os_individual = 0.0;
  double amort_new = 0.0;
  double amort_prev = 0.0;
  double special_income = 0.0;
  double material_sold = 0.0;
  double material_carry = 0.0;
  // RATE_FIELD, TAX_FIELD
  double deduct_rate = 100.0;
  double tax_rate = 25.0;
  // PROFILE
  std::string industry;
  std::string collection_mode = "查账征收";
  bool is_resident = true;  // shown and read back as 是/否
  double revenue = 0.0;
  double staff_total = 0.0;
  double staff_tech = 0.0;
  double hi_income = 0.0;
  bool is_hitech = false;
  std::string sme_tech_no;
  double ia_amort_years = 0.0;
  double work_hours_per_month = 176.0;
  double months = 12.0;
  // Listed integrated-circuit or 工业母机 enterprise: 120% instead of 100% in the years that allow it.
  bool is_ic_or_machine_tool = false;

  std::set<std::string> provided;  // keys given explicitly when the record was made
  std::string src;                 // "{file}:{sheet}" when parsed from a sheet, else ""

  // Record from (key, value) pairs: each pair naming a field sets it (converted to the field's
  // type) and marks it provided; other keys are ignored; later pairs win. The high-tech tax rule
  // applies last: is_hitech yes and no tax_rate given -> tax_rate 15.0.
  static Extra make(const std::vector<std::pair<std::string, Value>>& pairs = {});

  // The field `key` as stored (a yes/no item as "是"/"否"), or nullopt when no field has that name.
  std::optional<Value> get(std::string_view key) const;
  // The field as a number (text through rd_io::num) / as text (numbers in shortest form);
  // 0.0 / "" for an unknown key.
  double number(std::string_view key) const;
  std::string text(std::string_view key) const;
  // Stores `v` into the field `key`, converted to the field's type (a yes/no item through yes()).
  // False for an unknown key.
  // Does not touch `provided`.
  bool set(std::string_view key, const Value& v);
  bool is_provided(std::string_view key) const { return provided.count(std::string(key)) > 0; }

  // FIELDS items, in table order, that were not provided and are 0.
  std::vector<MissingItem> missing() const;
};

// Yes-values: the trimmed text is exactly "是", "Y", "y", "yes", "true", "1" or "True".
bool yes(std::string_view value);
bool yes(const Value& value);
bool yes(const rd_io::CellValue& value);
inline bool yes(const std::string& value) { return yes(std::string_view(value)); }
inline bool yes(const char* value) { return yes(std::string_view(value)); }

// A voucher line whose summary suggests special income (by-products, rejects, trial products...).
struct SpecialIncomeHint {
  std::string summary;
  double amount = 0.0;  // never negative
  std::string acc;      // account name, "" when the sheet has none
  std::string src;      // "{file}:{sheet}"
};

// The summary pattern that marks a hint (searched anywhere; gaps count characters).
extern const char* const SPECIAL_HINT;

// True when the first 40 rows name at least two FIELDS labels (8-character prefixes), with
// "加计扣除比例" counting as one more.
bool looks_like_extra(const rd_io::Sheet& sheet);

// Reads every labelled row (label in the first cell, value in the second) into an Extra:
// FIELDS by 8-character prefixes, PROFILE by 6, then the two rates by keyword; the lowest
// matching row wins. Empty, "-" and "—" values supply nothing. Never throws.
Extra parse(const rd_io::Sheet& sheet);

// Every voucher-like sheet (kind voucher or kmye with a summary column), every data row whose
// summary matches SPECIAL_HINT, in reading order. No cap on the count. Never throws on content.
std::vector<SpecialIncomeHint> scan_special_income(const std::vector<rd_io::Sheet>& sheets);

// Writes "研发加计扣除其他信息表.xlsx"-style template with the values of `extra` (or blanks/defaults
// when absent) and at most the first 50 hints. The deduction rate is written only when the sheet
// gave it: left empty, the next run takes the rate of the tax year `year` (whose rates the note
// names; "" for a general note). Creates folders, replaces the file, returns `path`.
// Throws std::runtime_error when the file cannot be written.
std::string write_template(const std::string& path, const std::optional<Extra>& extra,
                           const std::vector<SpecialIncomeHint>& hints, const std::string& year = "");

// The deduction rate the sheet gave explicitly, nullopt when it gave none.
std::optional<double> given_rate(const Extra& extra);

// The template's file name.
inline constexpr const char* TEMPLATE_NAME = "研发加计扣除其他信息表.xlsx";

}  // namespace rd_extra
