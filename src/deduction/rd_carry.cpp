/*
 * Carries R&D figures from one tax year to the next through a workbook with three sheets. The
 * sheets hold the intangible assets being amortised, the capitalised projects not yet finished,
 * and row 52 together with the enterprise profile. read() locates the workbook (directly, in a
 * package folder, or inside a zip), parses it with Reader into a Previous, and fits() accepts it
 * only for the year before and the same company. compute() rolls the previous schedule forward a
 * year, forms assets from capitalised projects finished this year, and carries unfinished ones on,
 * yielding rows 43, 44 and 49. write() stores the resulting Carry as next year's workbook. Each
 * data row gets a hidden fingerprint of its fields, and a mismatch on reading marks the row as
 * hand-edited instead of rejecting it.
 */
#include "deduction/rd_carry.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "collect/rd_classify.h"
#include "ingest/rd_io.h"
#include "util/money.h"
#include "deduction/rd_taxyear.h"
#include "util/own_files.h"
#include "util/text.h"
#include "util/text_path.h"
#include "util/xlsx_style.h"

namespace fs = std::filesystem;
using level::Level;
using level::Warning;

namespace rd_carry {

namespace {

// Carry workbooks are named this stem, then a four-digit year, then ".xlsx", and is_carry_name
// accepts exactly that shape.
constexpr const char* FILE_STEM = "结转下年信息_";
// Folders whose names start with this stem are searched one level down.
constexpr const char* PACKAGE_STEM = "研发费用申报包_";
// A workbook holds a handful of assets and projects; more rows than this is not a carry-forward.
constexpr size_t MAX_ROWS = 2000;
// A zip member larger than this is not a carry-forward workbook.
constexpr zip_uint64_t MAX_MEMBER = 20u * 1024 * 1024;
// clean() cuts cell text to this length.
constexpr size_t MAX_TEXT = 100;
// The heading of the hidden fingerprint column on each sheet.
constexpr const char* CHECK_HEAD = "校验";

// Columns of the schedule, in sheet order.
enum AssetCol { A_CODE, A_NAME, A_READY, A_FORMED, A_SPENT, A_BASE, A_YEARS, A_MULT, A_BEFORE, A_THIS, A_REST, A_CHECK, A_NCOLS };
// These headings are in AssetCol order. write() shows all of them except the last, which it writes
// hidden.
constexpr const char* ASSET_HEADS[A_NCOLS] = {
    "项目编号", "项目名称", "可使用月份", "形成年度", "资本化支出累计（元）", "计税基础（元）", "摊销年限（年）",
    "加计扣除倍数（%）", "以前年度已摊销（元）", "本年摊销（元）", "期末尚未摊销（元）", CHECK_HEAD};
constexpr double ASSET_WIDTHS[A_NCOLS] = {12, 24, 11, 9, 15, 15, 10, 10, 15, 14, 15, 6};
// The ready month and the years are the two columns the user may change, so they get the
// highlighted heading and edit-styled cells.
constexpr bool ASSET_EDIT[A_NCOLS] = {false, false, true, false, false, false, true, false, false, false, false, false};

// Columns of the unfinished projects: code, name, start year, the eight categories, total,
// deductible to date, check.
constexpr int U_CODE = 0, U_NAME = 1, U_START = 2, U_CAT = 3, U_TOTAL = 11, U_DEDUCT = 12, U_CHECK = 13, U_NCOLS = 14;

// carry() matches the first column against these exact texts, so write() and the reader must use
// the same strings.
constexpr const char* LABEL_YEAR = "所属年度";
constexpr const char* LABEL_COMPANY = "企业名称";
constexpr const char* LABEL_ROW52 = "本年 A107012 第52行（下年第49行）";
// Profile items that describe the enterprise rather than this year's figures: these carry over.
constexpr const char* CARRIED_PROFILE[] = {"industry", "collection_mode", "is_resident", "is_hitech",
                                           "sme_tech_no", "ia_amort_years", "work_hours_per_month",
                                           "is_ic_or_machine_tool"};

// Turns a zero-based column index into letters the spreadsheet way: 0 → "A", 25 → "Z", 26 → "AA"
// (27 gives 'A' with 1 left over, which gives another 'A').
std::string col_name(int c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}
// Turns a zero-based row and column into a cell reference, e.g. (2, 3) → "D3".
std::string cell_ref(int row0, int col0) { return col_name(col0) + std::to_string(row0 + 1); }

// Holds one zero entry per category, in CATS order. The unfinished sheet reads and writes the
// first eight by position, so that order is fixed.
Totals zero_totals() {
  Totals t;
  for (auto k : rd_classify::CATS) t.emplace_back(std::string(k), 0.0);
  return t;
}

// Rounds once after summing every category.
double sum_of(const Totals& t) {
  double s = 0;
  for (const auto& [k, v] : t) s += v;
  return money::r2(s);
}

// Readable text of a cell: one line, valid, at most MAX_TEXT characters.
std::string clean(const rd_io::CellValue& v) {
  // Control characters become spaces before trimming, so a label compare or fingerprint compare is
  // not thrown off by line breaks inside a cell.
  std::string s = rd_io::cell_str(v);
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  return text::cut(text::trim(s), MAX_TEXT);
}

// An amount: empty -> `empty`, a number -> itself, numeric text -> its value; nullopt when the cell
// holds something that is no amount.
std::optional<double> amount(const rd_io::CellValue& v, std::optional<double> empty = 0.0) {
  // `empty` decides what a blank cell means. The default is 0, and nullopt makes the field
  // required, so a blank cell is reported as an error.
  if (v.is_empty()) return empty;
  if (v.is_number()) {
    const double x = rd_io::num(v);
    // Values that are not finite, or whose magnitude exceeds 1e13, are refused. Everything else is
    // rounded to cents.
    if (!std::isfinite(x) || std::fabs(x) > 1e13) return std::nullopt;
    return money::r2(x);
  }
  const std::string s = text::trim(rd_io::cell_str(v));
  if (s.empty()) return empty;
  // Text must contain at least one ASCII or full-width digit before num() is asked for a value.
  // Text with no digit at all is refused.
  if (s.find_first_of("0123456789０１２３４５６７８９") == std::string::npos) return std::nullopt;
  const double x = rd_io::num(v);
  if (!std::isfinite(x) || std::fabs(x) > 1e13) return std::nullopt;
  return money::r2(x);
}

// Exactly four ASCII digits.
bool is_year(const std::string& y) {
  return y.size() == 4 && std::all_of(y.begin(), y.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM" from a date cell, "2025-06", "2025-06-30", "2025/6" or "2025年6月"; "" when none.
std::string month_of(const rd_io::CellValue& v) {
  // Date cells are first formatted by as_date; other cells are read as trimmed text.
  std::string d = rd_io::as_date(v);
  std::string s = d.empty() ? text::trim(rd_io::cell_str(v)) : d;
  int y = 0, m = 0;
  char sep = 0;
  // "2025-06-30" parses 2025, '-' and 6, and the trailing day is ignored. The empty branches only
  // mark a pattern as matched.
  if (std::sscanf(s.c_str(), "%4d%c%d", &y, &sep, &m) == 3 && (sep == '-' || sep == '/' || sep == '.')) {
  } else if (std::sscanf(s.c_str(), "%4d年%d月", &y, &m) == 2) {
  } else {
    return "";
  }
  // Only years 1990–2099 and months 1–12 are accepted. The output is zero-padded, so "2025/6"
  // becomes "2025-06".
  if (y < 1990 || y > 2099 || m < 1 || m > 12) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
  return buf;
}

// Prefers the code and falls back to the name.
std::string id_of(const std::string& code, const std::string& name) { return code.empty() ? name : code; }

std::string money_text(double v) { return money::fmt(v); }
// Whole years are shown without decimals, and others with one: 10 → "10", 10.5 → "10.5". This
// feeds the fingerprints, so the format must match on both sides.
std::string years_text(double y) { return money::fixed(y, y == std::floor(y) ? 0 : 1); }

// ---- finding the workbook ----------------------------------------------------------------------

// The carry-forward workbooks directly in `dir`, else in the package folders one level down, by name.
std::vector<std::string> all_in_folder(const fs::path& dir) {
  // Errors when opening the folder go to ec, and an unreadable folder yields an empty list.
  std::error_code ec;
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code ec2;
    const std::string name = text::path_str(e.path().filename());
    if (fs::is_regular_file(e.path(), ec2) && is_carry_name(name)) found.push_back(text::path_str(e.path()));
  }
  // Package folders are searched only when nothing matched directly in the folder.
  if (found.empty())
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::error_code ec2;
      const std::string name = text::path_str(e.path().filename());
      if (!fs::is_directory(e.path(), ec2) || !text::starts_with(name, PACKAGE_STEM)) continue;
      for (const auto& f : fs::directory_iterator(e.path(), ec2)) {
        std::error_code ec3;
        if (fs::is_regular_file(f.path(), ec3) && is_carry_name(text::path_str(f.path().filename())))
          found.push_back(text::path_str(f.path()));
      }
    }
  // The names share the stem and end in the year, so within one folder the sort puts years in
  // ascending order.
  std::sort(found.begin(), found.end());
  return found;
}

// The newest of them.
std::string in_folder(const fs::path& dir) {
  // The last entry after sorting, or "" when there is none.
  auto found = all_in_folder(dir);
  return found.empty() ? "" : found.back();
}

// Copies the carry-forward member of a package zip into a temporary file; "" when there is none.
std::string from_zip(const std::string& zip_path, std::string& why) {
  int err = 0;
  // Opened read-only. Any failure leaves the reason in `why` for read() to report.
  zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    why = "压缩包打不开";
    return "";
  }
  std::string out;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  // The loop stops after the first member that is copied out successfully.
  for (zip_int64_t i = 0; i < n && out.empty(); ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    const std::string member = st.name;
    // Only the base name after the last '/' is tested, so a workbook inside a folder within the
    // zip still matches.
    const std::string base = member.substr(member.find_last_of('/') == std::string::npos ? 0 : member.find_last_of('/') + 1);
    if (!is_carry_name(base)) continue;
    // The declared size is checked first. The loop below counts the bytes actually read as well,
    // because the size field may be missing from the entry.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > MAX_MEMBER) {
      why = "压缩包里的结转信息表大得不正常";
      break;
    }
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) break;
    std::mt19937_64 rng(std::random_device{}());
    // A random suffix in the temporary folder keeps separate reads from writing the same file.
    const fs::path tmp = fs::temp_directory_path() / ("quorvix_carry_" + std::to_string(rng()) + ".xlsx");
    std::ofstream os(tmp, std::ios::binary);
    char buf[65536];
    zip_uint64_t total = 0;
    bool ok = true;
    for (zip_int64_t got; (got = zip_fread(f, buf, sizeof buf)) > 0;) {
      total += static_cast<zip_uint64_t>(got);
      if (total > MAX_MEMBER) {
        ok = false;
        why = "压缩包里的结转信息表大得不正常";
        break;
      }
      os.write(buf, got);
    }
    zip_fclose(f);
    os.close();
    // The path is kept only when every chunk was written and the stream is still good. Otherwise
    // the partial file is removed. read() deletes a kept file once it has been read.
    if (ok && os) out = text::path_str(tmp);
    else {
      std::error_code ec;
      fs::remove(tmp, ec);
    }
  }
  zip_close(z);
  // This default reason applies when no member had a carry-forward name.
  if (out.empty() && why.empty()) why = "压缩包里没有「结转下年信息_年份.xlsx」";
  return out;
}

// ---- reading -----------------------------------------------------------------------------------

const rd_io::Sheet* sheet_named(const std::vector<rd_io::Sheet>& sheets, const char* name) {
  // The first sheet whose name matches exactly, or null.
  for (const auto& s : sheets)
    if (s.name == name) return &s;
  return nullptr;
}

// The header row: the first of the first 10 rows whose first cell is "项目编号".
std::optional<size_t> header_row(const rd_io::Sheet& s) {
  // Only the first 10 rows are searched, so a header placed lower is not found.
  for (size_t r = 0; r < s.rows.size() && r < 10; ++r)
    if (!s.rows[r].empty() && clean(s.rows[r][0]) == "项目编号") return r;
  return std::nullopt;
}

// Cells past the end of a short row read as one shared empty cell, so callers can index any
// column.
const rd_io::CellValue& at(const std::vector<rd_io::CellValue>& row, int c) {
  static const rd_io::CellValue EMPTY;
  return c < static_cast<int>(row.size()) ? row[static_cast<size_t>(c)] : EMPTY;
}

// Builds the sheet name with a one-based row number for messages.
std::string where(const char* sheet, size_t row0) { return "「" + std::string(sheet) + "」第" + std::to_string(row0 + 1) + "行"; }

// Fills one Previous from the sheets. A bad cell skips only its row and adds a yellow warning with
// the sheet, row and cell; the rest of the workbook is still read.
struct Reader {
  Previous& prev;
  std::vector<Warning>& warnings;
  std::string file;

  void bad(const std::string& what) { warnings.push_back({Level::Yellow, "结转信息表「" + file + "」" + what}); }
  void bad_cell(const char* sheet, size_t r, int c, const std::string& what) {
    bad(where(sheet, r) + " " + cell_ref(static_cast<int>(r), c) + " " + what + "，这一行没有使用");
  }

  // The stored fingerprint is compared with one rebuilt from the parsed values formatted as
  // write() formats them. Any change to a fingerprinted field, or a cleared check cell, counts as
  // an edit.
  bool edited(const std::vector<std::string>& fields, const rd_io::CellValue& check) {
    return clean(check) != detail::fingerprint(fields);
  }

  void assets(const rd_io::Sheet* s) {
    if (!s) {
      bad("没有「" + std::string(SHEET_ASSETS) + "」工作表，摊销表没有读取");
      return;
    }
    auto hr = header_row(*s);
    if (!hr) {
      bad("的「" + std::string(SHEET_ASSETS) + "」找不到表头「项目编号」，摊销表没有读取");
      return;
    }
    // r walks every row below the header, while n counts only the rows actually taken as data, for
    // the MAX_ROWS cap.
    for (size_t r = *hr + 1, n = 0; r < s->rows.size(); ++r) {
      const auto& row = s->rows[r];
      const std::string code = clean(at(row, A_CODE)), name = clean(at(row, A_NAME));
      // write() starts its note with "说明", so that row ends the table. Rows starting with "（" are
      // placeholders such as the empty-table line.
      if (text::starts_with(code, "说明")) break;
      if ((code.empty() && name.empty()) || text::starts_with(code, "（")) continue;
      if (++n > MAX_ROWS) {
        bad("的「" + std::string(SHEET_ASSETS) + "」超过 " + std::to_string(MAX_ROWS) + " 行，其余行没有读取");
        break;
      }
      Asset a;
      a.code = code;
      a.name = name;
      a.where = where(SHEET_ASSETS, r);
      a.ready = month_of(at(row, A_READY));
      // An asset without a readable ready month cannot be amortised, so its row is dropped.
      if (a.ready.empty()) {
        bad_cell(SHEET_ASSETS, r, A_READY, "可使用月份「" + clean(at(row, A_READY)) + "」不是年月（应如 2025-06）");
        continue;
      }
      a.formed = clean(at(row, A_FORMED));
      // A formed year that is not four digits falls back to the year of the ready month.
      if (!is_year(a.formed)) a.formed = a.ready.substr(0, 4);
      struct Num { int col; double* into; const char* what; std::optional<double> empty; };
      double& spent = a.spent;
      // Blank spent, before and this-year cells read as 0 and a blank multiple as 200. Base and
      // years must be filled in.
      const Num nums[] = {{A_SPENT, &a.spent, "资本化支出累计", 0.0},   {A_BASE, &a.base, "计税基础", std::nullopt},
                          {A_YEARS, &a.years, "摊销年限", std::nullopt}, {A_MULT, &a.multiple, "加计扣除倍数", 200.0},
                          {A_BEFORE, &a.before, "以前年度已摊销", 0.0},  {A_THIS, &a.this_year, "本年摊销", 0.0}};
      bool ok = true;
      // The first unreadable column is reported and the row is skipped.
      for (const auto& f : nums) {
        auto v = amount(at(row, f.col), f.empty);
        if (!v) {
          bad_cell(SHEET_ASSETS, r, f.col, std::string(f.what) + "「" + clean(at(row, f.col)) + "」不是数字");
          ok = false;
          break;
        }
        *f.into = *v;
      }
      if (!ok) continue;
      if (a.base < 0) {
        bad_cell(SHEET_ASSETS, r, A_BASE, "计税基础为负数（" + money_text(a.base) + "）");
        continue;
      }
      // Base may exceed the capitalised spending by at most two cents. When spent is 0 this test
      // is skipped.
      if (spent > 0 && a.base > spent + 0.02) {
        bad_cell(SHEET_ASSETS, r, A_BASE,
                 "计税基础 " + money_text(a.base) + " 元大于这个项目的资本化支出累计 " + money_text(spent) + " 元");
        continue;
      }
      // Years below MIN_YEARS or above 100 are recorded in short_years and the row is dropped.
      if (a.years < MIN_YEARS || a.years > 100) {
        prev.short_years.emplace_back(a.where + "（" + id_of(code, name) + "）", a.years);
        bad_cell(SHEET_ASSETS, r, A_YEARS,
                 "摊销年限 " + years_text(a.years) + " 年" + (a.years < MIN_YEARS ? "低于税法规定的 10 年" : "不合常理"));
        continue;
      }
      // Neither amortisation figure may be negative, and the two together must fit within the
      // base, again within two cents.
      if (a.before < 0 || a.this_year < 0 || a.before + a.this_year > a.base + 0.02) {
        bad_cell(SHEET_ASSETS, r, A_BEFORE,
                 "已摊销 " + money_text(a.before) + " + " + money_text(a.this_year) + " 元与计税基础 " + money_text(a.base) + " 元对不上");
        continue;
      }
      // These fields must match, in order and format, the list write() fingerprints. Changing one
      // list alone would mark every row as edited.
      std::vector<std::string> fields = {a.code, a.name, a.ready, a.formed, money_text(spent), money_text(a.base),
                                         years_text(a.years), money_text(a.multiple), money_text(a.before), money_text(a.this_year)};
      if (edited(fields, at(row, A_CHECK))) prev.edited.push_back(a.where + "（" + id_of(code, name) + "）");
      prev.assets.push_back(std::move(a));
    }
  }

  // Same pattern as assets(): placeholder and note rows are skipped the same way, and each bad
  // cell drops its row.
  void unfinished(const rd_io::Sheet* s) {
    if (!s) {
      bad("没有「" + std::string(SHEET_UNFINISHED) + "」工作表，未结束的资本化项目没有读取");
      return;
    }
    auto hr = header_row(*s);
    if (!hr) {
      bad("的「" + std::string(SHEET_UNFINISHED) + "」找不到表头「项目编号」，未结束的资本化项目没有读取");
      return;
    }
    for (size_t r = *hr + 1, n = 0; r < s->rows.size(); ++r) {
      const auto& row = s->rows[r];
      Unfinished u;
      u.code = clean(at(row, U_CODE));
      u.name = clean(at(row, U_NAME));
      if (text::starts_with(u.code, "说明")) break;
      if ((u.code.empty() && u.name.empty()) || text::starts_with(u.code, "（")) continue;
      if (++n > MAX_ROWS) {
        bad("的「" + std::string(SHEET_UNFINISHED) + "」超过 " + std::to_string(MAX_ROWS) + " 行，其余行没有读取");
        break;
      }
      u.where = where(SHEET_UNFINISHED, r);
      u.start_year = clean(at(row, U_START));
      u.amounts = zero_totals();
      bool ok = true;
      std::vector<std::string> fields = {u.code, u.name, u.start_year};
      // Column U_CAT + i holds category CATS[i]. Reading stops at the first unreadable amount.
      for (int i = 0; i < 8 && ok; ++i) {
        auto v = amount(at(row, U_CAT + i));
        if (!v) {
          bad_cell(SHEET_UNFINISHED, r, U_CAT + i, std::string(rd_classify::CAT_CN[rd_classify::CATS[static_cast<size_t>(i)]]) + "「" + clean(at(row, U_CAT + i)) + "」不是数字");
          ok = false;
        } else {
          u.amounts[static_cast<size_t>(i)].second = *v;
          fields.push_back(money_text(*v));
        }
      }
      if (!ok) continue;
      // The deductible amount is required, so a blank cell is an error.
      auto d = amount(at(row, U_DEDUCT), std::nullopt);
      if (!d) {
        bad_cell(SHEET_UNFINISHED, r, U_DEDUCT, "累计可加计金额「" + clean(at(row, U_DEDUCT)) + "」不是数字");
        continue;
      }
      u.deductible = *d;
      if (u.deductible < 0) {
        bad_cell(SHEET_UNFINISHED, r, U_DEDUCT, "累计可加计金额为负数（" + money_text(u.deductible) + "）");
        continue;
      }
      // The deductible amount may not exceed the project's total spending by more than two cents.
      if (u.deductible > u.total() + 0.02) {
        bad_cell(SHEET_UNFINISHED, r, U_DEDUCT,
                 "累计可加计金额 " + money_text(u.deductible) + " 元大于这个项目的支出累计 " + money_text(u.total()) + " 元");
        continue;
      }
      // Appended last, which matches the field order in write().
      fields.push_back(money_text(u.deductible));
      if (edited(fields, at(row, U_CHECK))) prev.edited.push_back(u.where + "（" + id_of(u.code, u.name) + "）");
      prev.unfinished.push_back(std::move(u));
    }
  }

  // Reads label–value pairs from the first two columns of the first 200 rows, so rows may come in
  // any order.
  void carry(const rd_io::Sheet* s) {
    if (!s) {
      bad("没有「" + std::string(SHEET_CARRY) + "」工作表，第52行结转与企业基本情况没有读取");
      return;
    }
    for (size_t r = 0; r < s->rows.size() && r < 200; ++r) {
      const auto& row = s->rows[r];
      const std::string label = clean(at(row, 0));
      if (label.empty()) continue;
      const rd_io::CellValue& value = at(row, 1);
      if (label == LABEL_YEAR) {
        prev.year = clean(value);
        // Only the first four characters are kept, e.g. "2024年" → "2024". read() rejects a year
        // that is still not four digits.
        if (prev.year.size() > 4) prev.year = prev.year.substr(0, 4);
      } else if (label == LABEL_COMPANY) {
        prev.company = clean(value);
      } else if (label == LABEL_ROW52) {
        auto v = amount(value, std::nullopt);
        // Row 52 must be a non-negative amount. Otherwise it is left unset.
        if (!v || *v < 0) {
          bad_cell(SHEET_CARRY, r, 1, "第52行结转金额「" + clean(value) + "」不是非负的数字");
          continue;
        }
        prev.row52 = *v;
        // Row 52's fingerprint sits in the fourth column of the same row, where write() places it.
        if (edited({money_text(*v)}, at(row, 3))) prev.edited.push_back(where(SHEET_CARRY, r) + "（第52行）");
      } else {
        // Every profile label with a non-empty value is kept here. apply_profile() later narrows
        // this to the carried keys.
        for (const auto& p : rd_extra::PROFILE)
          if (label == p.label && !value.is_empty() && !clean(value).empty()) prev.profile.emplace_back(p.key, clean(value));
      }
    }
  }
};

// ---- the computation ---------------------------------------------------------------------------

int month_index(const std::string& ym) {  // months since year 0; ym "YYYY-MM"
  // "2025-06" → 2025 × 12 + 5 = 24305. The text must already be in "YYYY-MM" form, or std::stoi
  // throws.
  return std::stoi(ym.substr(0, 4)) * 12 + std::stoi(ym.substr(5, 2)) - 1;
}

// Rounds to whole months: 10 years → 120 and 2.5 → 30.
int total_months(double years) { return static_cast<int>(std::lround(years * 12)); }

// This year's amortisation of `a` (its `before` already set): straight line by months, the last
// month of its period taking what is left, never past the base.
double amortise(Asset& a, const std::string& year, int& months, int through) {
  // Example: base 120,000, 10 years, ready 2024-06. Amortisation runs from 2024-07 to 2034-06, so
  // 2025 takes 120,000 × 12 / 120 = 12,000. In 2034 ends_now holds and the whole rest is taken,
  // which absorbs any rounding left over.
  months = detail::months_in_year(a.ready, a.years, year, through);
  const double rest = money::r2(a.base - a.before);
  if (months <= 0 || rest <= 0) return a.this_year = 0.0;
  const int start = month_index(a.ready) + 1, end = start + total_months(a.years) - 1;
  const bool ends_now = end <= std::stoi(year) * 12 + through - 1;
  double v = ends_now ? rest : money::r2(a.base * months / (a.years * 12));
  return a.this_year = std::min(v, rest);
}

// The start month shown is the month after ready. m / 12 and m % 12 + 1 reverse month_index, so
// ready 2024-12 shows "2025-01".
std::string asset_line(const Asset& a, int months) {
  return id_of(a.code, a.name) + (a.code.empty() || a.name.empty() ? "" : " " + a.name) + "（计税基础 " + money_text(a.base) +
         "，" + years_text(a.years) + " 年，自 " + [&] {
           const int m = month_index(a.ready) + 1;
           char buf[16];
           std::snprintf(buf, sizeof buf, "%04d-%02d", m / 12, m % 12 + 1);
           return std::string(buf);
         }() + " 起摊销，本年 " + std::to_string(months) + " 个月 " + money_text(a.this_year) + "）";
}

// This year's deductible amount of a project not in this year's scope, as the form would count
// it: the five items, other expenses at this year's ratio, domestic entrustment at 80%, foreign
// entrustment at this year's allowed share (80% when there was none in scope, within 2/3 of the
// project's own domestic qualified spending).
double deductible_of(const Totals& t, const rd_limit::LimitResult& lim) {
  // Builds the amount from the five items, other expenses at this year's ratio and domestic
  // entrustment at the entrust rate.
  const double five = rd_limit::five_sum(t);
  const double other = rd_limit::total_of(t, "other") * lim.other_ratio;
  const double cn = rd_limit::total_of(t, "entrust_cn") * rd_limit::ENTRUST_RATE;
  const double os = rd_limit::total_of(t, "entrust_os");
  double os_allowed;
  // When this year's scope had foreign entrustment, the project gets the same allowed share.
  // Example: 300 abroad with 200 allowed scope-wide makes a project's 60 abroad count as 40.
  if (lim.entrust_os > 0)
    os_allowed = os * (lim.entrust_os_allowed / lim.entrust_os);
  else
    os_allowed = std::min(os * rd_limit::ENTRUST_RATE, (five + other + cn) * rd_limit::OS_CAP_RATIO);
  // A negative foreign share is dropped.
  return money::r2(five + other + cn + std::max(os_allowed, 0.0));
}

// Categories are matched by name, and the result follows CATS order whatever order the inputs
// have.
Totals add(const Totals& a, const Totals& b) {
  Totals out = zero_totals();
  for (size_t i = 0; i < out.size(); ++i) out[i].second = money::r2(rd_limit::total_of(a, out[i].first) + rd_limit::total_of(b, out[i].first));
  return out;
}

// The column is hidden through libxlsxwriter's column options, set directly on the raw worksheet
// with width 6.
void hide_column(xlsx_style::Sheet& sh, int col) {
  static lxw_row_col_options hidden{1, 0, 0};
  worksheet_set_column_opt(sh.raw(), static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), 6, nullptr, &hidden);
}

}  // namespace

// Whatever of the base is not yet amortised after this year, floored at zero.
double Asset::remaining() const { return std::max(0.0, money::r2(base - before - this_year)); }
// The sum of all category amounts, rounded to cents.
double Unfinished::total() const { return sum_of(amounts); }

std::string file_name(const std::string& year) { return FILE_STEM + year + ".xlsx"; }

// After the stem, exactly nine characters must remain: a four-digit year and ".xlsx" in any letter
// case.
bool is_carry_name(const std::string& name) {
  if (!text::starts_with(name, FILE_STEM)) return false;
  const std::string rest = name.substr(std::string(FILE_STEM).size());
  return rest.size() == 9 && is_year(rest.substr(0, 4)) && text::ascii_lower(rest.substr(4)) == ".xlsx";
}

// Folders add every match they hold, not only the newest one. Files are kept only when their name
// matches, and the output follows the input order.
std::vector<std::string> find_among(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::error_code ec;
    const fs::path path = text::to_path(p);
    if (fs::is_directory(path, ec)) {
      for (auto& f : all_in_folder(path)) out.push_back(std::move(f));
    } else if (fs::is_regular_file(path, ec) && is_carry_name(text::path_str(path.filename()))) {
      out.push_back(p);
    }
  }
  return out;
}

// The four digits after the stem, or "" for any other name.
std::string year_in_name(const std::string& path) {
  const std::string name = text::path_str(text::to_path(path).filename());
  return is_carry_name(name) ? name.substr(std::string(FILE_STEM).size(), 4) : "";
}

// Returns warnings and, only when everything needed was read, a Previous. Nothing here throws to
// the caller.
ReadOutcome read(const std::string& path) {
  ReadOutcome out;
  std::string file = path, tmp;
  try {
    std::error_code ec;
    const fs::path p = text::to_path(path);
    const std::string ext = text::ascii_lower(text::path_str(p.extension()));
    // For a folder, the newest workbook inside it is read.
    if (fs::is_directory(p, ec)) {
      file = in_folder(p);
      if (file.empty()) {
        out.warnings.push_back({Level::Yellow, "上年申报包「" + path + "」里没有找到「结转下年信息_年份.xlsx」，没有读取上年结转"});
        return out;
      }
    } else if (ext == ".zip") {
      std::string why;
      tmp = from_zip(path, why);
      if (tmp.empty()) {
        out.warnings.push_back({Level::Yellow, "上年申报包「" + path + "」：" + why + "，没有读取上年结转"});
        return out;
      }
      file = tmp;
    } else if (!fs::is_regular_file(p, ec)) {
      out.warnings.push_back({Level::Yellow, "上年申报包「" + path + "」不存在，没有读取上年结转"});
      return out;
    }
    // `why` starts with the path, and read_file may fill in the reason.
    rd_io::Unread why{path, ""};
    auto sheets = rd_io::read_file(file, why);
    // The temporary copy is deleted as soon as the sheets are in memory, before any parsing.
    if (!tmp.empty()) {
      std::error_code ec2;
      fs::remove(text::to_path(tmp), ec2);
    }
    const std::string shown = text::path_str(text::to_path(path).filename());
    // At least one of the three sheets must be present for the file to count as a carry workbook.
    if (sheets.empty() || (!sheet_named(sheets, SHEET_ASSETS) && !sheet_named(sheets, SHEET_UNFINISHED) &&
                           !sheet_named(sheets, SHEET_CARRY))) {
      out.warnings.push_back({Level::Yellow, "结转信息表「" + shown + "」读不出来或不是本软件的结转信息表" +
                                                 (why.reason.empty() ? "" : "（" + why.reason + "）") + "，没有读取上年结转"});
      return out;
    }
    Previous prev;
    prev.src = path;
    Reader rd{prev, out.warnings, shown};
    // Each reader fills separate parts of prev, so this order only sets the order of the warnings.
    rd.carry(sheet_named(sheets, SHEET_CARRY));
    rd.assets(sheet_named(sheets, SHEET_ASSETS));
    rd.unfinished(sheet_named(sheets, SHEET_UNFINISHED));
    // Without a year the file cannot be matched to last year. The parsed data is dropped, but its
    // warnings are kept.
    if (!is_year(prev.year)) {
      out.warnings.push_back({Level::Yellow, "结转信息表「" + shown + "」的「" + std::string(SHEET_CARRY) + "」没有写明所属年度，无法确认是上一年的，没有使用"});
      return out;
    }
    out.prev = std::move(prev);
  } catch (const std::exception& e) {
    // An exception drops any partly filled Previous and becomes a single warning.
    out.prev.reset();
    out.warnings.push_back({Level::Yellow, "结转信息表「" + path + "」读取失败（" + e.what() + "），没有读取上年结转"});
  }
  return out;
}

bool fits(const Previous& prev, const std::string& year, const std::string& company, std::vector<Warning>& warnings) {
  const std::string name = text::path_str(text::to_path(prev.src).filename());
  // The year is checked only when the current year is four digits. The stored year must equal year
  // − 1 exactly, as text.
  if (is_year(year) && prev.year != std::to_string(std::stoi(year) - 1)) {
    warnings.push_back({Level::Yellow, "结转信息表「" + name + "」是 " + prev.year + " 年度的，本次申报 " + year +
                                           " 年度，只能接上一年度（" + std::to_string(std::stoi(year) - 1) + "）的，没有使用"});
    return false;
  }
  // The company is compared only when both sides name one.
  if (!company.empty() && !prev.company.empty() && company != prev.company) {
    warnings.push_back({Level::Yellow, "结转信息表「" + name + "」是「" + prev.company + "」的，不是本次的「" + company + "」，没有使用"});
    return false;
  }
  return true;
}

std::vector<std::string> summary_lines(const Carry& carry) {
  // Without a previous workbook there is nothing to summarise.
  if (!carry.prev) return {};
  std::vector<std::string> out = carry.changes;
  if (!carry.profile_taken.empty()) out.push_back("沿用上年的企业基本情况：" + text::join(carry.profile_taken, "；"));
  // compute() always puts the line about reading the file first, so one entry means nothing beyond
  // that.
  if (carry.changes.size() <= 1 && carry.profile_taken.empty()) out.push_back("上年结转信息没有需要本年处理的事项");
  return out;
}

// Returns nullopt for keys and cases this carry does not supply.
std::optional<double> computed(const Carry& carry, std::string_view key) {
  if (key == "amort_new") {
    // amort_new is supplied when an asset was formed this year or a previous workbook was used,
    // even if the amount is 0.
    const bool formed = std::any_of(carry.schedule.begin(), carry.schedule.end(), [&](const Asset& a) { return a.formed == carry.year; });
    if (formed || carry.prev) return carry.amort_new;
  }
  if (key == "amort_prev" && carry.prev) return carry.amort_prev;
  if (key == "material_carry") return carry.material_carry;
  return std::nullopt;
}

// Skips keys that are not carried, keys this year's sheet gave, and values equal to this year's
// current value. Returns the labels taken.
std::vector<std::string> apply_profile(const Previous& prev, rd_extra::Extra& extra) {
  std::vector<std::string> taken;
  for (const auto& [key, value] : prev.profile) {
    if (std::find(std::begin(CARRIED_PROFILE), std::end(CARRIED_PROFILE), key) == std::end(CARRIED_PROFILE)) continue;
    if (extra.is_provided(key)) continue;
    // Last year's value being this year's default, taking it changes nothing worth a line.
    if (extra.text(key) == value) continue;
    const auto item = std::find_if(rd_extra::PROFILE.begin(), rd_extra::PROFILE.end(), [&](const auto& p) { return key == p.key; });
    if (item == rd_extra::PROFILE.end()) continue;
    // Text items are taken as they are. Numeric items are parsed from the text as a cell would be.
    rd_extra::Value v = item->is_text ? rd_extra::Value(value) : rd_extra::Value(rd_io::num(rd_io::CellValue::text(value)));
    if (!extra.set(key, v)) continue;
    taken.push_back(std::string(item->label) + "：" + value);
  }
  // A high-tech enterprise carried over pays 15% unless this year's sheet names a rate.
  if (extra.is_hitech && !extra.is_provided("tax_rate") && extra.tax_rate == 25.0) extra.tax_rate = 15.0;
  return taken;
}

// Works in four steps: earlier assets roll forward, finished capitalised projects form assets,
// unfinished ones carry on, and leftover listed projects are settled.
Carry compute(const std::optional<Previous>& prev, const rd_limit::LimitResult& lim,
              const std::vector<rd_project::Project>& projects, const rd_extra::Extra& extra,
              const std::string& year, const std::string& company, const rd_project::Grouped* grouped,
              int through) {
  Carry c;
  c.prev = prev;
  c.year = year;
  c.company = company;
  // ia_amort_years is used when it reaches MIN_YEARS, and MIN_YEARS otherwise.
  const double years = extra.ia_amort_years >= MIN_YEARS ? extra.ia_amort_years : MIN_YEARS;
  // The multiple in force in the year the asset is formed (200%, or 220% for a listed enterprise).
  const double multiple = rd_taxyear::choose(year, rd_extra::given_rate(extra), extra.is_ic_or_machine_tool).rate.ia_multiple;

  // Earlier assets go on, one year older.
  std::vector<std::string> why_prev, why_new;
  if (prev) {
    // Each asset is a copy: last year's amount folds into before (e.g. 12,000 + 12,000 → 24,000)
    // before this year is computed. A fully amortised asset leaves the schedule.
    for (Asset a : prev->assets) {
      a.before = money::r2(a.before + a.this_year);
      a.this_year = 0;
      if (a.remaining() <= 0) continue;
      int months = 0;
      amortise(a, year, months, through);
      // Only assets with months in this year are described, but every remaining asset stays on the
      // schedule.
      if (months > 0) why_prev.push_back(asset_line(a, months));
      c.amort_prev += a.this_year;
      c.schedule.push_back(std::move(a));
    }
    // Last year's row 52 becomes this year's material carry.
    if (prev->row52) c.material_carry = *prev->row52;
  }
  c.amort_prev = money::r2(c.amort_prev);

  // A working copy of last year's unfinished list. take_waiting removes each match, so an earlier
  // project is used at most once. It matches by code when the listed code is set, and by name
  // otherwise.
  std::vector<Unfinished> waiting = prev ? prev->unfinished : std::vector<Unfinished>{};
  auto take_waiting = [&](const rd_project::Project& p) -> std::optional<Unfinished> {
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
      if ((!it->code.empty() && it->code == p.code) || (it->code.empty() && it->name == p.name)) {
        Unfinished u = *it;
        waiting.erase(it);
        return u;
      }
    return std::nullopt;
  };
  auto form_asset = [&](const rd_project::Project& p, double share, double spent_now, const std::optional<Unfinished>& before,
                        const std::string& last_month) {
    Asset a;
    a.code = p.code;
    a.name = p.name;
    // The ready month is the project's end month when the end is long enough, and otherwise the
    // latest voucher month. When neither gives a valid month, December of this year is used.
    a.ready = p.end.size() >= 7 ? p.end.substr(0, 7) : last_month;
    if (a.ready.empty() || month_of(rd_io::CellValue::text(a.ready)).empty()) a.ready = year + "-12";
    a.formed = year;
    // The tax base is this year's deductible share plus what earlier years accumulated as
    // deductible.
    a.base = money::r2(share + (before ? before->deductible : 0.0));
    a.years = years;
    a.multiple = multiple;
    int months = 0;
    amortise(a, year, months, through);
    why_new.push_back(asset_line(a, months) + (before ? "；计税基础含以前年度累计可加计 " + money_text(before->deductible) : ""));
    c.amort_new += a.this_year;
    c.formed_share += share;
    if (before) {
      c.earlier_deductible += before->deductible;
      // The earlier category amounts are kept per project key.
      c.earlier[p.key()] = before->amounts;
      c.changes.push_back("资本化项目 " + id_of(p.code, p.name) + " 本年结束，以前年度累计支出 " + money_text(before->total()) +
                          " 元（可加计 " + money_text(before->deductible) + " 元）并入无形资产计税基础 " + money_text(a.base) + " 元");
    }
    // The spending shown covers this year and earlier years. It bounds the base when the schedule
    // is read next year.
    a.spent = money::r2(spent_now + (before ? before->total() : 0.0));
    c.schedule.push_back(std::move(a));
  };

  // Capitalised projects finished this year form assets.
  for (const auto& item : lim.scope) {
    // Only capitalised projects in this year's scope finish here.
    if (item.project.captype != rd_project::CAPITALISED) continue;
    // The project's share of this year's total, or 0 when the limit holds none.
    const double share = lim.per_project_total.get(item.project.key()).value_or(0.0);
    std::string last;
    // Finds the latest voucher month of the project. Plain string comparison orders "YYYY-MM"
    // correctly.
    if (grouped)
      if (const auto* entries = rd_project::find(*grouped, item.project.key()))
        for (const auto* e : *entries)
          if (e->date.size() >= 7 && e->date.substr(0, 7) > last) last = e->date.substr(0, 7);
    form_asset(item.project, share, sum_of(item.totals), take_waiting(item.project), last);
  }
  // Capitalised projects still unfinished carry their amounts on.
  for (const auto& item : lim.out_of_scope) {
    const auto& p = item.project;
    auto before = take_waiting(p);
    Unfinished u;
    u.code = p.code;
    u.name = p.name;
    // The start year comes from last year's sheet, else from the project's begin date, else it is
    // this year.
    u.start_year = before && !before->start_year.empty() ? before->start_year : (p.begin.size() >= 4 ? p.begin.substr(0, 4) : year);
    // Category amounts accumulate year over year.
    u.amounts = before ? add(before->amounts, item.totals) : add(zero_totals(), item.totals);
    // The deductible amount accumulates, adding this year's share worked out as the form would
    // count it.
    u.deductible = money::r2((before ? before->deductible : 0.0) + deductible_of(item.totals, lim));
    if (before)
      c.changes.push_back("资本化项目 " + id_of(p.code, p.name) + " 仍未结束，以前年度累计 " + money_text(before->total()) +
                          " 元加上本年 " + money_text(sum_of(item.totals)) + " 元继续结转");
    c.unfinished.push_back(std::move(u));
  }
  // Listed last year, no spending this year: finished now by the register, or carried unchanged.
  for (const auto& u : waiting) {
    const auto p = std::find_if(projects.begin(), projects.end(), [&](const auto& q) {
      return q.captype == rd_project::CAPITALISED && ((!u.code.empty() && q.code == u.code) || (u.code.empty() && q.name == u.name));
    });
    if (p != projects.end() && rd_project::in_scope(*p)) {
      form_asset(*p, 0.0, 0.0, u, "");
      c.earlier.erase(p->key());  // no ledger this year to hold the line
      continue;
    }
    c.changes.push_back("资本化项目 " + id_of(u.code, u.name) + " 本年没有发生额，以前年度累计 " + money_text(u.total()) + " 元原样结转");
    c.unfinished.push_back(u);
  }
  // The totals are rounded only after all the additions.
  c.amort_new = money::r2(c.amort_new);
  c.earlier_deductible = money::r2(c.earlier_deductible);
  c.formed_share = money::r2(c.formed_share);
  if (!why_new.empty()) c.why_new = "本年形成无形资产摊销：" + text::join(why_new, "；");
  if (!why_prev.empty()) c.why_prev = "以前年度形成无形资产本年摊销：" + text::join(why_prev, "；");
  // The line about reading the file goes first. The row 49, 43 and 44 notes and the list of edited
  // rows follow the per-project changes.
  if (prev) {
    const std::string name = text::path_str(text::to_path(prev->src).filename());
    c.changes.insert(c.changes.begin(), "读取「" + prev->src + "」（" + prev->year + " 年度）");
    if (prev->row52) c.changes.push_back("第49行取上年第52行结转 " + money_text(*prev->row52) + " 元");
    if (!why_new.empty()) c.changes.push_back("第43行按本年形成的无形资产计算 " + money_text(c.amort_new) + " 元");
    if (!why_prev.empty()) c.changes.push_back("第44行按摊销表计算 " + money_text(c.amort_prev) + " 元");
    if (!prev->edited.empty())
      c.changes.push_back("以下行的数字是手工改过的，已按改后的数字使用：" + text::join(prev->edited, "、"));
    (void)name;
  }
  return c;
}

// ---- the workbook ------------------------------------------------------------------------------

std::string write(const std::string& path, const Carry& carry, double row52, const rd_extra::Extra& extra) {
  using xlsx_style::Style;
  // Writes the three sheets that Reader expects, each data row with a hidden fingerprint beside
  // it.
  const Style title = Style().sz(14).b().center().nob();
  const Style intro = Style().sz(10).nob().wrapped();
  const Style head = Style().sz(10).b().center().wrapped().grey();
  const Style edit_head = Style(head).bg(0xFFF2CC);
  const Style body = Style().sz(10).wrapped();
  const Style edit = Style(body).bg(0xFFF9E6);
  const Style money_st = Style().sz(10).money_fmt();
  const Style edit_money = Style(money_st).bg(0xFFF9E6);
  const Style note = Style().sz(9).nob().wrapped().fg(0x808080);
  const Style hidden_st = Style().sz(8).nob().fg(0xBFBFBF);

  xlsx_style::Book book(path);
  // The workbook is tagged with the carry-forward role.
  book.role(own_files::ROLE_CARRY);
  const std::string sub = "所属年度：" + carry.year + (carry.company.empty() ? "" : "　企业：" + carry.company) + "　金额单位：元";

  // The schedule.
  {
    auto sh = book.add_sheet(SHEET_ASSETS);
    for (int c = 0; c < A_NCOLS; ++c) sh.width(c, ASSET_WIDTHS[c]);
    // The title and subtitle stop one column short, so the hidden check column stays outside them.
    sh.merge(0, 0, 0, A_NCOLS - 2, "研发形成无形资产摊销表（结转下年）", title);
    sh.merge(1, 0, 1, A_NCOLS - 2, sub, Style(intro).right());
    // The check heading is written later, in the hidden style.
    for (int c = 0; c < A_CHECK; ++c) sh.text(2, c, ASSET_HEADS[c], ASSET_EDIT[c] ? edit_head : head);
    std::vector<std::pair<int, std::string>> checks;
    int r = 3;
    for (const auto& a : carry.schedule) {
      const double spent = a.spent;
      sh.text(r, A_CODE, a.code, body);
      sh.text(r, A_NAME, a.name, body);
      sh.text(r, A_READY, a.ready, edit);
      sh.text(r, A_FORMED, a.formed, body);
      // Zero spending is left blank. A blank cell reads back as 0, so the fingerprint still
      // matches.
      if (spent > 0) sh.number(r, A_SPENT, spent, money_st); else sh.blank(r, A_SPENT, money_st);
      sh.number(r, A_BASE, a.base, money_st);
      sh.number(r, A_YEARS, a.years, Style(edit).fmt("0"));
      sh.number(r, A_MULT, a.multiple, Style(body).fmt("0"));
      sh.number(r, A_BEFORE, a.before, money_st);
      sh.number(r, A_THIS, a.this_year, money_st);
      sh.number(r, A_REST, a.remaining(), money_st);
      // The same fields, in the same order and format, that Reader::assets rebuilds for its
      // comparison.
      checks.emplace_back(r, detail::fingerprint({a.code, a.name, a.ready, a.formed, money_text(spent), money_text(a.base),
                                                 years_text(a.years), money_text(a.multiple), money_text(a.before),
                                                 money_text(a.this_year)}));
      ++r;
    }
    // The placeholder starts with "（", so reading skips it.
    if (carry.schedule.empty()) {
      sh.merge(r, 0, r, A_NCOLS - 2, "（本年度没有研发形成的无形资产）", body);
      ++r;
    }
    // The note starts with "说明", which is where reading stops.
    sh.merge(r + 1, 0, r + 1, A_NCOLS - 2,
             "说明：每行一项研发形成的无形资产。计税基础＝形成时可加计扣除的资本化研发费用（以前年度累计＋结束当年）；自可使用月份的次月起按月直线摊销，"
             "摊销年限不得低于 10 年（《企业所得税法实施条例》第六十七条）；淡黄色两列可以按实际修改。下年分析时把本文件放进账套文件夹，"
             "软件据此填 A107012 第43、44行。",
             note);
    sh.height(r + 1, 48);
    // The check cells stay out of the printed range: written after the page is laid out, hidden.
    sh.page({.landscape = true, .head_first = 2, .head_last = 2});
    sh.text(2, A_CHECK, CHECK_HEAD, hidden_st);
    for (const auto& [row, fp] : checks) sh.text(row, A_CHECK, fp, hidden_st);
    hide_column(sh, A_CHECK);
  }
  // The unfinished projects.
  {
    auto sh = book.add_sheet(SHEET_UNFINISHED);
    sh.width(U_CODE, 12);
    sh.width(U_NAME, 22);
    sh.width(U_START, 8);
    for (int c = U_CAT; c <= U_DEDUCT; ++c) sh.width(c, 12.5);
    sh.merge(0, 0, 0, U_NCOLS - 2, "未结束的资本化研发项目（累计至本年末，结转下年）", title);
    sh.merge(1, 0, 1, U_NCOLS - 2, sub, Style(intro).right());
    sh.text(2, U_CODE, "项目编号", edit_head);
    sh.text(2, U_NAME, "项目名称", head);
    sh.text(2, U_START, "开始年度", head);
    for (int i = 0; i < 8; ++i)
      sh.text(2, U_CAT + i, std::string(rd_classify::CAT_CN[rd_classify::CATS[static_cast<size_t>(i)]]) + "累计", head);
    sh.text(2, U_TOTAL, "支出累计合计", head);
    sh.text(2, U_DEDUCT, "累计可加计金额", head);
    std::vector<std::pair<int, std::string>> checks;
    int r = 3;
    for (const auto& u : carry.unfinished) {
      // The code is editable so it can be changed to next year's register code, which take_waiting
      // matches on.
      sh.text(r, U_CODE, u.code, edit);
      sh.text(r, U_NAME, u.name, body);
      sh.text(r, U_START, u.start_year, body);
      std::vector<std::string> fields = {u.code, u.name, u.start_year};
      for (int i = 0; i < 8; ++i) {
        const double v = u.amounts[static_cast<size_t>(i)].second;
        sh.number(r, U_CAT + i, v, money_st);
        fields.push_back(money_text(v));
      }
      sh.number(r, U_TOTAL, u.total(), money_st);
      sh.number(r, U_DEDUCT, u.deductible, money_st);
      fields.push_back(money_text(u.deductible));
      // The fields follow the order Reader::unfinished rebuilds: code, name, start year, eight
      // amounts, then the deductible amount.
      checks.emplace_back(r, detail::fingerprint(fields));
      ++r;
    }
    if (carry.unfinished.empty()) {
      // The placeholder starts with "（", so reading skips it.
      sh.merge(r, 0, r, U_NCOLS - 2, "（本年末没有未结束的资本化项目）", body);
      ++r;
    }
    sh.merge(r + 1, 0, r + 1, U_NCOLS - 2,
             "说明：累计可加计金额按申报表口径计算：五项费用全额，其他相关费用按当年可加计比例，委托境内研发按 80%，委托境外按当年允许加计的比例"
             "（国家税务总局公告2017年第40号、财政部 税务总局公告2021年第28号、财税〔2018〕64号）。项目结束当年，软件把它加上当年可加计金额作为无形资产计税基础。"
             "项目编号改过的，请在淡黄色列改成下年立项台账里的编号。",
             note);
    sh.height(r + 1, 48);
    sh.page({.landscape = true, .head_first = 2, .head_last = 2});
    sh.text(2, U_CHECK, CHECK_HEAD, hidden_st);
    for (const auto& [row, fp] : checks) sh.text(row, U_CHECK, fp, hidden_st);
    hide_column(sh, U_CHECK);
  }
  // Row 52 and the profile.
  {
    auto sh = book.add_sheet(SHEET_CARRY);
    sh.width(0, 40);
    sh.width(1, 22);
    sh.width(2, 50);
    sh.merge(0, 0, 0, 2, "跨年结转事项", title);
    sh.text(1, 0, "项目", head);
    sh.text(1, 1, "数值", edit_head);
    sh.text(1, 2, "说明", head);
    // carry() finds these rows by their labels, not by position.
    sh.text(2, 0, LABEL_YEAR, body);
    sh.text(2, 1, carry.year, body);
    sh.text(2, 2, "下年分析时只接上一年度的结转信息", body);
    sh.text(3, 0, LABEL_COMPANY, body);
    sh.text(3, 1, carry.company, body);
    sh.text(3, 2, "写了企业名称的，下年只接同一企业的结转信息", body);
    sh.text(4, 0, LABEL_ROW52, body);
    // Row 52 comes from the argument, not from the Carry.
    sh.number(4, 1, money::r2(row52), edit_money);
    sh.text(4, 2, "当第47-48-49行＜0时为其绝对值，下年填入 A107012 第49行", body);
    sh.merge(6, 0, 6, 2, "企业基本情况（下年《研发加计扣除其他信息表》未填的项目沿用这里的值）", Style().sz(10).b().nob());
    int r = 7;
    for (const auto& p : rd_extra::PROFILE) {
      // Only carried profile items are written.
      if (std::find(std::begin(CARRIED_PROFILE), std::end(CARRIED_PROFILE), std::string_view(p.key)) == std::end(CARRIED_PROFILE)) continue;
      sh.text(r, 0, p.label, body);
      // A numeric item equal to 0 is written blank, and carry() skips blank values, so a zero is
      // not carried over.
      const std::string v = p.is_text ? extra.text(p.key) : (extra.number(p.key) != 0.0 ? extra.text(p.key) : "");
      sh.text(r, 1, v, edit);
      sh.text(r, 2, p.note, body);
      ++r;
    }
    sh.page({.landscape = false, .head_first = 1, .head_last = 1});
    // The fingerprint goes in the fourth column, where carry() looks for it.
    sh.text(4, 3, detail::fingerprint({money_text(money::r2(row52))}), hidden_st);
    hide_column(sh, 3);
  }
  return book.save();
}

namespace detail {

// Counts the months where the asset's period meets January through month `through` of the year,
// with `through` clamped to 1–12. Example: ready 2025-06 and 10 years give 6 months in 2025, from
// July to December.
int months_in_year(const std::string& ready, double years, const std::string& year, int through) {
  // A ready value shorter than "YYYY-MM", or a year that is not four digits, gives 0.
  if (ready.size() < 7 || !is_year(year)) return 0;
  const int start = month_index(ready) + 1, end = start + total_months(years) - 1;
  const int y0 = std::stoi(year) * 12, y1 = y0 + std::clamp(through, 1, 12) - 1;
  return std::max(0, std::min(end, y1) - std::max(start, y0) + 1);
}

// Mixes in each byte by xor and multiply, then a 0x1F separator after every field, so ("ab", "c")
// and ("a", "bc") differ. The low 48 bits are written as 12 lowercase hex digits.
std::string fingerprint(const std::vector<std::string>& fields) {
  uint64_t h = 1469598103934665603ull;
  for (const auto& f : fields) {
    for (unsigned char ch : f) h = (h ^ ch) * 1099511628211ull;
    h = (h ^ 0x1F) * 1099511628211ull;
  }
  char buf[20];
  std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFull));
  return buf;
}

}  // namespace detail

}  // namespace rd_carry
